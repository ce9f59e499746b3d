#pragma once

#include "device/BootLoader.h"
#include "fuzz/ImageBytes.h"
#include "resources/ZelProduct.h"

#include <devicesim/SimulatedBootloader.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

/** Records what a BootLoader hands its owner; every call arrives on the message thread.
    succeeded and failed count as the window's two reports do: an unanswered command is neither. */
struct RecordingOwner final : public BootLoaderOwner
{
    using Clock = std::chrono::steady_clock;

    void showStatusText (const juce::String& text) override
    {
        EXPECT_TRUE (outcomes.empty()) << "text after the outcome: " << text;
        statuses.add (text);
    }

    void phaseChanged (AttemptPhase phase) override { phases.push_back (phase); }

    void progressChanged (int written, int total) override
    {
        EXPECT_TRUE (outcomes.empty()) << "progress after the outcome";
        progressValues.push_back ((double) written / (double) total);
        totalRecords = total;
    }

    void attemptEnded (const AttemptOutcome& outcome) override
    {
        outcomes.push_back (outcome);
        endedAt = Clock::now();

        if (outcome.succeeded())
        {
            ++succeeded;
            succeededAt = endedAt;

            if (onSucceeded)
                onSucceeded();
        }
        else if (outcome.kind != AttemptOutcome::Kind::commandUnanswered)
        {
            ++failed;
            failedAt = endedAt;
        }
    }

    bool ended() const { return ! outcomes.empty(); }
    AttemptOutcome::Kind lastOutcome() const { return outcomes.back().kind; }

    juce::StringArray statuses;
    std::vector<double> progressValues;
    std::vector<AttemptPhase> phases;
    std::vector<AttemptOutcome> outcomes;
    int totalRecords = 0;
    int succeeded = 0;
    int failed = 0;
    Clock::time_point succeededAt, failedAt, endedAt;
    std::function<void()> onSucceeded;
};

/** A BootLoader against the device stand-in, driven by this thread's message loop. */
class EngineTest : public ::testing::Test
{
protected:
    using Sim = zel::devicesim::SimulatedBootloader;
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<juce::uint8>;

    Sim& sim = Sim::instance();
    RecordingOwner owner;
    std::unique_ptr<BootLoader> bootLoader;
    Clock::time_point startedAt;

    void SetUp() override { sim.reset(); }

    void TearDown() override
    {
        bootLoader.reset();
        EXPECT_EQ (sim.openHandleCount(), 0) << "a device was left open";
        sim.reset();
    }

    void start()
    {
        owner.outcomes.clear(); // an owner may see several attempts, as after RETRY
        owner.onSucceeded = [this] { bootLoader.reset(); };
        startedAt = Clock::now();
        bootLoader = std::make_unique<BootLoader> (owner, ZelProduct::vendorId, ZelProduct::productId,
                                                   ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());
    }

    void start (const std::string& image)
    {
        imageText = image;
        owner.outcomes.clear();
        owner.onSucceeded = [this] { bootLoader.reset(); };
        startedAt = Clock::now();
        bootLoader = std::make_unique<BootLoader> (owner, ZelProduct::vendorId, ZelProduct::productId, imageText.data(), imageText.size());
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Runs the message loop until the condition holds or the time is up. */
    bool runUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;

            pump (5);
        }

        return true;
    }

    static double msBetween (Clock::time_point a, Clock::time_point b)
    {
        return std::chrono::duration<double, std::milli> (b - a).count();
    }

    static Bytes frameFor (juce::uint8 code)
    {
        FrameCodec codec;
        codec.commandBody[0] = code;
        codec.encodeFrame (1);
        return { codec.txBuffer, codec.txBuffer + codec.txLength };
    }

    int writesOf (juce::uint8 code) const
    {
        const auto frame = frameFor (code);
        int n = 0;

        for (const auto& w : sim.writes())
            n += w.bytes == frame ? 1 : 0;

        return n;
    }

    int commandsOf (juce::uint8 code) const
    {
        int n = 0;

        for (const auto& c : sim.commands())
            n += c.code == code ? 1 : 0;

        return n;
    }

    static std::string embeddedImage()
    {
        return { ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize() };
    }

    /** By the tests' own reading of the file, not the stand-in's or the engine's. */
    bool flashHoldsImage (const std::string& image) const
    {
        const auto expected = qhzel::oracle::readImageBytes (image);
        return expected.problem.empty() && sim.flash() == expected.bytes;
    }

    std::string imageText;
};
