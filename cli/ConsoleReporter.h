#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

class ProgressBoard;

/**
    Prints what an update attempt reports. On a terminal the progress is one bar line redrawn in
    place; elsewhere (a pipe, a file) every line is plain text and progress comes in 10 % steps.
*/
class ConsoleReporter final
{
public:
    /** quiet: nothing on out (it carries JSON instead); errors still go to err. */
    ConsoleReporter (std::FILE* out, std::FILE* err, bool outIsTerminal, bool quiet = false);

    /** For a run of several devices: every line names the device (tag), or, on a terminal,
        the device's line of the board carries its status and progress. */
    void showDevice (const juce::String& tag, ProgressBoard* board, int boardRow);

    /** A status text, on a line of its own. */
    void status (const juce::String& text);

    /** The fraction programmed so far, the records that makes and the seconds since the start. */
    void progress (double fraction, int records, int totalRecords, double elapsedSeconds);

    /** A message on standard error. */
    void error (const juce::String& text);

    /** Ends a bar line left open, so that whatever follows starts on a fresh line. */
    void finishLine();

    static juce::String formatElapsed (double seconds);

private:
    void redrawBar();
    juce::String prefix() const;
    int barWidth() const;

    std::FILE* out;
    std::FILE* err;
    const bool terminal;
    const bool quiet;
    juce::String tag;
    ProgressBoard* board = nullptr;
    int boardRow = -1;

    bool barShown = false;
    int lastStepPrinted = -1;
    double lastFraction = 0.0;
    int lastRecords = 0;
    int lastTotal = 0;
    double lastElapsed = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConsoleReporter)
};
