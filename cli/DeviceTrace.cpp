#include "DeviceTrace.h"

DeviceTrace::DeviceTrace (FrameTrace& traceToUse, const juce::String& tagToUse)
    : trace (traceToUse),
      tag (tagToUse)
{
}

void DeviceTrace::begin (const juce::String& path, const juce::String& serial, const juce::String& port)
{
    trace.beginDevice (path, serial, port);
}

void DeviceTrace::status (const juce::String& text)
{
    trace.status (text, tag);
}

void DeviceTrace::end (const juce::String& outcome, double seconds)
{
    trace.endDevice (outcome, seconds, tag);
}

void DeviceTrace::frameWritten (juce::uint8 code, const juce::uint8* bytes, int length, bool accepted)
{
    trace.frameWritten (tag, code, bytes, length, accepted);
}

void DeviceTrace::frameRead (const juce::uint8* body, int length, bool ignored)
{
    trace.frameRead (tag, body, length, ignored);
}
