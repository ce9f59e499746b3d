#include "device/FrameCodec.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Uses a new codec per call, so nothing from an earlier frame can reach the result. The body
    // goes into commandBody first because encodeFrame is given only its length. A body must fit
    // commandBody, as the copy does not check.
    Bytes encode (const Bytes& body)
    {
        FrameCodec codec;
        std::copy (body.begin(), body.end(), codec.commandBody);
        codec.encodeFrame ((int) body.size());
        return { codec.txBuffer, codec.txBuffer + codec.txLength };
    }

    // Builds a device answer frame (no report id) for a code and data.
    Bytes answerFrame (const Bytes& body)
    {
        auto frame = encode (body);
        frame.erase (frame.begin()); // report id
        return frame;
    }

    void feed (FrameCodec& codec, const Bytes& read)
    {
        codec.decodeBytes (read.data(), (juce::uint16) read.size());
    }
} // namespace

// 0x31c3 is the usual check value of this CRC over the digits 1 to 9. Empty input gives 0, and the
// single byte 0x01 gives 0x1021, the generator polynomial itself, so another start value or
// polynomial would fail here.
TEST (FrameCodec, CrcIsXmodem)
{
    const juce::uint8 digits[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
    EXPECT_EQ (FrameCodec::calculateCrc (digits, 9), 0x31c3);
    EXPECT_EQ (FrameCodec::calculateCrc (digits, 0), 0);

    const juce::uint8 checkDevice[] = { 0x01 };
    EXPECT_EQ (FrameCodec::calculateCrc (checkDevice, 1), 0x1021);
}

// Guards the exact bytes the bootloader expects, escapes included.
TEST (FrameCodec, EncodesCommandsExactly)
{
    // For body 0x01 the CRC is 0x1021, sent low byte first as 0x21, 0x10. The body byte and the
    // high CRC byte both equal framing values, so each gets a 0x10 before it: 00 (report id), 01
    // (start), 10 01, 21, 10 10, 04 (end).
    const struct
    {
        Bytes body, written;
    } cases[] = {
        { { 0x01 }, { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 } },
        { { 0x02 }, { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 } },
        { { 0x05 }, { 0x00, 0x01, 0x05, 0xa5, 0x50, 0x04 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (encode (c.body), c.written) << "code " << (int) c.body[0];
}

TEST (FrameCodec, EscapesEveryFramingByteInBodyAndCrc)
{
    const Bytes body { 0x03, 0x01, 0x04, 0x10, 0x00, 0xff };
    const auto frame = encode (body);

    // Decoding our own frame gives the body back.
    FrameCodec decoder;
    Bytes read (frame.begin() + 1, frame.end());
    feed (decoder, read);
    ASSERT_TRUE (decoder.rxFrameValid);
    ASSERT_EQ (decoder.rxLength, body.size() + 2);
    EXPECT_TRUE (std::equal (body.begin(), body.end(), decoder.rxBuffer));

    // Between start and end no unescaped framing byte appears.
    for (size_t i = 2; i + 1 < frame.size(); ++i)
    {
        // An escape makes the byte after it data, whatever its value, so both are passed over.
        // Without the extra step an escaped 0x04 would be taken for an end byte and the check
        // would fail on a correct frame.
        if (frame[i] == FrameCodec::FrameEscape)
        {
            ++i;
            continue;
        }

        EXPECT_NE (frame[i], FrameCodec::FrameStart);
        EXPECT_NE (frame[i], FrameCodec::FrameEnd);
    }
}

TEST (FrameCodec, DecoderCases)
{
    // The CRC 0x8db7 makes this 01 10 01 06 10 01 b7 8d 04, nine bytes for a body of three. The
    // split case below cuts after the third byte, just behind an escaped pair.
    const auto good = answerFrame ({ 0x01, 0x06, 0x01 });
    const auto codeOnly = answerFrame ({ 0x02 });

    auto badCrc = good;
    // The byte before the end byte is the high CRC byte, so 0x8d becomes 0xcd while the framing
    // stays intact; only the CRC check can refuse this frame.
    badCrc[badCrc.size() - 2] ^= 0x40;

    auto withTrailing = codeOnly;
    withTrailing.insert (withTrailing.end(), { 0x01, 0x03, 0x30, 0x63 });

    Bytes garbageThenFrame { 0x55, 0x04, 0x99 };
    garbageThenFrame.insert (garbageThenFrame.end(), good.begin(), good.end());

    // The frame at the front is complete, so only the size of the read can be the reason it is
    // refused.
    Bytes oversized (100, 0x00);
    std::copy (good.begin(), good.end(), oversized.begin());

    // The case of two zero bytes matters because the CRC of no bytes is 0: 00 00 would pass the
    // CRC check as an empty body, so a frame also needs at least one body byte.
    const struct
    {
        const char* name;
        std::vector<Bytes> reads;
        bool valid;
        Bytes body; // expected rxBuffer start when valid
    } cases[] = {
        { "whole frame", { good }, true, { 0x01, 0x06, 0x01 } },
        { "code and CRC only", { codeOnly }, true, { 0x02 } },
        { "bad CRC ignored", { badCrc }, false, {} },
        { "two zero bytes never a frame", { { 0x01, 0x00, 0x00, 0x04 } }, false, {} },
        { "end with one byte ignored", { { 0x01, 0x00, 0x04 } }, false, {} },
        { "split across reads", { Bytes (good.begin(), good.begin() + 3), Bytes (good.begin() + 3, good.end()) }, true, { 0x01, 0x06, 0x01 } },
        { "garbage before frame", { garbageThenFrame }, true, { 0x01, 0x06, 0x01 } },
        { "read of 100 bytes ignored", { oversized }, false, {} },
        { "bytes after a frame are lost", { withTrailing }, true, { 0x02 } },
        { "escaped framing bytes are data", { answerFrame ({ 0x04, 0x01, 0x04, 0x10 }) }, true, { 0x04, 0x01, 0x04, 0x10 } },
    };

    for (const auto& c : cases)
    {
        FrameCodec codec;

        for (const auto& read : c.reads)
            feed (codec, read);

        EXPECT_EQ (codec.rxFrameValid, c.valid) << c.name;

        if (c.valid)
        {
            // rxLength counts the two CRC bytes too; rxBuffer has the body first, unescaped and
            // without the start byte.
            EXPECT_EQ (codec.rxLength, c.body.size() + 2) << c.name;
            EXPECT_TRUE (std::equal (c.body.begin(), c.body.end(), codec.rxBuffer)) << c.name;
        }
    }
}

TEST (FrameCodec, EscapeCarriesAcrossReads)
{
    // Body 0x04 0x01 0x00 with its CRC; the escape before 0x01 ends the first read.
    const auto frame = answerFrame ({ 0x04, 0x01, 0x00 });
    // The search begins behind the start byte and stops at index 1, since the frame begins 01 10
    // 04 10 01 00. The first read is then just 01 10, and 0x04 opens the second. If rxEscape were
    // lost between the calls, that 0x04 would end the frame.
    const auto split = std::find (frame.begin() + 1, frame.end(), FrameCodec::FrameEscape);
    ASSERT_NE (split, frame.end());

    FrameCodec codec;
    feed (codec, Bytes (frame.begin(), split + 1));
    EXPECT_TRUE (codec.rxEscape);
    feed (codec, Bytes (split + 1, frame.end()));
    ASSERT_TRUE (codec.rxFrameValid);
    EXPECT_EQ (codec.rxBuffer[0], 0x04);
    EXPECT_EQ (codec.rxBuffer[1], 0x01);
}

TEST (FrameCodec, FailedReadIsIgnored)
{
    FrameCodec codec;
    const juce::uint8 junk[4] = { 0x01, 0x02, 0x03, 0x04 };
    // The cast turns -1 into 65535, far more than junk holds, so the length has to be refused
    // before the data is touched.
    codec.decodeBytes (junk, (juce::uint16) -1);
    EXPECT_EQ (codec.rxLength, 0);
    EXPECT_FALSE (codec.rxFrameValid);
}

TEST (FrameCodec, LongRunWithoutEndStartsOver)
{
    FrameCodec codec;
    // Reads stay below 100 bytes because a read of 100 is ignored whole. The start byte is not
    // stored, so the count comes to 99 + 99 + 55 = 253.
    Bytes data (99, 0x55);

    feed (codec, { 0x01 });
    feed (codec, data);
    feed (codec, data);
    feed (codec, Bytes (55, 0x55)); // 253 stored
    EXPECT_EQ (codec.rxLength, 253);

    // The 254th byte empties the buffer and becomes its first byte, instead of being written
    // behind the other 253.
    feed (codec, { 0x77 });
    EXPECT_EQ (codec.rxLength, 1);
    EXPECT_EQ (codec.rxBuffer[0], 0x77);
}

// Each frame on the wire is delivered once, from its start byte to its end byte, and nothing
// else is ever a frame. The reads are fed one after the other, each frame taken as the worker
// takes it; the bodies (code and data) are what must come out, in order.
TEST (FrameCodec, DeliversEachFrameOnce)
{
    const Bytes body { 0x03 };
    const auto good = answerFrame (body);
    const auto check = answerFrame ({ 0x01, 0x06, 0x01 });

    auto badCrc = good;
    badCrc[badCrc.size() - 2] ^= 0x40;

    const auto join = [] (std::initializer_list<Bytes> parts) {
        Bytes all;

        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());

        return all;
    };

    const Bytes withoutStart (good.begin() + 1, good.end());
    const Bytes openEnded (good.begin(), good.end() - 1);

    const struct
    {
        const char* name;
        std::vector<Bytes> reads;
        std::vector<Bytes> frames;
    } cases[] = {
        { "one frame", { good }, { body } },
        { "a lone end byte after a frame", { good, { 0x04 } }, { body } },
        { "lone end bytes, each in a read of its own", { good, { 0x04 }, { 0x04 }, { 0x00, 0x04 } }, { body } },
        { "an escaped end byte after a frame", { good, { 0x10, 0x04 } }, { body } },
        { "an escaped end byte in place of the end", { join ({ openEnded, { 0x10, 0x04 } }) }, {} },
        { "an escape followed by nothing", { join ({ openEnded, { 0x10 } }) }, {} },
        { "a frame without its start byte", { withoutStart }, {} },
        { "a frame without its start byte, after a frame", { good, withoutStart }, { body } },
        { "junk before the start byte", { join ({ { 0x55, 0x04, 0x99, 0x03 }, good }) }, { body } },
        { "an escape before the start byte does not hide it", { join ({ { 0xaa, 0x10 }, good }) }, { body } },
        { "two frames in one read: the second is dropped", { join ({ good, check }) }, { body } },
        { "two frames in two reads", { good, check }, { body, { 0x01, 0x06, 0x01 } } },
        { "the same frame twice", { good, good }, { body, body } },
        { "an empty frame", { { 0x01, 0x04 } }, {} },
        { "an empty frame, then a lone end byte", { { 0x01, 0x04 }, { 0x04 } }, {} },
        { "a bad CRC, then a lone end byte", { badCrc, { 0x04 } }, {} },
        { "a bad CRC, then the rest of a frame", { badCrc, withoutStart }, {} },
        { "a bad CRC, then a frame", { badCrc, good }, { body } },
        { "a new start byte restarts the frame", { join ({ { 0x01, 0x77, 0x66 }, good }) }, { body } },
    };

    const auto deliveries = [] (const std::vector<Bytes>& reads) {
        FrameCodec codec;
        std::vector<Bytes> frames;

        for (const auto& read : reads)
        {
            feed (codec, read);

            if (codec.rxFrameValid)
            {
                frames.emplace_back (codec.rxBuffer, codec.rxBuffer + codec.rxLength - 2);
                codec.rxFrameValid = false;
            }
        }

        return frames;
    };

    for (const auto& c : cases)
        EXPECT_EQ (deliveries (c.reads), c.frames) << c.name;

    // A frame split over two reads at every byte.
    for (size_t at = 0; at <= check.size(); ++at)
    {
        const std::vector<Bytes> reads { Bytes (check.begin(), check.begin() + (std::ptrdiff_t) at),
                                         Bytes (check.begin() + (std::ptrdiff_t) at, check.end()),
                                         { 0x04 } };
        const std::vector<Bytes> once { { 0x01, 0x06, 0x01 } };
        EXPECT_EQ (deliveries (reads), once) << "split at " << at;
    }
}
