#pragma once

#include "device/BootLoader.h"
#include "device/EngineTime.h"

#include <hidapi.h>

#include <atomic>

#include <limits>
#include <optional>
#include <thread>
#include <vector>

/** Engine time for a probed engine: it moves only with the probe's timer ticks, and a read never
    waits, since the probing thread is the worker. */
class ProbeEngineTime final : public EngineTime
{
public:
    ProbeEngineTime() = default;

    juce::int64 nowMs() override { return now.load(); }

    int readReport (hid_device_* device, juce::uint8* buffer, size_t size, int) override
    {
        return hid_read_timeout (device, buffer, size, 0);
    }

    void advance (int ms) { now += ms; }

private:
    std::atomic<juce::int64> now { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProbeEngineTime)
};

/**
    Runs a BootLoader's steps on the calling thread, in place of its worker thread and timer,
    so a fuzzer can take millions of them. The BootLoader's own worker must have found no device
    (or never started), so that only this thread touches the engine.
*/
class BootLoaderProbe final
{
public:
    /** The engine must run on this time (BootLoader::Options::time). */
    BootLoaderProbe (BootLoader& engineToDrive, ProbeEngineTime& engineTime) : engine (engineToDrive), time (engineTime) {}

    /** Stops the engine's timer, so that only timerTick runs its callback. */
    void stopTimer() { engine.stopTimer(); }

    /** Waits (without the 2 ms naps of waitForThreadToExit) for the engine's worker, which found
        no device and ended. */
    void waitForWorker() const
    {
        while (engine.isThreadRunning())
            std::this_thread::yield();
    }

    /** What the worker does once it finds the device (it then sends the check). */
    bool connect (int vendorId, int productId)
    {
        return engine.port->open ((juce::uint16) vendorId, (juce::uint16) productId) && engine.takeConnection();
    }

    /** What the worker does when it ends. */
    void disconnect() { engine.port->close(); }

    /** A timer tick; it also hands over an outcome, which the worker posts to the message
        queue as well (see fuzz_engine.cpp). */
    void timerTick()
    {
        time.advance (BootLoader::timerPeriodMs);
        engine.timerCallback();
    }
    void transmitStep() { engine.transmitStep(); }

    /** receiveStep, without waiting for a report; the code of the command whose answer it took, if it took one. Taking an
        answer is the only way the receive step leaves a command in flight. */
    std::optional<juce::uint8> receiveStep()
    {
        const auto wasInFlight = engine.txState == BootLoader::TxState::AwaitingResponse;
        const auto command = engine.lastCommand;
        engine.receiveStep();

        if (wasInFlight && engine.txState != BootLoader::TxState::AwaitingResponse)
            return command;

        return std::nullopt;
    }

    AttemptPhase phase() const { return engine.phase.load(); }

    /** The last transmitStep wrote the command's frame for the first time. */
    bool isFirstTransmission() const { return engine.retriesLeft + 1 == engine.retryCount || engine.lastCommand == BootLoader::Finish; }

    /** Code and payload of the command whose frame is armed, without its CRC. */
    std::vector<juce::uint8> commandInFlight() const
    {
        FrameCodec decoder;
        decoder.decodeBytes (engine.codec.txBuffer + 1, (juce::uint16) (engine.codec.txLength - 1));
        return { decoder.rxBuffer, decoder.rxBuffer + (decoder.rxFrameValid ? decoder.rxLength - 2 : 0) };
    }

    /** The next transmitStep finds the retransmission period over. */
    void expireRetryPeriod() { engine.nextSendTimeMs = std::numeric_limits<juce::int64>::min(); }

private:
    BootLoader& engine;
    ProbeEngineTime& time;
};
