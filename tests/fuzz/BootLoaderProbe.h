#pragma once

#include "device/BootLoader.h"

#include <limits>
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
    void takePostedCommand() { engine.takePostedCommand(); }
    void transmitStep() { engine.transmitStep(); }

    /** receiveStep; true when it handled a Program answer. Every handled Program answer stores
        the progress, so a value no answer can produce tells; it is put back when untouched. */
    bool receiveStep()
    {
        constexpr double untouched = -2.0;
        const auto before = engine.progress.load();
        engine.progress = untouched;
        engine.receiveStep();

        if (engine.progress.load() == untouched)
        {
            engine.progress = before;
            return false;
        }

        return true;
    }

    /** Programming was found complete: Finish is due or sent, and success is next. */
    bool programmingDeclaredDone() const { return engine.programmingDone.load() || engine.finishSent; }

    /** The next transmitStep finds the retransmission period over. */
    void expireRetryPeriod() { engine.nextSendTimeMs = std::numeric_limits<juce::int64>::min(); }

private:
    BootLoader& engine;
};
