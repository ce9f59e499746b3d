#pragma once

#include "FrameTrace.h"

/** One device's share of the support trace when several are updated at once: its engine's frames
    and its status texts go to the one trace, each line tagged with the device. */
class DeviceTrace final : public FrameTraceListener
{
public:
    DeviceTrace (FrameTrace& trace, const juce::String& tag);

    void begin (const juce::String& path, const juce::String& serial, const juce::String& port);
    void status (const juce::String& text);
    void end (const juce::String& outcome, double seconds);

    void frameWritten (juce::uint8 code, const juce::uint8* bytes, int length, bool accepted) override;
    void frameRead (const juce::uint8* body, int length, bool ignored) override;

private:
    FrameTrace& trace;
    const juce::String tag; // empty: the run's only device

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceTrace)
};
