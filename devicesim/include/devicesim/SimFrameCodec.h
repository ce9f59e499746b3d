#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::devicesim
{

/** Builds the frames the stand-in sends: 0x01, escaped code + data + CRC (low byte first), 0x04. */
class SimFrameCodec final
{
public:
    static constexpr uint8_t frameStart = 0x01;
    static constexpr uint8_t frameEnd = 0x04;
    static constexpr uint8_t frameEscape = 0x10;

    /** CRC-16/XMODEM: poly 0x1021, init 0, no reflection, no final xor. */
    static uint16_t crc16 (const uint8_t* data, size_t size) noexcept;

    static std::vector<uint8_t> encode (uint8_t code, const std::vector<uint8_t>& data);

    /** Same framing with a caller-chosen CRC, so faults can send a wrong one. */
    static std::vector<uint8_t> encodeWithCrc (uint8_t code, const std::vector<uint8_t>& data, uint16_t crc);

    SimFrameCodec() = delete;
};

} // namespace zel::devicesim
