/*
 * Prints an update's status and progress in one of three ways: on a row of a shared board, as a
 * bar redrawn in place, or as plain lines. The choice is made at each call from the board, the
 * terminal flag and the tag. While a bar is open, status() redraws it below the new text and
 * error() ends its line first.
 */
#include "ConsoleReporter.h"

#include "ConsolePlatform.h"
#include "ProgressBoard.h"

#include <cmath>

namespace
{
    // Carriage return, then erase to the end of the line.
    constexpr const char* clearLine = "\r\033[K";
} // namespace

ConsoleReporter::ConsoleReporter (std::FILE* outToUse, std::FILE* errToUse, bool outIsTerminal, bool beQuiet)
    : out (outToUse),
      err (errToUse),
      terminal (outIsTerminal && ! beQuiet),
      quiet (beQuiet)
{
}

void ConsoleReporter::showDevice (const juce::String& deviceTag, ProgressBoard* boardToUse, int row)
{
    tag = deviceTag;
    // Without a board in quiet mode, error() writes directly to the error stream.
    board = quiet ? nullptr : boardToUse;
    boardRow = row;
}

juce::String ConsoleReporter::prefix() const
{
    return tag.isEmpty() ? juce::String() : tag + ": ";
}

void ConsoleReporter::status (const juce::String& text)
{
    if (quiet)
        return;

    if (board != nullptr)
    {
        board->setStatus (boardRow, text);
        return;
    }

    if (barShown)
        std::fputs (clearLine, out);

    std::fprintf (out, "%s%s\n", prefix().toRawUTF8(), text.toRawUTF8());

    if (barShown)
        redrawBar();

    ConsolePlatform::flush (out);
}

void ConsoleReporter::progress (double fraction, int records, int totalRecords, double elapsedSeconds)
{
    // NaN needs its own test, because every ordered comparison with it is false.
    if (quiet || std::isnan (fraction) || fraction < 0.0)
        return;

    lastFraction = juce::jlimit (0.0, 1.0, fraction);
    lastRecords = records;
    lastTotal = totalRecords;
    lastElapsed = elapsedSeconds;

    if (board != nullptr)
    {
        board->setProgress (boardRow, lastFraction, records, totalRecords, elapsedSeconds);
        return;
    }

    // A tagged device without a board gets plain lines even on a terminal, as several devices
    // cannot share one bar.
    if (terminal && tag.isEmpty())
    {
        barShown = true;
        redrawBar();
        ConsolePlatform::flush (out);
        return;
    }

    const auto step = (int) (lastFraction * 10.0 + 1.0e-9);

    // Starts at -1, so 0 % is printed too. A jump from 5 % to 35 % prints one line, for 30 %.
    if (step > lastStepPrinted)
    {
        lastStepPrinted = step;
        std::fprintf (out, "%sProgress: %3d%% (%d of %d records, %s)\n", prefix().toRawUTF8(),
                      step * 10, records, totalRecords, formatElapsed (elapsedSeconds).toRawUTF8());
        ConsolePlatform::flush (out);
    }
}

void ConsoleReporter::error (const juce::String& text)
{
    if (board != nullptr)
    {
        board->printAbove (err, "zel-flash: " + prefix() + text);
        return;
    }

    finishLine();
    std::fprintf (err, "zel-flash: %s%s\n", prefix().toRawUTF8(), text.toRawUTF8());
    std::fflush (err);
}

void ConsoleReporter::finishLine()
{
    if (barShown)
    {
        std::fputs ("\n", out);
        ConsolePlatform::flush (out);
        barShown = false;
    }
}

juce::String ConsoleReporter::formatElapsed (double seconds)
{
    // Rounding to whole tenths first lets it carry: 59.96 s becomes 600 tenths and prints 1:00.0.
    const auto tenths = juce::roundToInt (juce::jmax (0.0, seconds) * 10.0);
    return juce::String (tenths / 600) + ":" + juce::String ((tenths / 10) % 60).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
}

int ConsoleReporter::barWidth() const
{
    // The bar shrinks on narrow terminals: a wrapped line could not be redrawn in place.
    return juce::jlimit (0, 40, ConsolePlatform::columns (out) - 42);
}

void ConsoleReporter::redrawBar()
{
    const auto width = barWidth();
    const auto filled = juce::roundToInt (lastFraction * width);
    // Truncated, so 99.9 % shows as 99. The small addition offsets binary rounding: 0.29 * 100
    // comes out just below 29.
    const auto percent = (int) (lastFraction * 100.0 + 1.0e-9);

    juce::String line (clearLine);

    if (width > 0)
        line << "[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", width - filled) << "] ";

    line << juce::String (percent).paddedLeft (' ', 3) << "%  "
         << lastRecords << "/" << lastTotal << " records  "
         << formatElapsed (lastElapsed);

    // Neither ends the line nor flushes; the callers flush.
    std::fputs (line.toRawUTF8(), out);
}
