/*
 * Keeps a block of text lines at the bottom of a terminal and rewrites it in place with escape
 * sequences. The cursor rests just below the block, and linesShown says how far to climb to its
 * top. Row updates store their values first and then ask for a throttled redraw, while permanent
 * text is printed between erase and draw.
 */
#include "ProgressBoard.h"

#include "ConsolePlatform.h"
#include "ConsoleReporter.h"

namespace
{
    // Redrawn at most this often; rows that come or go are drawn at once.
    constexpr juce::uint32 redrawPeriodMs = 100;
} // namespace

ProgressBoard::ProgressBoard (std::FILE* outToUse)
    : out (outToUse)
{
}

int ProgressBoard::addRow (const juce::String& label)
{
    rows.add ({ label, "Connecting..." });
    redraw (true);
    return rows.size() - 1;
}

void ProgressBoard::setStatus (int row, const juce::String& text)
{
    rows.getReference (row).status = text;
    redraw (false);
}

void ProgressBoard::setProgress (int row, double fraction, int records, int totalRecords, double elapsedSeconds)
{
    auto& r = rows.getReference (row);
    // Clamping also keeps the value off the negative default, which describe takes to mean no bar
    // yet.
    r.fraction = juce::jlimit (0.0, 1.0, fraction);
    r.records = records;
    r.totalRecords = totalRecords;
    r.elapsedSeconds = elapsedSeconds;
    redraw (false);
}

void ProgressBoard::finishRow (int row, const juce::String& finalText)
{
    // The row is only hidden, never removed, so the indexes handed out by addRow stay valid.
    rows.getReference (row).active = false;
    erase();
    std::fprintf (out, "%s\n", finalText.toRawUTF8());
    draw();
}

void ProgressBoard::printAbove (std::FILE* stream, const juce::String& text)
{
    erase();
    // The erase must reach the terminal before text on another stream, or it could wipe that text.
    ConsolePlatform::flush (out);
    std::fprintf (stream, "%s\n", text.toRawUTF8());
    ConsolePlatform::flush (stream);
    draw();
}

void ProgressBoard::close()
{
    draw();
    linesShown = 0;
}

void ProgressBoard::redraw (bool now)
{
    const auto time = juce::Time::getMillisecondCounter();

    // Unsigned subtraction survives the counter's wrap: 0x10 - 0xfffffff0 is 32 ms. A skipped
    // update stays in its row for the next draw.
    if (! now && time - lastDrawnAt < redrawPeriodMs)
        return;

    erase();
    draw();
}

void ProgressBoard::erase()
{
    // Up to the board's first line, then clear to the end of the screen.
    if (linesShown > 0)
        std::fprintf (out, "\033[%dA\r\033[J", linesShown);

    linesShown = 0;
}

void ProgressBoard::draw()
{
    juce::String text;

    for (const auto& row : rows)
    {
        if (row.active)
        {
            text << describe (row) << "\n";
            ++linesShown;
        }
    }

    std::fputs (text.toRawUTF8(), out);
    ConsolePlatform::flush (out);
    lastDrawnAt = juce::Time::getMillisecondCounter();
}

juce::String ProgressBoard::describe (const Row& row) const
{
    juce::String line (row.label);

    if (row.fraction >= 0.0)
    {
        constexpr int barWidth = 20;
        const auto filled = juce::roundToInt (row.fraction * barWidth);
        // The percentage truncates while the bar rounds: 0.999 shows 99% beside 20 filled cells.
        // The tiny addend keeps 0.29 * 100, just under 29 in floating point, from showing as 28.
        line << "  [" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", barWidth - filled) << "] "
             << juce::String ((int) (row.fraction * 100.0 + 1.0e-9)).paddedLeft (' ', 3) << "%  " << row.records << "/"
             << row.totalRecords << "  " << ConsoleReporter::formatElapsed (row.elapsedSeconds);
    }

    line << "  " << row.status;

    // A line that wrapped could not be redrawn in place.
    return line.substring (0, juce::jmax (10, ConsolePlatform::columns (out) - 1));
}
