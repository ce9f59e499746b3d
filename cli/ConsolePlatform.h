#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>
#include <vector>

/** What zel-flash needs from the operating system's console, on POSIX and on Windows. */
class ConsolePlatform final
{
public:
    /** The arguments after the program's name, as bytes: on POSIX argv as it is (a file name
        need not be UTF-8), on Windows UTF-8 from the wide command line (argv is in the ANSI code
        page, which cannot hold every file name). Also makes the console take UTF-8 output. */
    static std::vector<std::string> arguments (int argc, char* argv[]);

    static bool isTerminal (std::FILE* stream);

    /** The terminal's width in columns, or 80 when it cannot be told. */
    static int columns (std::FILE* stream);

    /** Ctrl+C, termination requests and a hang-up (and on POSIX a closed pipe) only set a flag,
        so that a firmware write is never cut short in the middle. A system call waiting meanwhile
        (opening a FIFO, reading it) returns with EINTR. After a hang-up, whatever would go to the
        terminal (standard output and error, where they were one) goes nowhere: the run still ends
        as it should, and nothing waits on a terminal that is gone. A hang-up ignored already
        (nohup) stays ignored. */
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

    /** Opens a file (relative to the working directory) for reading bytes; "-" is standard input
        (binary on Windows too). -1 and errno when it cannot, EINTR only once a stop is requested. */
    static int openForReading (const std::string& name);

    /** Reads up to count bytes; 0 at the end, -1 and errno (EINTR once a stop is requested). */
    static int readSome (int file, void* buffer, int count);
    static void close (int file);

    static bool isDirectory (const std::string& name);

    /** Whether the two names are one file, through links too. */
    static bool isSameFile (const std::string& a, const std::string& b);

    /** Opens a file for appending bytes; nullptr and errno when it cannot, EINTR only once a
        stop is requested (a FIFO that nobody reads). */
    static std::FILE* openForAppending (const std::string& name);

    /** False when JUCE's message loop cannot run, so that an update would never get past its
        first step: on Windows, when its hidden message window could not be made (no window
        station or display driver, as under Wine without an X display). Call it after JUCE is
        initialised. */
    static bool messageLoopAvailable();

    ConsolePlatform() = delete;
};
