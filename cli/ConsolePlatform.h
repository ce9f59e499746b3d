#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

/** What zel-flash needs from the operating system's console, on POSIX and on Windows. */
class ConsolePlatform final
{
public:
    /** The arguments after the program's name, as Unicode: on Windows argv is in the ANSI code
        page, which cannot hold every file name. Also makes the console take UTF-8 output. */
    static juce::StringArray arguments (int argc, char* argv[]);

    static bool isTerminal (std::FILE* stream);

    /** The terminal's width in columns, or 80 when it cannot be told. */
    static int columns (std::FILE* stream);

    /** Ctrl+C and termination requests (and on POSIX a closed pipe) only set a flag, so that a
        firmware write is never cut short in the middle. */
    static void catchStopSignals();

    /** A closed pipe makes writes fail with EPIPE instead of ending the process (POSIX). */
    static void ignoreBrokenPipe();
    static bool stopRequested();

    /** Flushes stream; the first failure to write standard output (a full disk, a reader gone)
        is kept for standardOutputError. */
    static void flush (std::FILE* stream);

    /** Why standard output could not be written (an errno value), or 0 when all of it went out.
        Flushes it first. */
    static int standardOutputError();

    /** Reads up to count bytes of standard input, unchanged (binary on Windows too); 0 at its end. */
    static int readStandardInput (void* buffer, int count);

    /** Whether the two paths name one file, through links too. */
    static bool isSameFile (const juce::File& a, const juce::File& b);

    /** Opens a file for appending bytes, with a path in any language; nullptr and errno when it cannot. */
    static std::FILE* openForAppending (const juce::File& file);

    /** False when JUCE's message loop cannot run, so that an update would never get past its
        first step: on Windows, when its hidden message window could not be made (no window
        station or display driver, as under Wine without an X display). Call it after JUCE is
        initialised. */
    static bool messageLoopAvailable();

    ConsolePlatform() = delete;
};
