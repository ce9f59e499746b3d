#include "firmware/HexImageReader.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    struct Image
    {
        explicit Image (std::string textToUse) : text (std::move (textToUse)), reader (text.data(), text.size()) {}

        std::vector<juce::uint8> next (int capacity = 64)
        {
            std::vector<juce::uint8> out ((size_t) capacity, 0xee);
            out.resize (reader.readNextRecord (out.data(), capacity));
            return out;
        }

        std::string text;
        HexImageReader reader;
    };
} // namespace

TEST (HexImageReader, ConvertsRecordLinesToRawBytes)
{
    Image image (":00000001ff\r\n:10ffFC00000102030405060708090A0B0C0D0E0F00\r\n:123\r\n");
    ASSERT_TRUE (image.reader.load());
    ASSERT_TRUE (image.reader.rewind());

    EXPECT_EQ (image.next(), (std::vector<juce::uint8> { 0x00, 0x00, 0x00, 0x01, 0xff }));

    const auto dataRecord = image.next();
    ASSERT_EQ (dataRecord.size(), 21u);
    EXPECT_EQ (dataRecord[1], 0xff);
    EXPECT_EQ (dataRecord[2], 0xfc);
    EXPECT_EQ (dataRecord[19], 0x0f);

    // A lone trailing digit is ignored.
    EXPECT_EQ (image.next(), (std::vector<juce::uint8> { 0x12 }));
    EXPECT_EQ (image.reader.getRecordsRead(), 3);
    EXPECT_TRUE (image.reader.isExhausted());
}

TEST (HexImageReader, LineEndingsAndNonRecordLines)
{
    // LF, lone CR and a zero byte all end a line; an empty line or one without a colon yields nothing.
    Image image (std::string (":01\n\n:02\rxyz\r\n:03") + std::string ("\0:04", 4));
    image.reader.load();
    EXPECT_EQ (image.reader.getLineCount(), 6);

    image.reader.rewind();
    EXPECT_EQ (image.next(), (std::vector<juce::uint8> { 0x01 }));
    EXPECT_TRUE (image.next().empty()); // empty line: consumed, not counted
    EXPECT_EQ (image.reader.getRecordsRead(), 1);
    EXPECT_EQ (image.next(), (std::vector<juce::uint8> { 0x02 }));
    EXPECT_TRUE (image.next().empty()); // no colon
    EXPECT_EQ (image.next(), (std::vector<juce::uint8> { 0x03 }));
    EXPECT_EQ (image.next(), (std::vector<juce::uint8> { 0x04 }));
    EXPECT_TRUE (image.reader.isExhausted());
    EXPECT_TRUE (image.next().empty());
    EXPECT_EQ (image.reader.getRecordsRead(), 4);
}

TEST (HexImageReader, NothingBeforeLoad)
{
    Image image (":00000001ff\r\n");
    EXPECT_FALSE (image.reader.rewind());
    EXPECT_FALSE (image.reader.isExhausted());
    EXPECT_TRUE (image.next().empty());
}

// A record longer than the room given is neither written past it nor cut short to fit.
TEST (HexImageReader, NeverTruncatesARecord)
{
    Image image (":" + std::string (200, 'a') + "\r\n");
    image.reader.load();
    image.reader.rewind();

    std::vector<juce::uint8> out (16, 0x00);
    EXPECT_EQ (image.reader.readNextRecord (out.data(), 8), 0);
    EXPECT_EQ (out, std::vector<juce::uint8> (16, 0x00));
}

TEST (HexImageReader, EmbeddedImageReadsWhole)
{
    HexImageReader reader (BinaryData::QH_ZEL_fw_v11_23082022_hex, (size_t) BinaryData::QH_ZEL_fw_v11_23082022_hexSize);

    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_TRUE (reader.load());
        EXPECT_EQ (reader.getLineCount(), 2593);
        EXPECT_TRUE (reader.isExhausted());
    }

    ASSERT_TRUE (reader.rewind());
    std::vector<juce::uint8> out (64);
    size_t longest = 0;

    EXPECT_EQ (reader.readNextRecord (out.data(), 64), 7); // :020000040000fa
    EXPECT_EQ (out[3], 0x04);

    while (! reader.isExhausted())
    {
        const auto n = reader.readNextRecord (out.data(), 64);
        ASSERT_GT (n, 0);
        longest = std::max (longest, (size_t) n);
    }

    EXPECT_EQ (longest, 21u);
    EXPECT_EQ (reader.getRecordsRead(), reader.getLineCount());
    EXPECT_EQ (out[3], 0x01); // end-of-file record last
}

// Only a colon byte makes a record line; bytes that are no ASCII must neither pass for one nor
// move where a line ends.
TEST (HexImageReader, NonAsciiLinesAreNotRecords)
{
    Image image (std::string ("\xf0\xba:0102\r\n\xba\r\n:03\r\n"));
    image.reader.load();
    EXPECT_EQ (image.reader.getLineCount(), 3);
    EXPECT_EQ (image.reader.getRecordLineCount(), 1);

    image.reader.rewind();
    EXPECT_TRUE (image.next().empty());
    EXPECT_TRUE (image.reader.lastLineHadContent());
    EXPECT_TRUE (image.next().empty());
    EXPECT_EQ (image.next(), (std::vector<juce::uint8> { 0x03 }));
    EXPECT_EQ (image.reader.getRecordsRead(), 1);
}
