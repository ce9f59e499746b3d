/*
 * Holds a time that waiters push forward themselves and that blocks them at a limit. One mutex
 * guards the time, the limit, the count of blocked waiters and the stop check, and one condition
 * variable wakes whoever waits on them. A waiter that returns from the limit looks again, which is
 * why sleepUntil loops.
 */
#include "VirtualClock.h"

VirtualClock::Clock::time_point VirtualClock::now() const
{
    std::lock_guard lock (mutex);
    return current;
}

bool VirtualClock::advanceTowards (Clock::time_point t)
{
    std::unique_lock lock (mutex);

    if (t <= limit)
    {
        if (t > current)
            current = t;

        return true;
    }

    if (limit > current)
        current = limit;

    const auto standsAt = limit;
    ++waitersAtLimit;
    changed.notify_all();

    // Polled: a stop request (a JUCE thread asked to exit) notifies nothing here.
    while (limit == standsAt)
    {
        // Runs with the mutex held, so the check must not call back into this clock.
        if (stopCheck && stopCheck())
        {
            --waitersAtLimit;
            return false;
        }

        changed.wait_for (lock, std::chrono::milliseconds (1));
    }

    --waitersAtLimit;
    return true;
}

bool VirtualClock::sleepUntil (Clock::time_point t)
{
    while (now() < t)
        if (! advanceTowards (t))
            return false;

    return true;
}

void VirtualClock::setLimit (Clock::time_point t)
{
    std::lock_guard lock (mutex);
    limit = t;
    changed.notify_all();
}

VirtualClock::Clock::time_point VirtualClock::getLimit() const
{
    std::lock_guard lock (mutex);
    return limit;
}

void VirtualClock::advanceTo (Clock::time_point t)
{
    std::lock_guard lock (mutex);

    if (t > limit)
        limit = t;

    if (t > current)
        current = t;

    changed.notify_all();
}

bool VirtualClock::isWaiterAtLimit() const
{
    std::lock_guard lock (mutex);
    // After a raise the count stays up until the waiter wakes; the time, now below the limit,
    // keeps it from passing as settled.
    return waitersAtLimit > 0 && current == limit;
}

bool VirtualClock::waitForWaiterAtLimit (std::chrono::microseconds wallTimeout) const
{
    std::unique_lock lock (mutex);
    return changed.wait_for (lock, wallTimeout, [this] { return waitersAtLimit > 0 && current == limit; });
}

void VirtualClock::setStopCheck (std::function<bool()> check)
{
    std::lock_guard lock (mutex);
    stopCheck = std::move (check);
}
