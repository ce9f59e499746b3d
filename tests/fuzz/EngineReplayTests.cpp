// The engine fuzzer's corpus judged by the fuzzer's oracle: each input as the fuzzer runs it, and
// through the real BootLoader, its own worker thread and 50 ms timer against the device
// stand-in, the script's frames and faults arriving while they run. Built into the test builds
// (so tools/sanitizers/run.sh thread checks it for data races) and as fuzz_engine_replay_tsan in
// the fuzz tree.

#include "EngineHarness.h"
#include "EngineScript.h"
#include "device/BootLoader.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{
using Sim = zel::devicesim::SimulatedBootloader;
using Clock = std::chrono::steady_clock;

using Owner = RecordingOwner;

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Steps of the script become short stretches of real time.
class ThreadedDriver final : public qhzel::fuzz::EngineDriver
{
public:
    explicit ThreadedDriver (const Owner& ownerToWatch) : owner (ownerToWatch) {}

    void workerTurn() override { pump (1); }
    void workerStep() override {}
    void timerTick() override { pump (2); }
    void expireRetryPeriod() override {}
    bool finished() const override { return owner.succeeded > 0; }

private:
    const Owner& owner;
};

std::vector<std::filesystem::path> corpusFiles()
{
    std::vector<std::filesystem::path> files;

    for (const auto& entry : std::filesystem::directory_iterator (std::filesystem::path (QHZEL_FUZZ_CORPUS_DIR) / "engine"))
        if (entry.is_regular_file())
            files.push_back (entry.path());

    std::sort (files.begin(), files.end());
    return files;
}
} // namespace

TEST (FuzzCorpusReplay, EngineCorpusKeepsTheOraclesPromises)
{
    for (const auto& file : corpusFiles())
    {
        std::ifstream in (file, std::ios::binary);
        const std::vector<uint8_t> input ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        EXPECT_EQ (qhzel::fuzz::runEngineInput (input.data(), input.size()), "") << file.filename().string();
    }
}

// On the real threads the script's steps are stretches of time, so an attempt may still run when
// the time is up, and which answer the engine took for which command is not seen as the probe
// sees it: every success is judged without an excused command.
TEST (FuzzCorpusReplay, EngineCorpusOnRealThreads)
{
    auto& sim = Sim::instance();
    const auto files = corpusFiles();
    ASSERT_FALSE (files.empty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.filename().string());

        std::ifstream in (file, std::ios::binary);
        const std::vector<uint8_t> input ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        const auto settings = qhzel::fuzz::readSettings (input.data(), input.size());
        const auto& image = settings.image();

        sim.configure ({ .devices = zel::devicesim::SimDevice::bootloaders (settings.connect ? 1 : 0), .latencyUs = 0 });

        Owner owner;
        long writesAtEnd = -1;
        owner.onEnded = [&] (const AttemptOutcome&) { writesAtEnd = (long) sim.counts().writes; };
        owner.engine = std::make_unique<BootLoader> (owner, qhzel::fuzz::zelVendorId, qhzel::fuzz::zelProductId,
                                                     image.data(), image.size());

        ThreadedDriver driver (owner);
        qhzel::fuzz::playScript (input.data(), input.size(), driver, sim);

        // The attempt runs on as the device is left, for a while.
        const auto deadline = Clock::now() + std::chrono::milliseconds (400);

        while (owner.succeeded == 0 && Clock::now() < deadline)
            pump (5);

        owner.engine.reset();
        EXPECT_LE (owner.outcomes.size(), 1u);
        EXPECT_EQ (owner.callsAfterEnd, 0);
        EXPECT_EQ (sim.counts().openHandles, 0);
        EXPECT_EQ (qhzel::oracle::judgeSchedule (sim), "");

        if (writesAtEnd >= 0)
        {
            EXPECT_EQ ((long) sim.counts().writes, writesAtEnd) << "a frame was written after the attempt ended";
        }

        if (owner.succeeded > 0)
        {
            EXPECT_FALSE (settings.useBadImage);
            EXPECT_EQ (qhzel::oracle::judgeSuccess (image, sim), "");
        }
    }

    sim.configure();
}
