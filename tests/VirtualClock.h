#pragma once

#include <devicesim/SimConfig.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

/**
    Time that passes only when someone waits for it, shared by the stand-in and the code under
    test, so that a 5 s retransmission or a 2 s search takes no wall time and every run of a case
    sees the same timestamps.

    Waiters (the stand-in's reads, a test's engine time) move it on to what they wait for. A
    driver may set a limit: a waiter that would pass it stops there, and counts as settled until
    the limit is raised, which lets a test interleave its own steps (a timer tick, a destruction)
    with a worker thread at exact moments. Without a limit, waits return at once.

    Thread-safe; no JUCE, no threads of its own.
*/
class VirtualClock final : public zel::devicesim::SimTime
{
public:
    /** Starts at Clock's epoch, with no limit. */
    VirtualClock() = default;

    Clock::time_point now() const override;

    /** Moves time on towards t: at once as far as the limit allows. Blocks when the limit stops
        it short, until the limit changes or the stop check asks it to return (then false). True
        when it returned without being stopped; the caller checks again what it waits for, since
        something may have happened at the limit. */
    bool advanceTowards (Clock::time_point t) override;

    /** advanceTowards until t is reached; false when stopped. */
    bool sleepUntil (Clock::time_point t);

    /** Waiters pass no later than this; Clock::time_point::max() for none. Time moves on to it
        only by a waiter, or by advanceTo. */
    void setLimit (Clock::time_point t);
    Clock::time_point getLimit() const;

    /** Moves time on to t at once (never back), the limit raised to it when needed: what a
        driver does when no waiter is left. */
    void advanceTo (Clock::time_point t);

    /** A waiter stands at the limit. */
    bool isWaiterAtLimit() const;

    /** Waits up to the given wall time for a waiter to stand at the limit; its result. */
    bool waitForWaiterAtLimit (std::chrono::microseconds wallTimeout) const;

    /** Asked by a blocked waiter about every millisecond of wall time: true makes it return. For
        a worker thread that is being stopped. */
    void setStopCheck (std::function<bool()> check);

    VirtualClock (const VirtualClock&) = delete;
    VirtualClock& operator= (const VirtualClock&) = delete;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Clock::time_point current {};
    Clock::time_point limit = Clock::time_point::max();
    int waitersAtLimit = 0;
    std::function<bool()> stopCheck;
};
