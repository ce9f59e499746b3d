#pragma once

#include "BootLoaderOwner.h"
#include "FrameCodec.h"
#include "HidPort.h"
#include "firmware/HexImageReader.h"

#include <juce_events/juce_events.h>

#include <atomic>

/**
    One firmware update attempt: finds the bootloader on USB, checks it, erases it, programs the
    image two records per command and sends the finish command.

    The worker thread alone talks to the device and runs the response handler. The 50 ms timer on
    the message thread starts the conversation, hands status texts and progress to the owner and
    reports the end of the attempt. Commands that the timer sends are posted to the worker, so
    the transmit state belongs to the worker alone.
*/
class BootLoader final : public juce::Timer,
                         public juce::Thread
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

    enum TxState
    {
        Idle = 0,
        AwaitingResponse = 1
    };

    /** Starts the attempt at once. The image defaults to the embedded firmware. */
    BootLoader (BootLoaderOwner& owner, int vendorId, int productId);
    BootLoader (BootLoaderOwner& owner, int vendorId, int productId, const void* imageData, size_t imageSize);
    ~BootLoader() override;

    void timerCallback() override;
    void run() override;

    static constexpr int timerPeriodMs = 50;
    static constexpr int connectTicks = 40;

private:
    bool sendCommand (juce::uint8 code, juce::uint16 transmissions, juce::uint16 periodMs);
    void postCommand (juce::uint8 code, juce::uint16 transmissions, juce::uint16 periodMs);
    void takePostedCommand();
    void setStatus (const juce::String& text);
    void handleResponse();
    void receiveStep();
    void transmitStep();
    static juce::int64 currentTimeMs() noexcept;

    // Worker thread only.
    FrameCodec codec;
    juce::uint8 lastCommand = 0;
    juce::uint16 retryCount = 0;
    juce::uint16 retriesLeft = 0;
    juce::uint16 retryPeriodMs = 0;
    juce::int64 nextSendTimeMs = 0;
    int txState = Idle;
    bool noResponse = false;
    bool rewindImage = true;
    bool imageInvalid = false;
    bool programmingComplete = false;
    bool commandWritten = false;
    HexImageReader image;
    std::unique_ptr<HidPort> port;

    BootLoaderOwner& owner;

    // Handed between the threads.
    std::atomic<juce::String*> status { nullptr }; // a text not yet shown; the exchange is the hand-over
    std::atomic<bool> connected { false };
    std::atomic<bool> failed { false };
    std::atomic<bool> programmingDone { false };
    std::atomic<double> progress { -1.0 };
    std::atomic<juce::uint64> postedCommand { 0 };

    const int vendorId;
    const int productId;

    // Message thread only.
    int connectCountdown = connectTicks;
    bool finishSent = false;
    double progressShown = -1.0;

    friend class BootLoaderProbe; // tests/fuzz: runs the steps synchronously on one thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootLoader)
};
