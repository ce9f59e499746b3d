#pragma once

#include <cstdio>

/** What zel-flash needs from the operating system's console, on POSIX and on Windows. */
class ConsolePlatform final
{
public:
    static bool isTerminal (std::FILE* stream);

    /** The terminal's width in columns, or 80 when it cannot be told. */
    static int columns (std::FILE* stream);

    /** Ctrl+C and termination requests (and on POSIX a closed pipe) only set a flag, so that a
        firmware write is never cut short in the middle. */
    static void catchStopSignals();
    static bool stopRequested();

    ConsolePlatform() = delete;
};
