/*
 * Turns a code and its data into an escaped frame with a CRC, and decodes such frames one byte at
 * a time. encode and push must agree on three things: the CRC covers code and data before
 * escaping, its low byte comes first, and an escaped byte is sent unchanged after the escape.
 */
#include "devicesim/SimFrameCodec.h"

namespace zel::devicesim
{

// Polynomial 0x1021, start value 0, highest bit first. The single byte 0x01 gives 0x1021.
uint16_t SimFrameCodec::crc16 (const uint8_t* data, size_t size) noexcept
{
    uint16_t crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc = static_cast<uint16_t> (crc ^ (data[i] << 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t> ((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t> (crc << 1);
    }

    return crc;
}

std::vector<uint8_t> SimFrameCodec::encode (uint8_t code, const std::vector<uint8_t>& data, uint16_t crcXor)
{
    std::vector<uint8_t> body { code };
    body.insert (body.end(), data.begin(), data.end());
    const auto crc = static_cast<uint16_t> (crc16 (body.data(), body.size()) ^ crcXor);
    body.push_back (static_cast<uint8_t> (crc & 0xFF));
    body.push_back (static_cast<uint8_t> (crc >> 8));

    std::vector<uint8_t> frame { frameStart };

    for (auto byte : body)
    {
        // The CRC bytes are escaped too, as they can take any value.
        if (byte == frameStart || byte == frameEnd || byte == frameEscape)
            frame.push_back (frameEscape);

        frame.push_back (byte);
    }

    frame.push_back (frameEnd);
    return frame;
}

SimFrameCodec::Result SimFrameCodec::push (uint8_t byte)
{
    // An escaped byte is data even if it equals a frame mark.
    if (escaped)
    {
        escaped = false;
        received.push_back (byte);
        return Result::pending;
    }

    switch (byte)
    {
        // Drops whatever came before, such as padding or an unfinished frame.
        case frameStart:
            received.clear();
            return Result::pending;

        case frameEscape:
            escaped = true;
            return Result::pending;

        case frameEnd:
        {
            auto result = Result::invalidFrame;
            const auto size = received.size();

            // The shortest body is a code byte plus two CRC bytes.
            if (size >= 3)
            {
                const auto expected = static_cast<uint16_t> (received[size - 2] | (received[size - 1] << 8));

                if (crc16 (received.data(), size - 2) == expected)
                {
                    // Replaced only by a valid frame; after an invalid one the previous body
                    // remains.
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

} // namespace zel::devicesim
