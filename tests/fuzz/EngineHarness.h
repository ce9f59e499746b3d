#pragma once

// One engine fuzzer input, run synchronously: a fresh BootLoader against the device stand-in,
// its steps taken by BootLoaderProbe on this thread as the script says (EngineScript.h).
// Shared by the fuzz target and the regression tests.
//
// Every input is judged by the one oracle of DeviceOracle.h, by what the stand-in received:
// success means the device received every record of the image in order after its last erase,
// then the finish; every script ends in one outcome, reached within the retry schedule once the
// device is left to answer; nothing is written once the attempt has ended, and nothing reaches
// the owner after the outcome.

#include "BootLoaderProbe.h"
#include "DeviceOracle.h"
#include "EngineScript.h"
#include "RecordingOwner.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qhzel::fuzz
{

using Sim = zel::devicesim::SimulatedBootloader;

class ProbeDriver final : public EngineDriver
{
public:
    ProbeDriver (BootLoaderProbe& probeToUse, RecordingOwner& ownerToWatch, Sim& simToWatch)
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
                if (const auto code = probe.receiveStep())
                    noteAnswerTaken (*code);
                break;

            default:
            {
                const auto writesBefore = sim.writeCount();
                const auto commandsBefore = sim.commandCount();
                probe.transmitStep();

                if (sim.writeCount() > writesBefore && probe.isFirstTransmission())
                {
                    inFlight = probe.commandInFlight();
                    inFlightFrom = commandsBefore;
                    inFlightReadsFrom = sim.readCount();
                }
                break;
            }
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
    bool finished() const override { return owner.ended(); }

    /** Program commands the engine took as answered while the device had never received them. */
    std::vector<oracle::Bytes> counterfeitPrograms;
    bool counterfeitErase = false;

    /** Frames written when the engine first stood in a terminal phase; -1 before. */
    long writesAtEnd = -1;

private:
    void noteTerminal()
    {
        if (writesAtEnd < 0 && isTerminal (probe.phase()))
            writesAtEnd = (long) sim.writeCount();
    }

    // Ground truth from the stand-in's logs: was the command in flight received since it was first
    // written? If not, the engine's answer was none of the device's for it. That is excused only
    // when a whole good frame of that code came over the wire meanwhile, one not already counted
    // for another such answer: something no engine could tell from the answer. Without one, the
    // engine took for an answer something that was no frame at all, and nothing is excused.
    void noteAnswerTaken (juce::uint8 code)
    {
        if (inFlight.empty() || inFlight.front() != code)
            return;

        const auto commands = sim.commands();
        const oracle::Bytes payload (inFlight.begin() + 1, inFlight.end());

        for (auto i = inFlightFrom; i < commands.size(); ++i)
            if (commands[i].code == code && oracle::isSameCommand (commands[i].payload, payload))
                return;

        wire.take (sim);
        const auto& frames = wire.frames();
        bool frameArrived = false;

        for (; framesUsed < frames.size() && ! frameArrived; ++framesUsed)
            frameArrived = frames[framesUsed].read >= inFlightReadsFrom && frames[framesUsed].code == code;

        if (! frameArrived)
            return;

        if (code == BootLoader::Program)
            counterfeitPrograms.push_back (payload);
        else if (code == BootLoader::Erase)
            counterfeitErase = true;
    }

    BootLoaderProbe& probe;
    RecordingOwner& owner;
    Sim& sim;
    int nextStep = 0;
    oracle::Bytes inFlight; // code and payload of the command in flight
    size_t inFlightFrom = 0;
    size_t inFlightReadsFrom = 0;
    oracle::WireFrames wire;
    size_t framesUsed = 0; // wire frames already counted for an excused answer
};

inline void printCommands (const Sim& sim)
{
    for (const auto& command : sim.commands())
    {
        std::fprintf (stderr, "command %d: code %d,", command.index, command.code);

        for (const auto b : command.payload)
            std::fprintf (stderr, " %02x", b);

        std::fprintf (stderr, "\n");
    }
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
    RecordingOwner owner;

    if (aroundConstruction)
        aroundConstruction (true);

    ProbeEngineTime time;
    BootLoader::Options options;
    options.time = &time;
    BootLoader engine (owner, absentVendorId, absentProductId, image.data(), image.size(), options);

    if (aroundConstruction)
        aroundConstruction (false);

    BootLoaderProbe probe (engine, time);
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
        printCommands (sim);

    oracle::Attempt attempt;
    attempt.outcomes = (int) owner.outcomes.size();
    attempt.succeeded = owner.succeeded > 0;
    attempt.writesAtEnd = driver.writesAtEnd;
    attempt.validImage = ! settings.useBadImage;

    auto problem = oracle::judgeAttempt (image, sim, attempt, driver.counterfeitPrograms, driver.counterfeitErase);

    if (problem.empty() && owner.callsAfterEnd > 0)
        problem = "the owner heard from the attempt after its outcome";

    probe.disconnect();
    return problem;
}

} // namespace qhzel::fuzz
