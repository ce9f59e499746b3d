#pragma once

#include <cstdint>
#include <vector>

namespace zel::devicesim
{

/** The device's receive side: a byte-at-a-time frame decoder whose state spans writes. */
class SimFrameDecoder final
{
public:
    enum class Result
    {
        pending,     // no frame ended with this byte
        frame,       // a frame with a good CRC ended; see body()
        invalidFrame // a frame ended but was too short or had a bad CRC
    };

    Result push (uint8_t byte);

    /** Code and payload of the last good frame, without its CRC. */
    const std::vector<uint8_t>& body() const noexcept { return lastBody; }

    void reset();

private:
    std::vector<uint8_t> received, lastBody;
    bool escaped = false;
};

} // namespace zel::devicesim
