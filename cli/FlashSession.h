#pragma once

#include "ConsoleReporter.h"
#include "DeviceTrace.h"
#include "JsonEvents.h"
#include "device/BootLoader.h"

#include <chrono>
#include <memory>

/**
    Runs the window's update attempt for a terminal: one BootLoader on one device (or the first
    found), its reports printed, traced and given as JSON as asked. With keepTrying, attempts
    that never reach the device are started again (each after the previous one is destroyed, as
    RETRY does) until the device answers.
*/
class FlashSession final : public BootLoaderOwner
{
public:
    enum class State
    {
        running,
        succeeded,
        failed,     // the device answered, then the attempt failed
        unanswered, // a command went unanswered after all its transmissions
        noDevice,   // no attempt reached the device
        noAccess,   // the device is listed but could not be opened
        busy        // another updater is writing to the device; nothing was written
    };

    struct Settings
    {
        int vendorId = 0, productId = 0;
        bool keepTrying = false;
        juce::String devicePath;         // empty: the first device found
        bool listedByCaller = false;     // the caller's listing had devicePath: no listing here
        const void* imageData = nullptr; // nullptr: the embedded image
        size_t imageSize = 0;
        DeviceTrace* trace = nullptr; // optional, must outlive the session
        JsonEvents* json = nullptr;   // optional, must outlive the session
    };

    FlashSession (ConsoleReporter& reporter, const Settings& settings);
    ~FlashSession() override;

    void start();

    /** Call from the message loop, never from inside a BootLoader callback. Once giveUp is set,
        no new attempt is started, and one that has not reached the device is ended. */
    void poll (bool giveUp);

    /** Destroys the running attempt: its worker closes the device and shuts hidapi down. */
    void stop();

    /** The device's node was removed: an attempt that has it open ends at once, disconnected
        with the records written by then, instead of waiting out its command's schedule. One
        still searching goes on, and one that has ended keeps its outcome. */
    void deviceRemoved();

    State getState() const noexcept { return state; }
    const juce::String& getLastStatus() const noexcept { return lastStatus; }
    const AttemptOutcome& getOutcome() const noexcept { return outcome; }
    const juce::String& getUnopenablePath() const noexcept { return unopenablePath; }
    bool hasShownAccessHint() const noexcept { return accessHintShown; }

    /** Names the likely cause when the device is listed but cannot be opened. */
    static juce::String describeNoAccess (const juce::String& path);

    /** The last progress the engine reported. */
    int getRecordsWritten() const noexcept { return recordsWritten; }
    int getTotalRecords() const noexcept { return totalRecords; }

    void showStatusText (const juce::String& text) override;
    void phaseChanged (AttemptPhase phase) override;
    void progressChanged (int recordsWritten, int totalRecords) override;
    void attemptEnded (const AttemptOutcome& outcome) override;

private:
    using Clock = std::chrono::steady_clock;

    void startAttempt();
    void endUnansweredAttempt (bool giveUp);
    void endDisconnected();
    void endSucceeded();

    /** Whether the device is listed now; one listing, unless the caller's listing says so. */
    bool isListed (juce::String& firstPath) const;

    ConsoleReporter& reporter;
    const Settings settings;

    std::unique_ptr<BootLoader> bootLoader;
    State state = State::running;
    bool reachedDevice = false;
    bool noDeviceFailure = false;
    AttemptOutcome outcome;
    bool listedAtStart = false;
    bool accessHintShown = false;
    juce::String lastStatus;
    juce::String unopenablePath;
    int recordsWritten = 0, totalRecords = 0;
    Clock::time_point attemptStartedAt;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlashSession)
};
