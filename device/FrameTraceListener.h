#pragma once

#include <juce_core/juce_core.h>

/**
    Sees every frame an update attempt writes and every whole frame it reads, for a support trace.
    Called on the engine's worker thread, between its steps: keep it short and never call back
    into the engine.
*/
class FrameTraceListener
{
public:
    virtual ~FrameTraceListener() = default;

    /** A frame as written (report id first) and whether the device took it. */
    virtual void frameWritten (juce::uint8 code, const juce::uint8* bytes, int length, bool accepted) = 0;

    /** A decoded frame read back (code, data, CRC), and whether it was ignored as no answer. */
    virtual void frameRead (const juce::uint8* body, int length, bool ignored) = 0;
};
