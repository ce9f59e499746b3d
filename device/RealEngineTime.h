#pragma once

#include "EngineTime.h"

/** The product's engine time: the steady clock, and hidapi's hid_read_timeout. */
class RealEngineTime final : public EngineTime
{
public:
    RealEngineTime() = default;

    /** The one the engine uses unless it is given another. */
    static RealEngineTime& getInstance();

    juce::int64 nowMs() override;
    int readReport (hid_device_* device, juce::uint8* buffer, size_t size, int timeoutMs) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RealEngineTime)
};
