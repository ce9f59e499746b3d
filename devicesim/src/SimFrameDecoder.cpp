/*
 * Rebuilds frames byte by byte, undoing the escaping of SimFrameCodec. Bytes collect until an
 * unescaped end byte, where the CRC decides the result. A good frame leaves its code and data,
 * without the CRC, in lastBody until the next good frame or reset().
 */
#include "devicesim/SimFrameDecoder.h"

#include "devicesim/SimFrameCodec.h"

namespace zel::devicesim
{

SimFrameDecoder::Result SimFrameDecoder::push (uint8_t byte)
{
    // Tested before the switch, so that an escaped start, end or escape byte counts as data.
    if (escaped)
    {
        escaped = false;
        received.push_back (byte);
        return Result::pending;
    }

    switch (byte)
    {
        case SimFrameCodec::frameStart:
            received.clear();
            return Result::pending;

        case SimFrameCodec::frameEscape:
            escaped = true;
            return Result::pending;

        case SimFrameCodec::frameEnd:
        {
            auto result = Result::invalidFrame;
            const auto size = received.size();

            // One code byte and two CRC bytes are the minimum; the test also keeps size - 2 from
            // wrapping.
            if (size >= 3)
            {
                const auto expected = static_cast<uint16_t> (received[size - 2] | (received[size - 1] << 8));

                if (SimFrameCodec::crc16 (received.data(), size - 2) == expected)
                {
                    lastBody.assign (received.begin(), received.end() - 2);
                    result = Result::frame;
                }
            }

            received.clear();
            return result;
        }

        default:
            received.push_back (byte);
            return Result::pending;
    }
}

void SimFrameDecoder::reset()
{
    received.clear();
    lastBody.clear();
    escaped = false;
}

} // namespace zel::devicesim
