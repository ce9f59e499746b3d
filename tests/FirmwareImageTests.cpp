// Checks the firmware images and release notes embedded in the app by reading
// them back from BinaryData, independently of tools/make_firmware.py.

#include "BinaryData.h"
#include "fuzz/ImageBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace
{
    // The length goes with the pointer, so a NUL byte in the data would not cut the text short.
    // The view copies nothing and is valid as long as the embedded array.
    std::string_view asView (const char* data, int size)
    {
        return { data, static_cast<size_t> (size) };
    }

    using qhzel::oracle::Record;

    // What parseHex returns. An empty problems list means the form held and the reader had no
    // complaint, so callers check it before they trust the rest.
    struct HexFile
    {
        // These point into the text given to parseHex, so that text must outlive this struct.
        std::vector<std::string_view> lines; // without the CR LF
        std::vector<Record> records;
        std::vector<std::string> problems;
    };

    // Upper-case digits fail here, and so do CR and LF, which is how parseHex notices a stray half
    // of a line end.
    bool isLowerHexDigit (char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }

    // The records as the tests' own reader has them, and the form these files keep beyond what any
    // reader needs: CR LF after every line, lower-case hex, at most 16 data bytes a line.
    HexFile parseHex (std::string_view text)
    {
        HexFile file;
        const std::string_view eol ("\r\n");

        // The size is tested first because the unsigned subtraction would wrap for a text shorter
        // than two characters, and substr would then throw.
        if (text.size() < eol.size() || text.substr (text.size() - eol.size()) != eol)
            file.problems.push_back ("last line does not end with CR LF");

        for (size_t pos = 0; pos < text.size();)
        {
            auto end = text.find (eol, pos);

            // An unterminated last line is still kept and checked. The step past it then puts pos
            // beyond the end, which stops the loop.
            if (end == std::string_view::npos)
                end = text.size();

            file.lines.push_back (text.substr (pos, end - pos));
            pos = end + eol.size();
        }

        for (size_t i = 0; i < file.lines.size(); ++i)
        {
            const auto line = file.lines[i];
            const auto where = "line " + std::to_string (i + 1) + ": ";

            // A full record is one colon, 2 digits of count, 4 of offset, 2 of type, 32 for 16
            // data bytes and 2 of checksum: 1 + 2 + 4 + 2 + 32 + 2 = 43.
            if (line.size() > 43)
                file.problems.push_back (where + "longer than 43 characters");

            // The empty test must come first, since line[0] and begin() + 1 need at least one
            // character.
            if (line.empty() || line[0] != ':' || ! std::all_of (line.begin() + 1, line.end(), isLowerHexDigit))
                file.problems.push_back (where + "not a record of lower-case hex (or a stray CR/LF)");
        }

        // The reader gets the whole text rather than the lines split above, so its verdict does
        // not depend on that splitting.
        auto image = qhzel::oracle::readImageBytes (std::string (text));

        if (! image.problem.empty())
            file.problems.push_back (image.problem);

        file.records = std::move (image.records);
        return file;
    }

    // One run of records opened by an ELA pair. The start is a full 32-bit address and stays 0
    // until the section's first data record sets it.
    struct Section
    {
        uint32_t upper = 0;
        uint32_t start = 0;
        int records = 0;
        int bytes = 0;
    };

    // A data record whose bytes run past the end of its 64 KiB page, together with the offset at
    // which the next data record resumes.
    struct Crossing
    {
        uint32_t address = 0; // of the record that runs over the boundary
        size_t length = 0;
        uint32_t nextOffset = 0;
    };

    struct Layout
    {
        std::vector<Section> sections;
        std::vector<Crossing> crossings;
        // Keyed by full address: the ordering lets a test find gaps by comparing neighbours, and
        // the unique keys expose a byte written twice.
        std::map<uint32_t, uint8_t> bytes;
        std::vector<std::string> problems;
    };

    // The two data bytes are big-endian: 0x1d, 0x01 gives 0x1d01. Any other length yields a value
    // outside the 16-bit range, so it cannot pass for the 0 that opens a section.
    uint32_t elaValue (const Record& r)
    {
        const auto data = r.data();
        return data.size() == 2 ? static_cast<uint32_t> ((data[0] << 8) | data[1]) : 0xffffffffu;
    }

    // Walks the records with ordinary extended linear addressing. A section opens
    // with ELA 0 followed by the ELA of its upper half; any other ELA must carry on
    // after a record that ran past the end of its 64 KiB page.
    Layout walk (const std::vector<Record>& records)
    {
        Layout layout;
        uint32_t upper = 0;

        for (size_t i = 0; i < records.size(); ++i)
        {
            const auto& r = records[i];
            const auto data = r.data();
            const auto type = r.type();
            const auto offset = r.offset();
            const auto where = "record " + std::to_string (i + 1) + ": ";

            if (type == 1)
            {
                if (i + 1 != records.size() || ! data.empty())
                    layout.problems.push_back (where + "EOF is not the last record");

                continue;
            }

            if (type == 4)
            {
                const auto value = elaValue (r);

                if (value == 0)
                {
                    // The bounds test guards the look ahead. On failure upper keeps its old value
                    // and the next record is judged by itself.
                    if (i + 1 >= records.size() || records[i + 1].type() != 4 || elaValue (records[i + 1]) == 0)
                    {
                        layout.problems.push_back (where + "ELA 0 not followed by the section's ELA");
                        continue;
                    }

                    // The increment consumes the second ELA of the pair. Without it the next pass
                    // would judge that ELA as a lone one and report a missing crossing.
                    upper = elaValue (records[++i]);
                    layout.sections.push_back ({ upper, 0, 0, 0 });
                    continue;
                }

                const auto* prev = i > 0 ? &records[i - 1] : nullptr;
                const auto* next = i + 1 < records.size() ? &records[i + 1] : nullptr;

                // In the v11 image a 16-byte record at offset 0xfffc ends at 0x1000c, past
                // 0x10000, so ELA 0x1d01 may follow 0x1d00. A record ending at exactly 0x10000
                // does not count as a crossing.
                if (prev == nullptr || prev->type() != 0 || prev->offset() + prev->data().size() <= 0x10000
                    || value != upper + 1 || next == nullptr || next->type() != 0)
                {
                    layout.problems.push_back (where + "ELA inside a section without a boundary crossing");
                }
                else
                {
                    // Here upper is still the page of the record before the ELA, so this has to
                    // run before the assignment below.
                    layout.crossings.push_back ({ (upper << 16) + prev->offset(), prev->data().size(), next->offset() });
                }

                // Taken over even after a problem, so that later records are placed where the file
                // itself puts them.
                upper = value;
                continue;
            }

            if (type != 0)
            {
                layout.problems.push_back (where + "record type " + std::to_string (type));
                continue;
            }

            // Calling back() on an empty vector is undefined, so data ahead of any section is
            // reported and skipped.
            if (layout.sections.empty())
            {
                layout.problems.push_back (where + "data before the first section");
                continue;
            }

            // The address is linear and does not wrap within the page: byte 4 of a record at
            // 0x1d00fffc lands at 0x1d010000, as the crossing record needs.
            const auto address = (upper << 16) + offset;
            auto& section = layout.sections.back();

            // A count of zero marks the first data record, so this test must precede the
            // increment.
            if (section.records == 0)
                section.start = address;

            ++section.records;
            section.bytes += static_cast<int> (data.size());

            // emplace refuses an address already present and keeps the first value. Each repeated
            // byte adds its own message.
            for (size_t k = 0; k < data.size(); ++k)
                if (! layout.bytes.emplace (address + static_cast<uint32_t> (k), data[k]).second)
                    layout.problems.push_back (where + "byte written twice");
        }

        return layout;
    }

    // Stops after five messages, so that one systematic error does not flood the test output with
    // thousands of lines.
    std::string firstProblems (const std::vector<std::string>& problems)
    {
        std::string text;

        for (size_t i = 0; i < problems.size() && i < 5; ++i)
            text += problems[i] + "\n";

        return text;
    }

    constexpr uint32_t configBase = 0x1fc02ff0;

    // Compares the upper half alone, so the whole 0x1fc0 page counts as configuration, not just
    // the 16 bytes from configBase.
    bool isConfig (uint32_t address)
    {
        return (address >> 16) == 0x1fc0;
    }

    //==============================================================================
    struct ImageCase
    {
        const char* name;
        const char* data;
        int size;
        int expectedSize;
        int lines;
        std::map<size_t, int> dataRecords; // record length -> count
        uint32_t crossingAddress;
        uint32_t offsetAfterCrossing;
    };

    // GoogleTest prints a failing parameter through this operator; otherwise it would fall back to
    // dumping the raw bytes of the struct.
    std::ostream& operator<< (std::ostream& os, const ImageCase& c)
    {
        return os << c.name;
    }

    // Built once, on the first call. The same table feeds the parameterized tests and the
    // comparison of configuration words.
    const std::vector<ImageCase>& imageCases()
    {
        static const std::vector<ImageCase> cases {
            { "v11_23082022", BinaryData::QH_ZEL_fw_v11_23082022_hex, BinaryData::QH_ZEL_fw_v11_23082022_hexSize, 108657, 2593, { { 16, 2263 }, { 8, 68 }, { 12, 17 }, { 4, 15 } }, 0x1d00fffc, 0x000c },
            { "v10_220322", BinaryData::QH_ZEL_fw_v10_220322_hex, BinaryData::QH_ZEL_fw_v10_220322_hexSize, 108162, 2582, { { 16, 2252 }, { 8, 68 }, { 12, 17 }, { 4, 15 } }, 0x1d00fff8, 0x0008 },
            { "v10_220322_BETAONLY", BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hex, BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hexSize, 108199, 2583, { { 16, 2253 }, { 8, 69 }, { 12, 16 }, { 4, 15 } }, 0x1d00fff8, 0x0008 },
        };

        return cases;
    }

    class FirmwareImage : public ::testing::TestWithParam<ImageCase>
    {
    };

} // namespace

//==============================================================================
TEST (Changelog, IsTheFourLineV11NoteWithCrLfAndNoTrailingLineEnd)
{
    const auto text = asView (BinaryData::ZEL_changelog_txt, BinaryData::ZEL_changelog_txtSize);
    const std::string_view expected = "* firmware version 1.1 - 17/08/2022 (QH_ZEL_fw_v11_17082022)\r\n"
                                      "- improved knobs performance\r\n"
                                      "- \"self changing value encoders\" bug fixed\r\n"
                                      "- minor bugs fixed";

    // The four lines hold 60 + 28 + 42 + 18 = 148 characters, and three CR LF pairs add 6.
    ASSERT_EQ (text.size(), 154u);
    EXPECT_EQ (text, expected);

    std::vector<std::string_view> lines;

    for (size_t pos = 0;;)
    {
        const auto end = text.find ("\r\n", pos);
        lines.push_back (text.substr (pos, end == std::string_view::npos ? std::string_view::npos : end - pos));

        // Leave before pos moves on: npos + 2 would wrap round to 1 and the search would start
        // again.
        if (end == std::string_view::npos)
            break;

        pos = end + 2;
    }

    ASSERT_EQ (lines.size(), 4u);
    EXPECT_EQ (lines[0].size(), 60u);
    EXPECT_EQ (lines[3], "- minor bugs fixed");
}

TEST_P (FirmwareImage, IsWellFormedLowerCaseIntelHexWithCrLf)
{
    const auto& c = GetParam();
    const auto text = asView (c.data, c.size);
    ASSERT_EQ (c.size, c.expectedSize);

    const auto hex = parseHex (text);
    EXPECT_TRUE (hex.problems.empty()) << firstProblems (hex.problems);
    // Fatal on a mismatch, which also ensures that front() and back() below have a line to return.
    ASSERT_EQ (hex.lines.size(), static_cast<size_t> (c.lines));
    // One record per line, so an index into one list fits the other. The boundary test relies on
    // this when it looks up records by line index.
    EXPECT_EQ (hex.records.size(), hex.lines.size());
    EXPECT_EQ (hex.lines.front(), ":020000040000fa");
    EXPECT_EQ (hex.lines.back(), ":00000001ff");

    std::map<size_t, int> dataRecords;
    int ela = 0, eof = 0, other = 0;

    for (const auto& r : hex.records)
    {
        if (r.type() == 0)
        {
            ++dataRecords[r.data().size()];
        }
        else if (r.type() == 4)
        {
            ++ela;
        }
        else if (r.type() == 1)
        {
            ++eof;
        }
        else
        {
            ++other;
        }
    }

    // Whole maps are compared, so a record length missing from the table fails just as a wrong
    // count does.
    EXPECT_EQ (dataRecords, c.dataRecords);
    EXPECT_EQ (ela, 229);
    EXPECT_EQ (eof, 1);
    EXPECT_EQ (other, 0);
}

TEST_P (FirmwareImage, HasTheLinkerSectionLayout)
{
    const auto& c = GetParam();
    const auto hex = parseHex (asView (c.data, c.size));
    ASSERT_TRUE (hex.problems.empty()) << firstProblems (hex.problems);

    const auto layout = walk (hex.records);
    EXPECT_TRUE (layout.problems.empty()) << firstProblems (layout.problems);

    const auto& sections = layout.sections;
    // Must be fatal: front() and the fixed indexes below need these sections to exist.
    ASSERT_EQ (sections.size(), 114u);

    std::map<uint32_t, int> uppers;
    int fewest = sections.front().records, most = fewest;

    for (const auto& s : sections)
    {
        ++uppers[s.upper];
        fewest = std::min (fewest, s.records);
        most = std::max (most, s.records);
        // A section without data would keep start 0 and fail here too.
        EXPECT_EQ (s.start >> 16, s.upper) << std::hex << s.start;
    }

    // The counts add up to the 114 sections: 4 + 51 + 59.
    EXPECT_EQ (uppers, (std::map<uint32_t, int> { { 0x1fc0, 4 }, { 0x1d00, 51 }, { 0x1d01, 59 } }));
    EXPECT_EQ (fewest, 1);
    EXPECT_EQ (most, 1445);

    // Configuration words first, one 4-byte record per section.
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (sections[i].start, configBase + 4 * i);
        EXPECT_EQ (sections[i].records, 1);
        EXPECT_EQ (sections[i].bytes, 4);
    }

    // Then the two sections the linker places out of order, then ascending.
    EXPECT_EQ (sections[4].start, 0x1d00a000u);
    EXPECT_EQ (sections[4].bytes, 500);
    EXPECT_EQ (sections[5].start, 0x1d00a380u);
    EXPECT_EQ (sections[5].bytes, 16);
    EXPECT_EQ (sections[6].start, 0x1d009180u);

    // Starts at 7 because section 6 lies below section 5. From section 6 onwards each start must
    // be higher than the one before.
    for (size_t i = 7; i < sections.size(); ++i)
        EXPECT_LT (sections[i - 1].start, sections[i].start) << "section " << i;

    // Program flash: bounds and contiguous runs over all records.
    std::vector<uint32_t> flash;

    // The map is walked in address order, so flash comes out sorted; the front and back checks and
    // the run count depend on that.
    for (const auto& [address, value] : layout.bytes)
        if (! isConfig (address))
            flash.push_back (address);

    ASSERT_FALSE (flash.empty());
    EXPECT_EQ (flash.front(), 0x1d009180u);
    EXPECT_EQ (flash.back(), 0x1d013197u);

    // The first address opens a run and each gap opens another: 10, 11, 20 would give 2.
    int runs = 1;

    for (size_t i = 1; i < flash.size(); ++i)
        if (flash[i] != flash[i - 1] + 1)
            ++runs;

    EXPECT_EQ (runs, 51);
    // What is left over is the configuration: four sections of 4 bytes.
    EXPECT_EQ (layout.bytes.size() - flash.size(), 16u);
}

TEST_P (FirmwareImage, CarriesOneRecordAcrossThe64KBoundary)
{
    const auto& c = GetParam();
    const auto hex = parseHex (asView (c.data, c.size));
    ASSERT_TRUE (hex.problems.empty()) << firstProblems (hex.problems);

    const auto layout = walk (hex.records);
    ASSERT_EQ (layout.crossings.size(), 1u);

    const auto& crossing = layout.crossings.front();
    EXPECT_EQ (crossing.address, c.crossingAddress);
    EXPECT_EQ (crossing.length, 16u);
    EXPECT_EQ (crossing.nextOffset, c.offsetAfterCrossing);

    // The record's bytes land on both sides of 0x1d010000 and the next record
    // carries straight on from them.
    const auto end = crossing.address + static_cast<uint32_t> (crossing.length);
    EXPECT_EQ (end, 0x1d010000u + c.offsetAfterCrossing);

    // Goes 16 bytes beyond the crossing record, so a hole right after it would show up as a
    // missing address.
    for (auto a = crossing.address; a < end + 16; ++a)
        EXPECT_EQ (layout.bytes.count (a), 1u) << std::hex << a;

    // The lone ELA sits straight after the crossing record: 2 per section + 1.
    bool seen = false;

    // The first and last lines are left out so that i - 1 and i + 1 stay in range.
    for (size_t i = 1; i + 1 < hex.lines.size(); ++i)
    {
        // An ELA 0x1d01 that follows ELA 0 merely opens a section, so the previous line tells the
        // lone one apart.
        if (hex.lines[i] == ":020000041d01dc" && hex.lines[i - 1] != ":020000040000fa")
        {
            EXPECT_FALSE (seen) << "second lone ELA at line " << i + 1;
            seen = true;
            EXPECT_EQ (hex.records[i - 1].type(), 0);
            EXPECT_EQ (hex.records[i - 1].offset(), crossing.address & 0xffff);
            EXPECT_EQ (hex.records[i + 1].offset(), c.offsetAfterCrossing);
        }
    }

    EXPECT_TRUE (seen);
    EXPECT_EQ (229u, 2 * layout.sections.size() + 1);
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Bundled,
                          FirmwareImage,
                          ::testing::ValuesIn (imageCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (FirmwareImages, ShareTheSameConfigurationWords)
{
    std::vector<std::vector<uint8_t>> configs;

    for (const auto& c : imageCases())
    {
        const auto layout = walk (parseHex (asView (c.data, c.size)).records);
        std::vector<uint8_t> config;

        for (uint32_t a = configBase; a < configBase + 16; ++a)
        {
            // find leaves a gap visible, and the fatal check below returns before the iterator is
            // dereferenced.
            const auto it = layout.bytes.find (a);
            ASSERT_NE (it, layout.bytes.end()) << c.name << " misses " << std::hex << a;
            config.push_back (it->second);
        }

        configs.push_back (config);
    }

    ASSERT_EQ (configs.size(), 3u);
    // Comparing the first with each of the others is enough to show that all three are equal.
    EXPECT_EQ (configs[0], configs[1]);
    EXPECT_EQ (configs[0], configs[2]);
}
