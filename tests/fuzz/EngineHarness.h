#pragma once

// One engine fuzzer input, run synchronously: a fresh BootLoader against the device stand-in,
// its steps taken by BootLoaderProbe on this thread as the script says (EngineScript.h).
// Shared by the fuzz target and the regression tests.
//
// Success, that is the owner's updateSucceeded, must mean: the good image was chosen, the
// stand-in's flash holds exactly that image, and every program command the image makes was
// written after the last erase and followed by a Program answer before the next program command.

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
    void showStatusText (const juce::String&) override {}
    void setProgress (double) override {}
    void updateSucceeded() override { ++succeeded; }
    void updateFailed() override { ++failed; }

    int succeeded = 0;
    int failed = 0;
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
            {
                const auto sent = probe.lastCommand();

                if (const auto code = probe.receiveStep())
                {
                    if (*code == BootLoader::Program)
                        programAnswersAt.push_back (sim.commands().size());

                    if (*code >= BootLoader::CheckDevice && *code <= BootLoader::Program && *code != sent)
                        actedOnAnswerToUnsentCommand = true;
                }

                break;
            }
            case 1:  probe.takePostedCommandUnlessOneIsBuilt(); break;
            default: probe.transmitStep(); break;
        }

        nextStep = (nextStep + 1) % 3;
    }

    void timerTick() override
    {
        probe.timerTick();
        successesSeen = std::max (successesSeen, owner.succeeded);
    }

    void expireRetryPeriod() override { probe.expireRetryPeriod(); }
    bool finished() const override { return owner.succeeded > 0; }

    /** For each Program answer the engine handled: how many commands the stand-in had then. */
    std::vector<size_t> programAnswersAt;

    /** The engine acted on a CheckDevice, Erase or Program answer while its last command had
        another code: the known finding below. */
    bool actedOnAnswerToUnsentCommand = false;

    int successesSeen = 0;

private:
    BootLoaderProbe& probe;
    CountingOwner& owner;
    Sim& sim;
    int nextStep = 0;
};

// Command i (1-based in the stand-in's log) was answered when a Program answer was handled
// after it was written and before the next program command was.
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

// Known finding F3, still open (docs/RELIABILITY.md): until programming is complete the engine
// acts on any CheckDevice, Erase or Program answer, whatever it sent last, so a stale or
// unsolicited one restarts the erase or the programming, and a command the timer posts meanwhile
// can replace one that was built but not sent, whose records are then skipped. Success is not
// judged for input where the engine acted on such an answer, unless strict.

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
        std::fprintf (stderr, "Program answer handled after command %zu\n", at);
}

/** "" when the success holds up, else what does not. */
inline std::string judgeSuccess (const ScriptSettings& settings, const Sim& sim, const std::vector<size_t>& answersAt)
{
    if (settings.useBadImage)
        return "success with an image that has a bad line";

    const auto& image = settings.image();

    if (std::getenv ("QHZEL_FUZZ_TRACE") != nullptr)
        printCommands (sim, answersAt);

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

// The engine is made for ids that no device has, so its own worker finds nothing and ends (or,
// in the fuzz target, is never started); connect() then opens the device as the worker would.
constexpr int absentVendorId = 0xfffe;
constexpr int absentProductId = 0xfffd;

/** Runs one input on a fresh engine. Returns "" or the broken promise. aroundConstruction is
    called with true before the engine is made and false after. */
inline std::string runEngineInput (const uint8_t* data, size_t size, bool strict,
                                   const std::function<void (bool)>& aroundConstruction = {})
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

    // Then the device as it is left answers on, until the attempt ends or stalls.
    for (int i = 0; i < 40 && ! driver.finished(); ++i)
    {
        driver.workerTurn();

        if (i % 2 == 1)
            driver.timerTick();
    }

    std::string problem;

    if (driver.successesSeen > 1)
        problem = "success reported twice";
    else if (owner.succeeded > 0 && owner.failed == 0 && (strict || ! driver.actedOnAnswerToUnsentCommand))
        problem = judgeSuccess (settings, sim, driver.programAnswersAt);

    probe.disconnect();
    return problem;
}

} // namespace qhzel::fuzz
