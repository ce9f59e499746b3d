#pragma once

#include <juce_core/juce_core.h>

#include <string>

/**
    A command-line argument as the bytes it came as. A file name on POSIX is bytes, not text:
    it is opened by those bytes and only shown as text.
*/
class ArgumentBytes final
{
public:
    /** The bytes as Unicode: each byte of an invalid UTF-8 sequence becomes U+FFFD. */
    static juce::String toText (const std::string& bytes);

    /**
        A name as it may go to a terminal, a JSON string or a log, and still tell which file it
        is: valid UTF-8 as it stands, every byte of an invalid sequence and of a control
        character (newline, tab, ESC, DEL, C1, the invisible direction marks) as \xNN, and a
        backslash as \\ (except on Windows, where it separates folders).
    */
    static juce::String shown (const std::string& bytes);

    ArgumentBytes() = delete;
};
