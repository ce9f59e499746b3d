#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

/**
    The live view of a run that updates several ZELs at once, on a terminal: one line per device
    being updated, redrawn in place. A device that is done leaves the board as one last line
    printed above it, so that the board holds only what still moves. Message thread only.
*/
class ProgressBoard final
{
public:
    explicit ProgressBoard (std::FILE* out);

    /** A new line at the bottom of the board; returns its row. */
    int addRow (const juce::String& label);

    void setStatus (int row, const juce::String& text);
    void setProgress (int row, double fraction, int records, int totalRecords, double elapsedSeconds);

    /** Takes the row off the board and prints finalText in its place, for good. */
    void finishRow (int row, const juce::String& finalText);

    /** Prints text on stream above the board, which is then drawn again below it. */
    void printAbove (std::FILE* stream, const juce::String& text);

    /** Leaves the board as it is and the cursor below it. */
    void close();

private:
    struct Row
    {
        juce::String label, status;
        double fraction = -1.0;
        int records = 0, totalRecords = 0;
        double elapsedSeconds = 0.0;
        bool active = true;
    };

    void redraw (bool now);
    void erase();
    void draw();
    juce::String describe (const Row& row) const;

    std::FILE* const out;
    juce::Array<Row> rows;
    int linesShown = 0;
    juce::uint32 lastDrawnAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBoard)
};
