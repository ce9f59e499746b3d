#include "FrameCodec.h"

namespace
{
    constexpr juce::uint16 crcTable[16] = { 0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50a5, 0x60c6, 0x70e7,
                                            0x8108, 0x9129, 0xa14a, 0xb16b, 0xc18c, 0xd1ad, 0xe1ce, 0xf1ef };

    bool needsEscape (juce::uint8 b) noexcept
    {
        return b == FrameCodec::FrameStart || b == FrameCodec::FrameEnd || b == FrameCodec::FrameEscape;
    }
} // namespace

juce::uint16 FrameCodec::calculateCrc (const juce::uint8* data, juce::uint32 count) noexcept
{
    juce::uint16 crc = 0;

    for (juce::uint32 i = 0; i < count; ++i)
    {
        const auto b = data[i];
        auto index = ((crc >> 12) ^ (b >> 4)) & 0x0f;
        crc = (juce::uint16) ((crc << 4) ^ crcTable[index]);
        index = ((crc >> 12) ^ (b & 0x0f)) & 0x0f;
        crc = (juce::uint16) ((crc << 4) ^ crcTable[index]);
    }

    return crc;
}

int FrameCodec::encodedLength (const juce::uint8* body, int bodyLength) noexcept
{
    const auto crc = calculateCrc (body, (juce::uint32) bodyLength);
    int length = 3 + 2 + bodyLength; // report id, FrameStart, FrameEnd, CRC, body

    for (int i = 0; i < bodyLength; ++i)
        length += needsEscape (body[i]) ? 1 : 0;

    length += needsEscape ((juce::uint8) (crc & 0xff)) ? 1 : 0;
    length += needsEscape ((juce::uint8) (crc >> 8)) ? 1 : 0;
    return length;
}

void FrameCodec::encodeFrame (int bodyLength) noexcept
{
    // Bodies come from sendCommand, which never builds more than maxBodyLength bytes.
    jassert (bodyLength >= 0 && bodyLength <= maxBodyLength);
    bodyLength = juce::jlimit (0, maxBodyLength, bodyLength);

    const auto crc = calculateCrc (commandBody, (juce::uint32) bodyLength);
    commandBody[bodyLength] = (juce::uint8) (crc & 0xff);
    commandBody[bodyLength + 1] = (juce::uint8) (crc >> 8);

    int pos = 0;
    txBuffer[pos++] = 0x00; // HID report id
    txBuffer[pos++] = FrameStart;

    for (int i = 0; i < bodyLength + 2; ++i)
    {
        if (needsEscape (commandBody[i]))
            txBuffer[pos++] = FrameEscape;

        txBuffer[pos++] = commandBody[i];
    }

    txBuffer[pos++] = FrameEnd;
    txLength = (juce::uint16) pos;
}

void FrameCodec::decodeBytes (const juce::uint8* data, juce::uint16 count) noexcept
{
    // A failed read (-1) arrives as 0xffff and is dropped here with every other oversized read.
    if (count >= 100)
        return;

    for (juce::uint16 i = 0; i < count && ! rxFrameValid; ++i)
    {
        const auto b = data[i];

        // Between frames only a start byte means anything: junk, a lone end byte or an escape
        // there never makes a frame, nor brings back one already closed.
        if (! rxInFrame)
        {
            if (b == FrameStart)
            {
                rxInFrame = true;
                rxLength = 0;
                rxEscape = false;
            }

            continue;
        }

        if (rxLength >= rxLimit)
            rxLength = 0;

        if (! rxEscape && b == FrameStart)
        {
            rxLength = 0;
        }
        else if (! rxEscape && b == FrameEnd)
        {
            if (rxLength > 2)
            {
                const auto crc = calculateCrc (rxBuffer, (juce::uint32) (rxLength - 2));
                const auto received = (juce::uint16) (rxBuffer[rxLength - 2] + 256 * rxBuffer[rxLength - 1]);
                rxFrameValid = crc == received;
            }

            // Closed either way. A valid frame keeps its length until it is taken; a bad one
            // leaves nothing behind for a later end byte to pass off as a frame.
            rxInFrame = false;

            if (! rxFrameValid)
                rxLength = 0;
        }
        else if (! rxEscape && b == FrameEscape)
        {
            rxEscape = true;
        }
        else
        {
            rxBuffer[rxLength++] = b;
            rxEscape = false;
        }
    }
}
