#pragma once

// One engine fuzzer input, run synchronously: a fresh BootLoader against the device stand-in,
// its steps taken by BootLoaderProbe on this thread as the script says (EngineScript.h).
// Shared by the fuzz target and the regression tests.
//
// Every input is judged by one oracle:
// - success means the stand-in's flash holds exactly the image, and every program command the
//   image makes was written after the last erase and answered before the next one was written;
// - every script ends in one outcome, reached within the retry schedule once the device is left
//   to answer, and no command is transmitted more often than its schedule allows;
// - nothing is written to the device once the attempt has ended, and nothing reaches the owner
//   after the outcome.

#include "BootLoaderProbe.h"
#include "EngineScript.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qhzel::fuzz
{

using Sim = zel::devicesim::SimulatedBootloader;

struct CountingOwner final : public BootLoaderOwner
{
    void showStatusText (const juce::String&) override { callsAfterEnd += ended; }
    void phaseChanged (AttemptPhase) override { callsAfterEnd += ended; }
    void progressChanged (int, int) override { callsAfterEnd += ended; }

    void attemptEnded (const AttemptOutcome& endedWith) override
    {
        callsAfterEnd += ended;
        ++ended;
        outcome = endedWith;
    }

    bool succeeded() const { return ended > 0 && outcome.succeeded(); }

    int ended = 0;
    int callsAfterEnd = 0;
    AttemptOutcome outcome;
};

class ProbeDriver final : public EngineDriver
{
public:
    ProbeDriver (BootLoaderProbe& probeToUse, CountingOwner& ownerToWatch, Sim& simToWatch)
        : probe (probeToUse), owner (ownerToWatch), sim (simToWatch)
    {
    }

    void workerTurn() override
    {
        do
            workerStep();
        while (nextStep != 0);
    }

    void workerStep() override
    {
        switch (nextStep)
        {
            case 0:
                if (const auto code = probe.receiveStep(); code == BootLoader::Program)
                    programAnswersAt.push_back (sim.commands().size());
                break;

            default: probe.transmitStep(); break;
        }

        nextStep = (nextStep + 1) % 2;
        noteTerminal();
    }

    void timerTick() override
    {
        probe.timerTick();
        noteTerminal();
    }

    void expireRetryPeriod() override { probe.expireRetryPeriod(); }
    bool finished() const override { return owner.ended > 0; }

    /** For each Program answer the engine took: how many commands the stand-in had then. */
    std::vector<size_t> programAnswersAt;

    /** Frames written when the engine first stood in a terminal phase; -1 before. */
    long writesAtEnd = -1;

private:
    void noteTerminal()
    {
        if (writesAtEnd < 0 && isTerminal (probe.phase()))
            writesAtEnd = (long) sim.writes().size();
    }

    BootLoaderProbe& probe;
    CountingOwner& owner;
    Sim& sim;
    int nextStep = 0;
};

// Command i (1-based in the stand-in's log) was answered when a Program answer was taken after it
// was written and before the next program command was.
inline bool answered (const std::vector<Sim::Command>& commands, size_t i, const std::vector<size_t>& answersAt)
{
    auto nextProgram = commands.size() + 1;

    for (auto j = i + 1; j <= commands.size(); ++j)
    {
        if (commands[j - 1].code == Sim::codeProgram)
        {
            nextProgram = j;
            break;
        }
    }

    for (const auto at : answersAt)
        if (at >= i && at < nextProgram)
            return true;

    return false;
}

inline void printCommands (const Sim& sim, const std::vector<size_t>& answersAt)
{
    for (const auto& command : sim.commands())
    {
        std::fprintf (stderr, "command %d: code %d,", command.index, command.code);

        for (const auto b : command.payload)
            std::fprintf (stderr, " %02x", b);

        std::fprintf (stderr, "\n");
    }

    for (const auto at : answersAt)
        std::fprintf (stderr, "Program answer taken after command %zu\n", at);
}

/** "" when the success holds up, else what does not. */
inline std::string judgeSuccess (const ScriptSettings& settings, const Sim& sim, const std::vector<size_t>& answersAt)
{
    if (settings.useBadImage)
        return "success with an image that has a bad line";

    const auto& image = settings.image();

    if (sim.flash() != Sim::parseIntelHex (image.data(), image.size()))
        return "success, but the flash does not hold the image";

    if (! sim.recordErrors().empty())
        return "success, but the device rejected a record: " + sim.recordErrors().front().text;

    const auto commands = sim.commands();
    size_t lastErase = 0;

    for (size_t i = 1; i <= commands.size(); ++i)
        if (commands[i - 1].code == Sim::codeErase)
            lastErase = i;

    if (lastErase == 0)
        return "success without an erase";

    static const auto payloads = programPayloads (goodImage);

    for (size_t k = 0; k < payloads.size(); ++k)
    {
        bool found = false;

        for (auto i = lastErase + 1; i <= commands.size() && ! found; ++i)
        {
            const auto& command = commands[i - 1];
            found = command.code == Sim::codeProgram && command.payload == payloads[k] && answered (commands, i, answersAt);
        }

        if (! found)
            return "success, but program command " + std::to_string (k + 1) + " was not written and answered after the last erase";
    }

    return {};
}

/** "" when no frame went out more often in a row than its command's schedule allows. */
inline std::string judgeSchedule (const Sim& sim)
{
    const auto writes = sim.writes();
    size_t run = 0;

    for (size_t i = 0; i < writes.size(); ++i)
    {
        run = (i > 0 && writes[i].bytes == writes[i - 1].bytes) ? run + 1 : 1;
        // Report id, FrameStart, then the code, escaped when it is CheckDevice's 0x01.
        const auto& bytes = writes[i].bytes;
        const auto code = bytes.size() > 3 ? bytes[bytes[2] == 0x10 ? 3 : 2] : 0;
        const size_t allowed = code == Sim::codeCheckDevice ? 30 : code == Sim::codeFinish ? 1 : 3;

        if (run > allowed)
            return "frame " + std::to_string (i + 1) + " written " + std::to_string (run) + " times in a row";
    }

    return {};
}

// The engine is made for ids that no device has, so its own worker finds nothing and ends (or,
// in the fuzz target, is never started); connect() then opens the device as the worker would.
constexpr int absentVendorId = 0xfffe;
constexpr int absentProductId = 0xfffd;

// Once the script is played the device answers on as it is left: a turn of the worker, the
// retransmission period over, and a timer tick, until the attempt ends. The longest schedule
// (40 ticks of search, then 30 check-device transmissions) fits well within this.
constexpr int drainRounds = 400;

/** Runs one input on a fresh engine. Returns "" or the broken promise. aroundConstruction is
    called with true before the engine is made and false after. */
inline std::string runEngineInput (const uint8_t* data, size_t size, const std::function<void (bool)>& aroundConstruction = {})
{
    auto& sim = Sim::instance();
    sim.reset();
    sim.setLatency (0);

    const auto settings = readSettings (data, size);
    const auto& image = settings.image();
    CountingOwner owner;

    if (aroundConstruction)
        aroundConstruction (true);

    BootLoader engine (owner, absentVendorId, absentProductId, image.data(), image.size());

    if (aroundConstruction)
        aroundConstruction (false);

    BootLoaderProbe probe (engine);
    probe.stopTimer();
    probe.waitForWorker();

    if (settings.connect && ! probe.connect (zelVendorId, zelProductId))
        return "the device could not be opened";

    ProbeDriver driver (probe, owner, sim);
    playScript (data, size, driver, sim);

    for (int i = 0; i < drainRounds && ! driver.finished(); ++i)
    {
        driver.workerTurn();
        driver.expireRetryPeriod();
        driver.timerTick();
    }

    // The ended attempt stays inert whatever still arrives.
    for (int i = 0; i < 4; ++i)
    {
        sim.injectInputReport (zel::devicesim::SimFrameCodec::encode (BootLoader::Program, {}));
        driver.workerTurn();
        driver.expireRetryPeriod();
        driver.timerTick();
    }

    if (std::getenv ("QHZEL_FUZZ_TRACE") != nullptr)
        printCommands (sim, driver.programAnswersAt);

    std::string problem;

    if (owner.ended == 0)
        problem = "the attempt never ended";
    else if (owner.ended > 1 || owner.callsAfterEnd > 0)
        problem = "the owner heard from the attempt after its outcome";
    else if (driver.writesAtEnd >= 0 && (long) sim.writes().size() > driver.writesAtEnd)
        problem = "a frame was written after the attempt ended";
    else if (owner.succeeded())
        problem = judgeSuccess (settings, sim, driver.programAnswersAt);

    if (problem.empty())
        problem = judgeSchedule (sim);

    probe.disconnect();
    return problem;
}

} // namespace qhzel::fuzz
