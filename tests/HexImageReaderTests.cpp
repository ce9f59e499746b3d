/*
 * Checks that the reader judges a hex image as a whole before it hands out any record, then passes
 * the records on as bytes, cut only where a size limit demands it. load() returns true for a
 * refused text too; isValid() and getProblem() carry the verdict. A pass is rewind(), then
 * readNextRecord() until isExhausted(), and the rewind is needed because a freshly loaded reader
 * counts as exhausted. The tables pair a text with its verdict or with the text that comes out,
 * and recordLine builds their lines, line end included.
 */
#include "firmware/HexImageReader.h"

#include "BinaryData.h"
#include "HexRecordLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Keeps the text alive next to the reader that was given a pointer to it. text has to be
    // declared before reader: members are initialised in declaration order, and the initialiser of
    // reader already uses text.data().
    struct Image
    {
        explicit Image (std::string textToUse, int maxRecordBytes = HexImageReader::noRecordLimit)
            : text (std::move (textToUse)), reader (text.data(), text.size(), maxRecordBytes)
        {
        }

        // The largest record is 260 bytes (length, two address bytes, type, 255 data bytes,
        // checksum), so the default room holds any record. The resize to the returned count cuts
        // off the filler, so an empty result means the reader gave nothing.
        Bytes next (int capacity = 300)
        {
            Bytes out ((size_t) capacity, 0xee);
            out.resize (reader.readNextRecord (out.data(), capacity));
            return out;
        }

        /** Every record a pass hands out, each as the line it would be in a file. */
        std::string sent()
        {
            std::string lines;
            reader.rewind();

            while (! reader.isExhausted())
            {
                const auto record = next();

                // A reader that yields nothing and yet is not exhausted, such as one never loaded,
                // would keep this loop going forever. The marker ends it and makes the comparison
                // fail visibly.
                if (record.empty())
                    return lines + "(nothing)";

                // A record is length, address high, address low, type, data, checksum. From 02 00
                // 00 04 1d 00 dd this takes address 0, type 4 and data 1d 00; length and checksum
                // are left for recordLine to form again.
                lines += recordLine ((record[1] << 8) | record[2], record[3], Bytes (record.begin() + 4, record.end() - 1));
            }

            return lines;
        }

        std::string text;
        HexImageReader reader;
    };

    // Consecutive values show which source byte landed where: counting (8, 24) is 24 to 31, the
    // tail of counting (32). The cast wraps values past 255.
    Bytes counting (int n, int first = 0)
    {
        Bytes bytes;

        for (int i = 0; i < n; ++i)
            bytes.push_back ((juce::uint8) (first + i));

        return bytes;
    }

    // Four data bytes at address 0. The checksum brings the sum of all bytes to 0 modulo 256: 04 +
    // 01 + 02 + 03 + 04 is 0x0e, and 0x0e + 0xf2 is 0x100.
    const std::string data4 = ":0400000001020304f2";
    const std::string ela = ":020000041d00dd";
    const std::string eof = ":00000001ff";

    struct VerdictCase
    {
        const char* name;
        std::string text;
        int line;           // of the first fault
        const char* reason; // nullptr: valid
    };

    // Each text is valid, or refused at its line for its reason, and then hands out nothing.
    template <size_t n>
    void expectVerdicts (const VerdictCase (&cases)[n])
    {
        for (const auto& c : cases)
        {
            Image image (c.text);
            ASSERT_TRUE (image.reader.load());
            EXPECT_EQ (image.reader.isValid(), c.reason == nullptr) << c.name << ": " << image.reader.getProblem().reason;

            if (c.reason != nullptr)
            {
                EXPECT_EQ (image.reader.getProblem().line, c.line) << c.name;
                EXPECT_TRUE (image.reader.getProblem().reason.contains (c.reason)) << c.name << ": " << image.reader.getProblem().reason;
                // To a loop over isExhausted() a refused image looks like a finished one, so such
                // a loop sends none of it.
                EXPECT_TRUE (image.reader.isExhausted()) << c.name << ": an invalid image hands out nothing";
            }
        }
    }
} // namespace

// Every record type has the length the format gives it, the end-of-file record is the last
// record, and there is data to write. Blank lines and white space after a record are no fault;
// any other stray character is, named with its place.
TEST (HexImageReader, ChecksEveryRecordToTheFormat)
{
    const VerdictCase cases[] = {
        { "CR LF", ela + "\r\n" + data4 + "\r\n" + eof + "\r\n", 0, nullptr },
        { "LF, no line end at the end", ela + "\n" + data4 + "\n" + eof, 0, nullptr },
        { "lone CR", ela + "\r" + data4 + "\r" + eof + "\r", 0, nullptr },
        { "upper case", ":020000041D00DD\n:0400000001020304F2\n:00000001FF\n", 0, nullptr },
        { "blank line at the end", data4 + "\n" + eof + "\n\n", 0, nullptr },
        { "blank lines between", "\n" + data4 + "\r\n\r\n \t\r\n" + eof + "\r\n", 0, nullptr },
        { "white space after records", data4 + " \t\n" + eof + " \n", 0, nullptr },
        { "byte-order mark", "\xef\xbb\xbf" + data4 + "\n" + eof + "\n", 0, nullptr },
        { "types 02 and 03", recordLine (0, 2, { 0x10, 0 }) + data4 + "\n" + recordLine (0, 3, { 0, 0, 1, 0 }) + eof, 0, nullptr },
        { "type 05", data4 + "\n" + recordLine (0, 5, { 0, 0, 1, 0 }) + eof, 0, nullptr },
        { "only end of file", eof + "\r\n", 0, "no data to write" },
        { "only address records", ela + "\n" + eof + "\n", 0, "no data to write" },
        { "end of file with data", data4 + "\n:0100000100fe\n", 2, "end-of-file record (type 0x01) with 1 data byte instead of 0" },
        { "linear address of one byte", ":0100000400fb\n" + data4 + "\n" + eof, 1, "extended linear address record (type 0x04) with 1 data byte instead of 2" },
        { "segment address of 4 bytes", recordLine (0, 2, { 0, 0, 1, 0 }) + data4 + "\n" + eof, 1, "(type 0x02) with 4 data bytes instead of 2" },
        { "start address of 2 bytes", data4 + "\n" + recordLine (0, 5, { 0, 1 }) + eof, 2, "(type 0x05) with 2 data bytes instead of 4" },
        { "type 0x0A", data4 + "\n" + recordLine (0, 10, {}) + eof, 2, "unknown record type 0x0A" },
        { "record after end of file", data4 + "\n" + eof + "\n\n" + data4 + "\n", 4, "a record after the end-of-file record" },
        { "text after end of file", data4 + "\n" + eof + "\nsigned: QH\n", 3, "text after the end-of-file record" },
        { "no end of file", data4 + "\n\n", 1, "the last record is not the end-of-file record" },
        { "empty", "", 0, "the image is empty" },
        { "blank only", "\r\n \r\n", 0, "the image is empty" },
        { "space before a record", data4 + "\n " + eof, 2, "not a record: the line begins with a space, not ':'" },
        { "space inside", ":04000000 01020304f2\n" + eof, 1, "a space at column 10 is not a hex digit" },
        { "stray letter", ":04000000010203g4f2\n" + eof, 1, "'g' at column 16 is not a hex digit" },
        { "zero byte", data4 + std::string ("\0\n", 2) + eof, 1, "byte 0x00 at column 20 is not a hex digit" },
        { "byte-order mark later", data4 + "\n\xef\xbb\xbf" + eof, 2, "the line begins with byte 0xEF" },
        { "odd digits", ":0400000001020304f\n" + eof, 1, "odd number of hex digits" },
        { "length byte", ":0500000001020304f1\n" + eof, 1, "the length byte says 5 data bytes, the line holds 4" },
        { "checksum", ":0400000001020304f3\n" + eof, 1, "checksum mismatch" },
        { "too short", ":00000001\n" + eof, 1, "too short for a record" },
    };

    expectVerdicts (cases);
}

// What the independent readers refuse or doubt is refused, naming the line (and, for an overlap,
// the earlier one): address records with an address field, data placed twice, a second start
// address that differs. Linear and segment addresses meet in one address space; ranges that
// only touch, or fill a gap exactly, are no overlap.
TEST (HexImageReader, RefusesDoubtfulImages)
{
    // Hides the constant of the same name within this test. The argument is the upper 16 address
    // bits, so ela (1) puts the data after it at 0x10000.
    const auto ela = [] (int block) { return recordLine (0, 4, { (juce::uint8) (block >> 8), (juce::uint8) block }); };
    // A segment counts in steps of 16 bytes, so esa (0x1000) has the base 0x10000 as well, which
    // lets segment and linear data collide.
    const auto esa = [] (int segment) { return recordLine (0, 2, { (juce::uint8) (segment >> 8), (juce::uint8) segment }); };
    const auto at = [] (int address, int n, int first = 0) { return recordLine (address, 0, counting (n, first)); };
    const auto start = [] (int type, juce::uint8 low) { return recordLine (0, type, { 0, 0, 1, low }); };
    const auto end = recordLine (0, 1, {});

    const VerdictCase cases[] = {
        { "segment address with an address field", recordLine (1, 2, { 0x10, 0 }) + at (0, 4) + end, 1,
          "extended segment address record (type 0x02) with address field 0x0001, not zero" },
        { "start segment address with an address field", at (0, 4) + recordLine (0x100, 3, { 0, 0, 1, 0 }) + end, 2, "(type 0x03) with address field 0x0100" },
        { "linear address with an address field", recordLine (0x10, 4, { 0, 1 }) + at (0, 4) + end, 1, "(type 0x04) with address field 0x0010" },
        { "start linear address with an address field", at (0, 4) + recordLine (0x8000, 5, { 0, 0, 1, 0 }) + end, 2, "(type 0x05) with address field 0x8000" },
        { "the same address twice", at (0, 4) + at (2, 1, 9) + end, 2, "data at address 0x00000002 overlaps the data of line 1" },
        { "the same bytes again", at (0, 4) + at (0, 4) + end, 2, "data at address 0x00000000 overlaps the data of line 1" },
        { "touching ranges and a gap filled exactly", at (0, 4) + at (8, 4) + at (4, 4) + at (12, 4) + end, 0, nullptr },
        { "into a merged range, named by its own line", at (0, 4) + at (8, 4) + at (4, 4) + at (10, 1) + end, 4,
          "data at address 0x0000000A overlaps the data of line 2" },
        { "run past the block into the next one", ela (1) + at (0, 4) + ela (0) + at (0xfffe, 4) + end, 4,
          "data at address 0x00010000 overlaps the data of line 2" },
        { "same place by segment and by linear address", ela (1) + at (0x20, 4) + esa (0x1000) + at (0x22, 2) + end, 4,
          "data at address 0x00010022 overlaps the data of line 2" },
        { "wrapped within its segment", esa (0x1000) + at (0, 4) + at (0xfffe, 4) + end, 3, "data at address 0x00010000 overlaps the data of line 2" },
        { "the same start address twice", at (0, 4) + start (5, 0) + start (5, 0) + end, 0, nullptr },
        { "two start addresses", at (0, 4) + start (5, 0) + at (8, 4) + start (5, 4) + end, 4,
          "a second start address, different from the one of line 2" },
        { "start addresses of both kinds", start (3, 0) + at (0, 4) + start (5, 0) + end, 3, "different from the one of line 1" },
    };

    expectVerdicts (cases);

    // Loading again starts from nothing placed.
    Image twice (at (0, 4) + end);
    // Ranges kept from the first load would make the second one find the record overlapping
    // itself.
    ASSERT_TRUE (twice.reader.load() && twice.reader.load());
    EXPECT_TRUE (twice.reader.isValid()) << twice.reader.getProblem().reason;
}

// Records go as the file has them, the blank lines left out.
TEST (HexImageReader, HandsOutRecordsAsTheyAre)
{
    Image image ("\xef\xbb\xbf\r\n:020000041D00DD  \r\n\r\n" + data4 + "\r\n" + eof + "\r\n\r\n", 28);
    ASSERT_TRUE (image.reader.load());
    EXPECT_EQ (image.reader.getLineCount(), 6);
    EXPECT_EQ (image.reader.getRecordCount(), 3);
    EXPECT_EQ (image.reader.getSplitRecordCount(), 0);

    ASSERT_TRUE (image.reader.rewind());
    EXPECT_EQ (image.next(), (Bytes { 0x02, 0x00, 0x00, 0x04, 0x1d, 0x00, 0xdd }));
    EXPECT_EQ (image.next(), (Bytes { 0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xf2 }));

    // A record that does not fit the room given is neither cut short nor skipped.
    Bytes small (4, 0x00);
    // The end-of-file record takes 5 bytes, one more than the room given. Since 0 comes back and
    // the position stays put, the call after this one can still fetch it with more room.
    EXPECT_EQ (image.reader.readNextRecord (small.data(), 4), 0);
    EXPECT_EQ (small, Bytes (4, 0x00));
    EXPECT_EQ (image.next(), (Bytes { 0x00, 0x00, 0x00, 0x01, 0xff }));
    // This also takes the record back out of the count: it is handed out twice, yet
    // getRecordsRead() ends at 3.
    image.reader.unreadLastRecord();
    EXPECT_EQ (image.next(), (Bytes { 0x00, 0x00, 0x00, 0x01, 0xff }));

    EXPECT_TRUE (image.reader.isExhausted());
    EXPECT_TRUE (image.next().empty());
    EXPECT_EQ (image.reader.getRecordsRead(), 3);
}

TEST (HexImageReader, NothingBeforeLoad)
{
    Image image (data4 + "\r\n" + eof + "\r\n");
    EXPECT_FALSE (image.reader.rewind());
    // Without a load there is no pass to have finished, so this is false although no record comes,
    // the opposite of the state right after load().
    EXPECT_FALSE (image.reader.isExhausted());
    EXPECT_TRUE (image.next().empty());
}

// A data record longer than one command can carry goes as pieces of the same bytes at the same
// addresses; under a linear address a piece beyond the 64 KiB block goes under the next block's
// address, which is then put back; under a segment address no piece runs over the wrap.
TEST (HexImageReader, SplitsLongDataRecordsWhereTheirBytesBelong)
{
    // The limit of 28 bytes leaves 23 for data beside length, address, type and checksum, so 23
    // bytes go whole while 32 become 16 and 16. In the block case the first piece at 0xfff8 may
    // itself run past the end; the next one starts 0x10008 into the block, so it goes as address
    // 0x0008 under 0x1d01, and 0x1d00 is restored for whatever follows. Under a segment the first
    // piece stops after 8 bytes, because the next byte belongs at offset 0.
    const struct
    {
        const char* name;
        std::string text;
        std::string sent;
    } cases[] = {
        { "32 bytes",
          recordLine (0, 4, { 0x1d, 0x00 }) + recordLine (0x1000, 0, counting (32)) + eof,
          recordLine (0, 4, { 0x1d, 0x00 }) + recordLine (0x1000, 0, counting (16)) + recordLine (0x1010, 0, counting (16, 16))
              + recordLine (0, 1, {}) },
        { "across the end of the block",
          recordLine (0, 4, { 0x1d, 0x00 }) + recordLine (0xfff8, 0, counting (40)) + eof,
          recordLine (0, 4, { 0x1d, 0x00 }) + recordLine (0xfff8, 0, counting (16)) + recordLine (0, 4, { 0x1d, 0x01 })
              + recordLine (0x0008, 0, counting (16, 16)) + recordLine (0x0018, 0, counting (8, 32)) + recordLine (0, 4, { 0x1d, 0x00 })
              + recordLine (0, 1, {}) },
        { "within a segment",
          recordLine (0, 2, { 0x10, 0x00 }) + recordLine (0xfff8, 0, counting (32)) + eof,
          recordLine (0, 2, { 0x10, 0x00 }) + recordLine (0xfff8, 0, counting (8)) + recordLine (0x0000, 0, counting (16, 8))
              + recordLine (0x0010, 0, counting (8, 24)) + recordLine (0, 1, {}) },
        { "a record that fits goes whole",
          recordLine (0x2000, 0, counting (23)) + eof,
          recordLine (0x2000, 0, counting (23)) + recordLine (0, 1, {}) },
    };

    for (const auto& c : cases)
    {
        Image image (c.text, 28);
        ASSERT_TRUE (image.reader.load());
        ASSERT_TRUE (image.reader.isValid()) << c.name << ": " << image.reader.getProblem().reason;
        EXPECT_EQ (image.sent(), c.sent) << c.name;
        // getRecordCount() covers the pieces and the added address records, so a full pass must
        // read exactly that many.
        EXPECT_EQ (image.reader.getRecordsRead(), image.reader.getRecordCount()) << c.name;
        // This count is of the records in the text before splitting. Each recordLine ends its line
        // but eof does not, hence the 1 added to the line ends.
        EXPECT_EQ (image.reader.getFileRecordCount(), (int) std::count (c.text.begin(), c.text.end(), '\n') + 1) << c.name;
    }

    // Without a limit nothing is split.
    Image whole (recordLine (0x1000, 0, counting (255)) + eof);
    // 255 data bytes are the most a length byte can state, so this is the longest record there can
    // be.
    whole.reader.load();
    EXPECT_EQ (whole.reader.getRecordCount(), 2);
    EXPECT_EQ (whole.reader.getSplitRecordCount(), 0);
}

TEST (HexImageReader, EmbeddedImageReadsWhole)
{
    HexImageReader reader (BinaryData::QH_ZEL_fw_v11_23082022_hex, (size_t) BinaryData::QH_ZEL_fw_v11_23082022_hexSize);

    // The second pass loads the same reader again; counts that piled up instead of starting over
    // would show 5186.
    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_TRUE (reader.load());
        EXPECT_TRUE (reader.isValid());
        EXPECT_EQ (reader.getLineCount(), 2593);
        EXPECT_EQ (reader.getRecordCount(), 2593);
        EXPECT_TRUE (reader.isExhausted());
    }

    ASSERT_TRUE (reader.rewind());
    // Unlike the vectors from Image::next(), this one is never resized, so after the loop it still
    // has the last record at its front for the check of the type byte.
    std::vector<juce::uint8> out (64);
    size_t longest = 0;

    EXPECT_EQ (reader.readNextRecord (out.data(), 64), 7); // :020000040000fa
    EXPECT_EQ (out[3], 0x04);

    while (! reader.isExhausted())
    {
        const auto n = reader.readNextRecord (out.data(), 64);
        // Ends the test if the reader returns 0 without being exhausted, which would otherwise
        // loop forever.
        ASSERT_GT (n, 0);
        longest = std::max (longest, (size_t) n);
    }

    // 16 data bytes plus 5 for length, address, type and checksum; by the same sum the first
    // record, with 2 data bytes, takes 7.
    EXPECT_EQ (longest, 21u);
    EXPECT_EQ (reader.getRecordsRead(), 2593);
    EXPECT_EQ (out[3], 0x01); // end-of-file record last
}
