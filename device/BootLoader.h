#pragma once

#include "BootLoaderOwner.h"
#include "EngineTime.h"
#include "FrameCodec.h"
#include "FrameTraceListener.h"
#include "HidPort.h"
#include "firmware/HexImageReader.h"

#include <juce_events/juce_events.h>

#include <atomic>

/**
    One firmware update attempt: finds the bootloader on USB, checks it, erases it, programs the
    image two records per command and sends the finish command.

    The worker thread alone talks to the device, runs the response handler, owns the attempt's
    phase and the transmit state: it sends the check as soon as the device is open and the finish
    as soon as the last record is answered, and waits for each answer in a read that returns as
    soon as it arrives. The 50 ms timer on the message thread counts down the search and hands
    status texts, progress and the phase to the owner; the end of the attempt reaches the owner
    at once, through the message queue.

    A frame counts as an answer only while a command is in flight and only when its code is that
    command's code; every other frame is ignored and counted. Every attempt ends in an outcome
    within its schedule, and after it nothing is written to the device or shown to the owner.
*/
class BootLoader final : public juce::Timer,
                         public juce::Thread,
                         private juce::AsyncUpdater
{
public:
    enum BootCommand : juce::uint8
    {
        CheckDevice = 1,
        Erase = 2,
        Program = 3,
        Verify = 4,
        Finish = 5
    };

    enum class TxState
    {
        Idle,
        AwaitingResponse
    };

    /** Which device to open and who sees the frames; the defaults are the window's. */
    struct Options
    {
        juce::String devicePath;                  // empty: the first device with the ids
        FrameTraceListener* frameTrace = nullptr; // must outlive the BootLoader
        EngineTime* time = nullptr;               // must outlive the BootLoader; nullptr: the real clock
    };

    /** Starts the attempt at once. The image's bytes must stay valid while the engine lives. */
    BootLoader (BootLoaderOwner& owner, int vendorId, int productId, const void* imageData, size_t imageSize);
    BootLoader (BootLoaderOwner& owner, int vendorId, int productId, const void* imageData, size_t imageSize, const Options& options);
    ~BootLoader() override;

    void timerCallback() override;
    void run() override;

    /** Where the worker stands now, and the records the device has answered for and the image's
        total, as the worker counts them (the owner hears of them at the next hand-over). */
    AttemptPhase getPhase() const noexcept { return phase.load (std::memory_order_acquire); }
    int getRecordsWritten() const noexcept { return (int) (progress.load() >> 32); }
    int getTotalRecords() const noexcept { return (int) (progress.load() & 0xffffffff); }

    /** Valid frames that were no answer to the command in flight. For diagnostics only. */
    int getIgnoredFrameCount() const noexcept { return ignoredFrames.load(); }

    static constexpr int timerPeriodMs = 50;
    static constexpr int connectTicks = 40; // the search: this many periods of engine time

    /** The longest a read waits for a report: how soon the worker sees a stop request. */
    static constexpr int maxReadWaitMs = 10;

private:
    struct PendingEvent;

    void handleAsyncUpdate() override;
    void handOver();
    bool sendCommand (juce::uint8 code, juce::uint16 transmissions, juce::uint16 periodMs);
    void setStatus (const juce::String& text);
    void setPhase (AttemptPhase newPhase);
    void pushEvent (PendingEvent* event);
    void showPendingEvents();
    void handleResponse();
    bool receiveStep (int waitMs = 0); // true when a report was read
    void dropStaleReports();
    int receiveWaitMs() const;
    void transmitStep();
    bool writeFrame();
    void endUnanswered();
    void publishProgress();
    bool buildProgramBody (int& bodyLength);
    void takeResendFrame();
    void endAttempt (AttemptPhase terminalPhase, const AttemptOutcome& outcome);
    bool takeConnection();
    void endBusy();
    void startChecking();
    juce::int64 currentTimeMs() const; // engine time

    // Worker thread only.
    FrameCodec codec;
    juce::uint8 lastCommand = 0;
    juce::uint16 retryCount = 0;
    juce::uint16 retriesLeft = 0;
    juce::uint16 retryPeriodMs = 0;
    juce::int64 nextSendTimeMs = 0;
    TxState txState = TxState::Idle;
    bool rewindImage = true;
    HexImageReader image;

    // A program command that writes data and then sets an address would, carried out a second
    // time, write that data again under the new address. Such a command is sent again with the
    // address record that was in effect before it in front, which makes it safe to repeat.
    static constexpr int addressRecordLength = 7;
    juce::uint8 addressInEffect[addressRecordLength] {}; // as sent; the device's own after an erase
    juce::uint8 resendBody[FrameCodec::maxFrameLength] {};
    int resendBodyLength = 0; // 0: a command is sent again as it is
    std::unique_ptr<HidPort> port;

    BootLoaderOwner& owner;

    // Handed between the threads. The worker alone moves the phase, except that the timer ends a
    // search that found nothing in time; the outcome is written before a terminal phase is stored.
    std::atomic<AttemptPhase> phase { AttemptPhase::searching };
    AttemptOutcome outcome;
    struct PendingEvent
    {
        juce::String text; // a status text, or empty for a move to phase
        AttemptPhase phase = AttemptPhase::searching;
        PendingEvent* next = nullptr;
    };

    // Texts and phases not yet shown, newest first; taking the whole list is the hand-over. Each
    // reaches the owner, in order: the worker may pass several between two hand-overs.
    std::atomic<PendingEvent*> pendingEvents { nullptr };
    std::atomic<juce::uint64> progress { 0 }; // records written << 32 | total records
    std::atomic<int> ignoredFrames { 0 };
    std::atomic<bool> openRefused { false }; // the device was found but could not be opened

    const int vendorId;
    const int productId;
    const Options options;
    EngineTime& time; // both threads read it
    const juce::int64 searchEndsAtMs;

    // Message thread only.
    bool searching = true;
    bool outcomeReported = false;
    juce::uint64 progressShown = 0;

    friend class BootLoaderProbe; // tests/fuzz: runs the steps synchronously on one thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootLoader)
};
