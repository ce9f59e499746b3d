#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::devicesim
{

/** The stand-in's frames: 0x01, escaped code + data + CRC-16/XMODEM (low byte first), 0x04.
    Built statically; received a byte at a time, the state spanning writes. */
class SimFrameCodec final
{
public:
    static constexpr uint8_t frameStart = 0x01;
    static constexpr uint8_t frameEnd = 0x04;
    static constexpr uint8_t frameEscape = 0x10;

    enum class Result
    {
        pending,     // no frame ended with this byte
        frame,       // a frame with a good CRC ended; see body()
        invalidFrame // too short or a bad CRC
    };

    static uint16_t crc16 (const uint8_t* data, size_t size) noexcept;
    /** crcXor: a wrong CRC, for the faults. */
    static std::vector<uint8_t> encode (uint8_t code, const std::vector<uint8_t>& data, uint16_t crcXor = 0);

    Result push (uint8_t byte);
    /** Code and payload of the last good frame, without its CRC. */
    const std::vector<uint8_t>& body() const noexcept { return lastBody; }

private:
    std::vector<uint8_t> received, lastBody;
    bool escaped = false;
};

} // namespace zel::devicesim
