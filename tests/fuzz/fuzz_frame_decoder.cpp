// FrameCodec under arbitrary HID reads.
//
// Input: a sequence of reads, each a count byte then that many bytes. Count byte values 0..245
// are the count, 246..255 a failed read (-1). Every read goes through decodeBytes as the worker
// hands it over; every frame the decoder accepts must be at least three bytes with a matching
// CRC. The first bytes of the input (up to 250) also make a body that must survive
// encodeFrame and decodeBytes unchanged.

#include "device/FrameCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

#include "FuzzCheck.h"

namespace
{
    constexpr int failedReadMarker = 246;
    constexpr int workerBufferSize = 256; // BootLoader::receiveStep's buffer
    constexpr int largestRoundTripBody = FrameCodec::rxLimit - 3; // body + CRC must stay below rxLimit


    // What receiveStep does with rxFrameValid, minus the engine.
    void consume (FrameCodec& codec)
    {
        if (! codec.rxFrameValid)
            return;

        const auto length = codec.rxLength;
        check (length >= 3 && length <= FrameCodec::rxCapacity);

        const auto crc = FrameCodec::calculateCrc (codec.rxBuffer, (juce::uint32) (length - 2));
        check (crc == codec.rxBuffer[length - 2] + 256 * codec.rxBuffer[length - 1]);

        codec.rxFrameValid = false;
    }

    void feedReads (const uint8_t* data, size_t size)
    {
        FrameCodec codec;
        size_t pos = 0;

        while (pos < size)
        {
            const int countByte = data[pos++];

            if (countByte >= failedReadMarker)
            {
                // A failed read: hid_read's -1 cast the way receiveStep casts it, with the
                // worker's buffer behind it so an over-read shows.
                std::vector<juce::uint8> buffer (workerBufferSize, 0);
                codec.decodeBytes (buffer.data(), (juce::uint16) -1);
            }
            else
            {
                const auto count = (size_t) countByte;
                const auto available = std::min (count, size - pos);

                // Exactly as many bytes as announced, on the heap, so ASan sees any over-read.
                std::vector<juce::uint8> buffer (data + pos, data + pos + available);
                pos += available;

                if (! buffer.empty())
                    codec.decodeBytes (buffer.data(), (juce::uint16) buffer.size());
            }

            check (codec.rxLength <= FrameCodec::rxCapacity);
            consume (codec);
        }
    }

    void roundTrip (const uint8_t* data, size_t size)
    {
        const auto bodyLength = (int) std::min<size_t> (size, (size_t) largestRoundTripBody);

        if (bodyLength == 0)
            return; // a frame needs at least a code byte

        FrameCodec codec;
        std::memcpy (codec.commandBody, data, (size_t) bodyLength);
        codec.encodeFrame (bodyLength);
        check (codec.txLength <= FrameCodec::txCapacity);

        // The device's answers come in 64-byte reports; report id included, as the decoder
        // must skip whatever precedes the frame start.
        for (int pos = 0; pos < codec.txLength && ! codec.rxFrameValid; pos += 64)
        {
            const auto chunk = std::min (64, codec.txLength - pos);
            std::vector<juce::uint8> buffer (codec.txBuffer + pos, codec.txBuffer + pos + chunk);
            codec.decodeBytes (buffer.data(), (juce::uint16) chunk);
        }

        check (codec.rxFrameValid);
        check (codec.rxLength == bodyLength + 2);
        check (std::memcmp (codec.rxBuffer, data, (size_t) bodyLength) == 0);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    feedReads (data, size);
    roundTrip (data, size);
    return 0;
}
