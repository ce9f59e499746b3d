#pragma once

#include "ConsoleReporter.h"
#include "DeviceTrace.h"
#include "FlashSession.h"
#include "JsonEvents.h"

#include <chrono>
#include <memory>

class ImageFile;

/**
    One device's update within a zel-flash run: its FlashSession, its own JSON lines and its share
    of the trace, and at the end its outcome, told on every channel the run has. Several can run
    at once on one message loop, each with its own engine and worker.
*/
class DeviceUpdate final
{
public:
    using Clock = std::chrono::steady_clock;

    /** What the run's devices share. */
    struct Run
    {
        int vendorId = 0, productId = 0;
        const ImageFile* image = nullptr; // nullptr: the built-in firmware
        FrameTrace* trace = nullptr;
        bool json = false; // one JSON object per line on standard output
        Clock::time_point startedAt;
    };

    struct Result
    {
        juce::String outcome; // the JSON name
        int exitCode = 1;
        double seconds = 0.0;
        juce::String reason; // the message on standard error, when it failed
        int records = 0, totalRecords = 0;
    };

    /** tag: empty when it is the run's only device; else every line and trace line names it.
        listed: the caller's listing had this path, so the engine opens it without one of its own. */
    DeviceUpdate (const Run& run, ConsoleReporter& reporter, const juce::String& path, const juce::String& shownPath,
                  const juce::String& serial, const juce::String& port, bool keepTrying, const juce::String& tag, bool listed = false);
    ~DeviceUpdate();

    void start();
    bool isRunning() const noexcept { return session->getState() == FlashSession::State::running; }

    /** As FlashSession::poll. */
    void poll (bool giveUp) { session->poll (giveUp); }

    /** As FlashSession::deviceRemoved: its node is gone. */
    void deviceRemoved() { session->deviceRemoved(); }

    /** Ends the attempt (interrupted if it still runs), tells its outcome and returns it. */
    const Result& finish();

    const juce::String& getShownPath() const noexcept { return shownPath; }
    const juce::String& getSerial() const noexcept { return serial; }

    static constexpr int exitUpdated = 0;
    static constexpr int exitFailed = 1;
    static constexpr int exitInterrupted = 130;

private:
    juce::String describeFailure() const;
    static juce::String describeDisconnection (const AttemptOutcome& outcome);

    ConsoleReporter& reporter;
    const juce::String shownPath, serial, tag;
    std::unique_ptr<JsonEvents> json;
    std::unique_ptr<DeviceTrace> trace;
    std::unique_ptr<FlashSession> session;
    Clock::time_point startedAt;
    Result result;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceUpdate)
};
