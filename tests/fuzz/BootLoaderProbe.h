#pragma once

#include "device/BootLoader.h"

#include <limits>
#include <optional>
#include <thread>

/**
    Runs a BootLoader's steps on the calling thread, in place of its worker thread and timer,
    so a fuzzer can take millions of them. The BootLoader's own worker must have found no device
    (or never started), so that only this thread touches the engine.
*/
class BootLoaderProbe final
{
public:
    explicit BootLoaderProbe (BootLoader& engineToDrive) : engine (engineToDrive) {}

    /** Stops the engine's timer, so that only timerTick runs its callback. */
    void stopTimer() { engine.stopTimer(); }

    /** Waits (without the 2 ms naps of waitForThreadToExit) for the engine's worker, which found
        no device and ended. */
    void waitForWorker() const
    {
        while (engine.isThreadRunning())
            std::this_thread::yield();
    }

    /** What the worker does once it finds the device. */
    bool connect (int vendorId, int productId)
    {
        if (! engine.port->open ((juce::uint16) vendorId, (juce::uint16) productId))
            return false;

        engine.setStatus ("Device connected");
        engine.connected = true;
        return true;
    }

    /** What the worker does when it ends. */
    void disconnect()
    {
        engine.port->close();
        engine.connected = false;
    }

    void timerTick() { engine.timerCallback(); }
    /** The middle of the worker's loop, as BootLoader::run() has it: a command the handler built
        goes out before one the timer posted may replace it. Keep in step with run(). */
    void takePostedCommandUnlessOneIsBuilt()
    {
        if (! (engine.txState == BootLoader::Idle && engine.retriesLeft > 0))
            engine.takePostedCommand();
    }
    void transmitStep() { engine.transmitStep(); }

    /** receiveStep; the code of the answer it acted on, if any. Acting on an answer always sets
        txState to Idle, so a value it never has tells; it is put back when untouched. */
    std::optional<juce::uint8> receiveStep()
    {
        constexpr int untouched = -1;
        const auto before = engine.txState;
        engine.txState = untouched;
        engine.receiveStep();

        if (engine.txState == untouched)
        {
            engine.txState = before;
            return std::nullopt;
        }

        return engine.codec.rxBuffer[0];
    }

    /** The code of the command built last (sent, or about to be). */
    juce::uint8 lastCommand() const { return engine.lastCommand; }

    /** The next transmitStep finds the retransmission period over. */
    void expireRetryPeriod() { engine.nextSendTimeMs = std::numeric_limits<juce::int64>::min(); }

private:
    BootLoader& engine;
};
