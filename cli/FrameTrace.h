#pragma once

#include "device/FrameTraceListener.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

/**
    The support trace of --verbose and --log: every frame written and read, with the time since
    the start, on standard error and/or appended to a file that also gets a header per device,
    the status texts and the outcome. Frames arrive on the engine's worker, the rest on the
    message thread, so every line is written under one lock.
*/
class FrameTrace final : public FrameTraceListener
{
public:
    using Clock = std::chrono::steady_clock;

    FrameTrace (std::FILE* verboseOut, Clock::time_point start);
    ~FrameTrace() override;

    /** Opens the file these bytes name for appending; false, with the reason, when it cannot be,
        or when a stop request ended a wait for it (a FIFO without a reader). */
    bool openLog (const std::string& name, juce::String& error);

    /** Once the log could not be written (a full disk, say), why; it is then closed. Returns
        the reason once, and empty otherwise. Call on the message thread. */
    juce::String takeLogProblem();

    bool isActive() const noexcept { return verbose != nullptr || log != nullptr; }

    /** With several devices at once every line after the header carries its device's tag
        (DeviceTrace); one device's lines go untagged. */
    void beginDevice (const juce::String& path, const juce::String& serial, const juce::String& port);
    void status (const juce::String& text, const juce::String& tag = {});
    void endDevice (const juce::String& outcome, double seconds, const juce::String& tag = {});

    void frameWritten (juce::uint8 code, const juce::uint8* bytes, int length, bool accepted) override;
    void frameRead (const juce::uint8* body, int length, bool ignored) override;
    void frameWritten (const juce::String& tag, juce::uint8 code, const juce::uint8* bytes, int length, bool accepted);
    void frameRead (const juce::String& tag, const juce::uint8* body, int length, bool ignored);

    static juce::String commandName (juce::uint8 code);

private:
    void frameLine (const juce::String& tag, const char* direction, juce::uint8 code, const juce::uint8* bytes, int length, const char* note);
    void writeLine (const juce::String& line, bool toVerbose);
    juce::String stamp (const juce::String& tag) const;

    std::FILE* const verbose;
    const Clock::time_point startedAt;
    std::FILE* log = nullptr;
    juce::String logPath, logProblem;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameTrace)
};
