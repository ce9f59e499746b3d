#include "RealEngineTime.h"

#include <hidapi.h>

#include <chrono>

RealEngineTime& RealEngineTime::getInstance()
{
    static RealEngineTime instance;
    return instance;
}

juce::int64 RealEngineTime::nowMs()
{
    using namespace std::chrono;
    return (juce::int64) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

int RealEngineTime::readReport (hid_device_* device, juce::uint8* buffer, size_t size, int timeoutMs)
{
    const auto result = hid_read_timeout (device, buffer, size, timeoutMs);

    // A failed read returns at once; the wait is kept. On the engine's worker a stop request
    // ends it early.
    if (result < 0 && timeoutMs > 0)
    {
        if (auto* thread = juce::Thread::getCurrentThread())
            thread->wait (timeoutMs);
        else
            juce::Thread::sleep (timeoutMs);
    }

    return result;
}
