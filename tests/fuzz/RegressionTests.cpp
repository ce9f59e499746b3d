// Inputs with which the fuzzers found faults, or that show a fault found otherwise
// (tests/fuzz/regressions/<fuzzer>/), judged by the fuzzers' own oracles (docs/RELIABILITY.md).

#include "EngineHarness.h"
#include "firmware/HexImageReader.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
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
} // namespace

// F1: a line is a record only when its first byte is a colon; lines starting with 0xBA or F0 BA
// read as records, and stepping over the F0 BA "colon" ran past the line (ASan: heap overflow).
// Such a line now makes the image invalid, named by its first byte, and nothing is handed out.
TEST (FuzzRegression, HexReaderTakesOnlyAColonByteForARecord)
{
    for (const auto& input : regressionInputs ("hex_reader"))
    {
        HexImageReader reader (input.data(), input.size());
        ASSERT_TRUE (reader.load());
        EXPECT_FALSE (reader.isValid());
        EXPECT_TRUE (reader.getProblem().reason.contains ("byte 0x")) << reader.getProblem().reason;
        ASSERT_TRUE (reader.rewind());

        juce::uint8 out[256] {};
        EXPECT_EQ (reader.readNextRecord (out, (int) sizeof (out)), 0);
        EXPECT_EQ (reader.getRecordsRead(), 0);
    }
}

// F2 to F6: success with a bad line second in its program command; success after a stale or
// unsolicited answer made the engine erase or reprogram; success on an erased device after a
// stray check answer restarted the erase at the last program command; silence for ever after an
// unknown or Verify code ended a command's retries; writes after a failing check answer ended
// the attempt mid-programming; success with a lost program command's records never written, a
// lone end byte having revived the previous answer as its answer (F7).
TEST (FuzzRegression, EngineKeepsItsPromises)
{
    for (const auto& input : regressionInputs ("engine"))
        EXPECT_EQ (qhzel::fuzz::runEngineInput (input.data(), input.size()), "");
}

// The same with nothing forged, on the real threads and a device that takes 20 ms per answer: the
// first CheckDevice answer comes 340 ms late, after its retransmission was answered and the small
// image programmed; it made the engine erase the device again, and success was reported before
// the image was back (F3).
TEST (FuzzRegression, LateCheckAnswerAfterProgrammingDoesNotPassForSuccess)
{
    using Clock = std::chrono::steady_clock;

    using Owner = RecordingOwner;

    auto& sim = qhzel::fuzz::Sim::instance();
    sim.configure ({ .faults = { { .fault = zel::devicesim::Fault::late, .atCommand = 1, .value = 340 } }, .latencyUs = 20000 });

    const auto& image = qhzel::fuzz::goodImage;
    Owner owner;
    owner.engine = std::make_unique<BootLoader> (owner, qhzel::fuzz::zelVendorId, qhzel::fuzz::zelProductId, image.data(), image.size());

    const auto deadline = Clock::now() + std::chrono::seconds (10);

    while (! owner.ended() && Clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    owner.engine.reset();
    const auto commands = sim.log().commands;
    const auto erases = std::count_if (commands.begin(), commands.end(), [] (const auto& c) { return c.code == qhzel::fuzz::Sim::codeErase; });

    ASSERT_EQ (owner.succeeded, 1);
    EXPECT_EQ (qhzel::oracle::judgeFlash (image, sim), "") << erases << " erases";
    sim.configure();
}
