// Inputs with which the fuzzers found faults (tests/fuzz/regressions/<fuzzer>/), judged with
// every check on. Disabled while the faults stand (docs/RELIABILITY.md); enable them with the fix.

#include "EngineHarness.h"
#include "firmware/HexImageReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
    std::vector<std::vector<uint8_t>> regressionInputs (const char* fuzzer)
    {
        std::vector<std::filesystem::path> files;

        for (const auto& entry : std::filesystem::directory_iterator (std::filesystem::path (QHZEL_FUZZ_CORPUS_DIR) / ".." / "regressions" / fuzzer))
            files.push_back (entry.path());

        std::sort (files.begin(), files.end());
        std::vector<std::vector<uint8_t>> inputs;

        for (const auto& file : files)
        {
            std::ifstream in (file, std::ios::binary);
            inputs.emplace_back ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        }

        return inputs;
    }

    // Lines as the reader's own contract has them: ending at LF, CR LF, CR or a zero byte.
    std::vector<std::vector<uint8_t>> linesOf (const std::vector<uint8_t>& text)
    {
        std::vector<std::vector<uint8_t>> lines;
        size_t pos = 0;

        while (pos < text.size())
        {
            const auto start = pos;

            while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r' && text[pos] != 0)
                ++pos;

            lines.emplace_back (text.begin() + (std::ptrdiff_t) start, text.begin() + (std::ptrdiff_t) pos);

            if (pos < text.size())
                pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2u : 1u;
        }

        return lines;
    }
} // namespace

// A line is a record only when its first byte is a colon; lines starting with 0xBA or F0 BA read
// as records today, and stepping over the F0 BA "colon" runs past the line (ASan: heap overflow).
TEST (FuzzRegression, DISABLED_HexReaderTakesOnlyAColonByteForARecord)
{
    for (const auto& input : regressionInputs ("hex_reader"))
    {
        const auto lines = linesOf (input);
        const auto records = std::count_if (lines.begin(), lines.end(), [] (const auto& l) { return ! l.empty() && l[0] == ':'; });

        HexImageReader reader (input.data(), input.size());
        ASSERT_TRUE (reader.load());
        EXPECT_EQ (reader.getRecordLineCount(), records);
        ASSERT_TRUE (reader.rewind());

        for (const auto& line : lines)
        {
            juce::uint8 out[256] {};
            const auto count = reader.readNextRecord (out, (int) sizeof (out));

            if (line.empty() || line[0] != ':')
            {
                EXPECT_EQ (count, 0);
            }
        }

        EXPECT_EQ (reader.getRecordsRead(), records);
    }
}

// The engine's broken promises: success with a bad line second in its program command, and
// success after a stale answer made the engine erase or reprogram once programming was complete.
TEST (FuzzRegression, DISABLED_EngineKeepsItsPromiseOfSuccess)
{
    for (const auto& input : regressionInputs ("engine"))
        EXPECT_EQ (qhzel::fuzz::runEngineInput (input.data(), input.size(), true), "");
}
