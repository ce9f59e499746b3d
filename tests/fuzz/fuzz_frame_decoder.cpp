// FrameCodec under arbitrary HID reads.
//
// Input: a sequence of reads, each a count byte then that many bytes. Count byte values 0..245
// are the count, 246..255 a failed read (-1). Every read goes through decodeBytes as the worker
// hands it over; every frame the decoder accepts must be at least three bytes with a matching
// CRC, and must be a frame on the wire, from a start byte to an end byte of the same read,
// delivered at most once (Wire below keeps its own account of the frames). The first bytes of the input (up to 250) also make a body that must survive
// encodeFrame and decodeBytes unchanged.

#include "device/FrameCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

#include "FuzzCheck.h"

namespace
{
constexpr int failedReadMarker = 246;
constexpr int workerBufferSize = 256;                         // BootLoader::receiveStep's buffer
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

// The frames on the wire, kept apart from the decoder: a frame opens at an unescaped start
// byte (outside a frame nothing else counts), restarts at another, and closes at an unescaped
// end byte, after which only a new start byte opens one.
struct Wire
{
    bool inFrame = false;
    bool escape = false;
    std::vector<uint8_t> body;

    // Takes the bytes of one read the decoder looked at. delivered: the body it handed out
    // after this read, if any. Checks that it is the first good frame closed in this very
    // read (so never one delivered before, and none missed), and drops what follows it as the
    // decoder does.
    void take (const uint8_t* bytes, size_t count, const std::vector<uint8_t>* delivered)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const auto b = bytes[i];

            if (! inFrame)
            {
                if (b == FrameCodec::FrameStart)
                {
                    inFrame = true;
                    escape = false;
                    body.clear();
                }

                continue;
            }

            if (! escape && b == FrameCodec::FrameStart)
            {
                body.clear();
            }
            else if (! escape && b == FrameCodec::FrameEnd)
            {
                inFrame = false;

                // Past the receive limit the decoder keeps only the frame's last bytes.
                const auto n = body.size();
                auto kept = n <= FrameCodec::rxLimit ? n : (n - 1) % FrameCodec::rxLimit + 1;

                if (kept == FrameCodec::rxLimit)
                    kept = 0; // the end byte finds the buffer full and starts it over
                const std::vector<uint8_t> stored (body.end() - (std::ptrdiff_t) kept, body.end());

                if (kept >= 3 && FrameCodec::calculateCrc (stored.data(), (juce::uint32) (kept - 2)) == stored[kept - 2] + 256 * stored[kept - 1])
                {
                    // A good frame on the wire: it, and nothing else, is handed out, and
                    // the rest of the read is dropped.
                    check (delivered != nullptr && *delivered == stored);
                    return;
                }
            }
            else if (! escape && b == FrameCodec::FrameEscape)
            {
                escape = true;
            }
            else
            {
                body.push_back (b);
                escape = false;
            }
        }

        // A frame was handed out that closed in no end byte of this read.
        check (delivered == nullptr);
    }
};

void feedReads (const uint8_t* data, size_t size)
{
    FrameCodec codec;
    Wire wire;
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
            {
                codec.decodeBytes (buffer.data(), (juce::uint16) buffer.size());

                // Reads of 100 bytes or more never reach a frame.
                if (buffer.size() < 100)
                {
                    std::vector<uint8_t> delivered;

                    if (codec.rxFrameValid && codec.rxLength <= FrameCodec::rxCapacity)
                        delivered.assign (codec.rxBuffer, codec.rxBuffer + codec.rxLength);

                    wire.take (buffer.data(), buffer.size(), codec.rxFrameValid ? &delivered : nullptr);
                }
            }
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
