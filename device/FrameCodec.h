#pragma once

#include <juce_core/juce_core.h>

/**
    The byte framing spoken with the bootloader: a body (code, payload, CRC-16 low byte first)
    between FrameStart and FrameEnd, with every 0x01, 0x04 and 0x10 escaped by FrameEscape.

    Outgoing frames carry the HID report id 0x00 in front. Incoming reads are fed in as they
    arrive; rxFrameValid is raised once a whole frame with a matching CRC sits in rxBuffer. A frame
    runs from a start byte to an end byte and is delivered once: the end byte closes it, valid or
    not, and only the next start byte opens another. Works in fixed buffers and allocates nothing.
*/
class FrameCodec final
{
public:
    FrameCodec() = default;

    static constexpr juce::uint8 FrameStart = 0x01;
    static constexpr juce::uint8 FrameEnd = 0x04;
    static constexpr juce::uint8 FrameEscape = 0x10;

    static constexpr int bodyCapacity = 1000;
    static constexpr int txCapacity = 1000;
    static constexpr int rxCapacity = 255;
    static constexpr juce::uint16 rxLimit = 253;

    /** The largest code-plus-payload that still encodes into txBuffer, every byte escaped. */
    static constexpr int maxBodyLength = (txCapacity - 3) / 2 - 2;

    /** One HID output report with its report id: a command frame must never be longer, since a
        longer write fails on Windows and would pass for an unanswered command. */
    static constexpr int maxFrameLength = 65;

    /** The largest record that fits a command alone whatever its bytes: code, record and CRC all
        escaped, between the report id, FrameStart and FrameEnd. */
    static constexpr int maxRecordLength = (maxFrameLength - 3) / 2 - 3;

    /** The length of the frame that encodeFrame would write for these body bytes. */
    static int encodedLength (const juce::uint8* body, int bodyLength) noexcept;

    /** CRC-16/XMODEM, a nibble at a time. */
    static juce::uint16 calculateCrc (const juce::uint8* data, juce::uint32 count) noexcept;

    /** Appends the CRC to the n body bytes in commandBody and writes the whole frame to txBuffer. */
    void encodeFrame (int bodyLength) noexcept;

    /** Feeds the bytes of one HID read. Counts of 100 or more (a failed read included) are ignored. */
    void decodeBytes (const juce::uint8* data, juce::uint16 count) noexcept;

    juce::uint8 commandBody[bodyCapacity] {};
    juce::uint8 txBuffer[txCapacity] {};
    juce::uint16 txLength = 0;

    juce::uint8 rxBuffer[rxCapacity] {};
    juce::uint16 rxLength = 0;
    bool rxFrameValid = false;
    bool rxEscape = false;
    bool rxInFrame = false; // a start byte came and no end byte yet

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameCodec)
};
