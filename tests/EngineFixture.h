#pragma once

#include "VirtualEngineTime.h"
#include "device/BootLoader.h"
#include "fuzz/DeviceOracle.h"
#include "fuzz/ImageBytes.h"
#include "fuzz/RecordingOwner.h"
#include "resources/ZelProduct.h"

#include <devicesim/SimulatedBootloader.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <vector>

/** A BootLoader against the device stand-in, driven by this thread's message loop.

    An engine made by start() runs on engine time shared with the stand-in (VirtualEngineTime):
    its worker is a real thread, but it waits only on the virtual clock, and this thread stands in
    for the 50 ms timer, ticking at every 50 ms of engine time while the worker stands still at
    that moment. The same case then runs the same way every time, its timestamps are exact, and a
    5 s retransmission takes no wall time. runUntil and pump count engine time then.
    useRealTime() before start() keeps the real clock, the engine's own timer and the real waits. */
class EngineTest : public ::testing::Test
{
protected:
    using Sim = zel::devicesim::SimulatedBootloader;
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<juce::uint8>;

    Sim& sim = Sim::instance();
    VirtualClock clock;
    VirtualEngineTime engineTime { clock };
    RecordingOwner owner;
    std::unique_ptr<BootLoader> bootLoader;
    Clock::time_point startedAt;

    void SetUp() override { sim.configure(); }

    void TearDown() override
    {
        bootLoader.reset();
        EXPECT_EQ (sim.counts().openHandles, 0) << "a device was left open";
        EXPECT_EQ (owner.callsAfterEnd, 0) << "the owner heard from an attempt after its outcome: " << owner.statuses.joinIntoString (" | ");
        sim.setClock (nullptr);
        sim.configure();
    }

    /** For the tests that prove the real clock and the real threads. */
    void useRealTime() { realTime = true; }

    /** Engine time once an engine runs on it, else the steady clock. */
    Clock::time_point now() const { return onEngineTime ? clock.now() : Clock::now(); }

    void start()
    {
        makeEngine (ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());
    }

    void start (const std::string& image)
    {
        imageText = image;
        makeEngine (imageText.data(), imageText.size());
    }

    /** Runs the message loop (on engine time, the engine) for ms. */
    void pump (int ms)
    {
        if (onEngineTime)
            runOnEngineTime ([] { return false; }, ms);
        else
            juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    /** Runs the message loop until the condition holds or the time is up. */
    bool runUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        if (onEngineTime)
            return runOnEngineTime (condition, timeoutMs);

        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;

            pump (5);
        }

        return true;
    }

    /** Starts the image and runs until the attempt ends (the longest schedule: a program command
        sent three times, 5 s apart, then given up), the engine kept after a success; then 300 ms
        more, in which nothing may follow. eachLook runs whenever the condition is looked at. */
    ::testing::AssertionResult runToOutcome (const std::string& image, const std::function<void()>& eachLook = {})
    {
        start (image);
        owner.onSucceeded = {};

        const auto ended = runUntil ([&] {
            if (eachLook)
                eachLook();

            return owner.ended();
        },
                                     30000);

        if (! ended)
            return ::testing::AssertionFailure() << "no outcome; last text: " << owner.statuses.joinIntoString (" | ");

        pump (300);
        return ::testing::AssertionSuccess();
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

        for (const auto& w : sim.log().writes)
            n += w.bytes == frame ? 1 : 0;

        return n;
    }

    int commandsOf (juce::uint8 code) const
    {
        int n = 0;

        for (const auto& c : sim.log().commands)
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
        return expected.problem.empty() && sim.log().flash() == expected.bytes;
    }

    /** "" when the attempt kept every promise, judged by what the device received and holds
        (fuzz/DeviceOracle.h), else the first one it broke. */
    std::string judgedByDevice (const std::string& image) const
    {
        qhzel::oracle::Attempt attempt;
        attempt.outcomes = (int) owner.outcomes.size();
        attempt.succeeded = owner.succeeded > 0;
        attempt.writesAtEnd = writesAtEnd;
        return qhzel::oracle::judgeAttempt (image, sim, attempt);
    }

    std::string imageText;
    juce::String devicePath; // the engine's given path; empty: the first device listed
    long writesAtEnd = -1;   // frames written when the attempt ended
    int ignoredFrames = -1;  // frames the engine had ignored when the attempt ended

private:
    void makeEngine (const void* image, size_t size)
    {
        owner.outcomes.clear(); // an owner may see several attempts, as after RETRY
        owner.onSucceeded = [this] { bootLoader.reset(); };
        owner.onEnded = [this] (const AttemptOutcome&) {
            writesAtEnd = (long) sim.counts().writes;
            ignoredFrames = bootLoader != nullptr ? bootLoader->getIgnoredFrameCount() : -1;
        };
        BootLoader::Options options;
        options.devicePath = devicePath;

        if (! realTime)
        {
            onEngineTime = true;
            sim.setClock (&clock);
            clock.setStopCheck ([] { return juce::Thread::currentThreadShouldExit(); });
            clock.setLimit (clock.now()); // the worker stands still until this thread lets it go
            options.time = &engineTime;
            owner.clock = &clock;
        }

        startedAt = now();
        bootLoader = std::make_unique<BootLoader> (owner, ZelProduct::vendorId, ZelProduct::productId, image, size, options);

        if (onEngineTime)
        {
            bootLoader->stopTimer(); // before its first tick: this thread ticks instead
            nextTick = startedAt + std::chrono::milliseconds (BootLoader::timerPeriodMs);
            endHandedOver = false;
        }
    }

    bool workerRunning() const { return bootLoader != nullptr && bootLoader->isThreadRunning(); }

    /** Until the worker stands at the clock's limit, or has ended. */
    void settleWorker() const
    {
        const auto wallDeadline = Clock::now() + std::chrono::seconds (30);

        while (workerRunning() && ! clock.isWaiterAtLimit())
        {
            if (Clock::now() > wallDeadline)
            {
                ADD_FAILURE() << "the worker neither waits on engine time nor ends";
                return;
            }

            clock.waitForWaiterAtLimit (std::chrono::microseconds (200));
        }
    }

    bool runOnEngineTime (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = clock.now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            settleWorker();

            // An attempt the worker ended reaches the owner through the message queue, at once.
            if (bootLoader != nullptr && ! workerRunning() && ! endHandedOver)
            {
                endHandedOver = true;
                juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
            }

            if (condition())
                return true;

            if (clock.now() >= deadline)
                return false;

            if (clock.now() >= nextTick)
            {
                nextTick += std::chrono::milliseconds (BootLoader::timerPeriodMs);

                if (bootLoader != nullptr)
                    bootLoader->timerCallback(); // may destroy the engine, through the owner

                continue;
            }

            const auto until = std::min (nextTick, deadline);

            if (workerRunning())
                clock.setLimit (until);
            else
                clock.advanceTo (until);
        }
    }

    bool realTime = false;
    bool onEngineTime = false;
    Clock::time_point nextTick;
    bool endHandedOver = false;
};
