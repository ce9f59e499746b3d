#pragma once

#include <juce_core/juce_core.h>

struct hid_device_;

/**
    Where the engine's time comes from: the clock it reads, and the read that waits for the
    device's next report. The product runs on the real clock and hidapi's own wait
    (RealEngineTime); tests run the same engine on a virtual clock shared with the device
    stand-in, so that its schedules take no wall time.
*/
class EngineTime
{
public:
    virtual ~EngineTime() = default;

    /** Milliseconds of a clock that never goes back. */
    virtual juce::int64 nowMs() = 0;

    /** As hid_read_timeout: the bytes of the next input report, waiting up to timeoutMs for one
        (0 if none came, -1 on error). A read that fails also takes timeoutMs before it returns,
        so that a device gone does not spin its reader. */
    virtual int readReport (hid_device_* device, juce::uint8* buffer, size_t size, int timeoutMs) = 0;
};
