#pragma once

#include "device/EngineTime.h"

#include "VirtualClock.h"
#include <hidapi.h>

#include <chrono>

/** Engine time on the stand-in's virtual clock: the stand-in's read moves the clock on to the
    next report or the timeout instead of sleeping, and so does the wait after a failed read. */
class VirtualEngineTime final : public EngineTime
{
public:
    explicit VirtualEngineTime (VirtualClock& clockToUse) : clock (clockToUse) {}

    juce::int64 nowMs() override
    {
        using namespace std::chrono;
        return (juce::int64) duration_cast<milliseconds> (clock.now().time_since_epoch()).count();
    }

    int readReport (hid_device_* device, juce::uint8* buffer, size_t size, int timeoutMs) override
    {
        const auto readAt = clock.now();
        const auto result = hid_read_timeout (device, buffer, size, timeoutMs);

        if (result < 0 && timeoutMs > 0)
            clock.sleepUntil (readAt + std::chrono::milliseconds (timeoutMs));

        return result;
    }

private:
    VirtualClock& clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualEngineTime)
};
