#pragma once

#include "device/AttemptPhase.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>

/** The --json output: one object per line for each phase, status text, progress and outcome. */
class JsonEvents final
{
public:
    using Clock = std::chrono::steady_clock;

    JsonEvents (std::FILE* out, Clock::time_point start);

    /** The device the following events belong to, and the USB port it sits in. */
    void setDevice (const juce::String& path, const juce::String& serial, const juce::String& port);

    void phase (AttemptPhase phase);
    void status (const juce::String& text);

    /** Dropped when the last progress line is less than a tenth of a second old. */
    void progress (int records, int totalRecords);

    /** The last line of a device's run, or of a run that ended before any device; reason is
        the message printed on standard error, left out when empty. */
    void outcome (const juce::String& name, int records, int totalRecords, double seconds, const juce::String& reason = {});

    /** One unit's line of the summary that ends a run of --all. */
    struct UnitOutcome
    {
        juce::String device, serial, outcome;
        int records = 0, totalRecords = 0;
        double seconds = 0.0;
        juce::String port;
        int unit = 0; // its arrival in the run, from 1
    };

    /** The last line of a run of --all: every unit's outcome, and how many succeeded, are already
        updated and were not written. */
    void summary (const juce::Array<UnitOutcome>& units);

    /** Something that went wrong without ending the run (the log could not be written). */
    void warning (const juce::String& text);

    static juce::String phaseName (AttemptPhase phase);

    /** A JSON string literal: quotes, backslashes and every control character escaped. */
    static juce::String quote (const juce::String& text);

private:
    // The line's time is the given instant, so that a throttle and the time printed agree.
    void emit (const juce::String& event, const juce::String& fields, Clock::time_point at = Clock::now());

    std::FILE* const out;
    const Clock::time_point startedAt;
    juce::String device, serial, port;
    Clock::time_point lastProgressAt {};
    bool progressShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonEvents)
};
