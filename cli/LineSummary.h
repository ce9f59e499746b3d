#pragma once

#include "DeviceUpdate.h"

#include <chrono>

/**
    The end of a zel-flash --all run: one row for every unit seen, as a table or as the JSON
    summary line, and the exit status the rows make.
*/
class LineSummary final
{
public:
    using Clock = std::chrono::steady_clock;

    struct Row
    {
        int unit = 0; // its arrival, from 1
        juce::String path, port, serial;
        DeviceUpdate::Result result;
    };

    /** station: the table has a column of arrivals. */
    LineSummary (bool station, bool json, Clock::time_point startedAt);

    void add (const Row& row) { rows.add (row); }

    /** Prints the summary, or, with no unit, that none was found; returns the exit status: 0
        only when every unit was written or is already updated, 130 when one was interrupted. */
    int print (bool interrupted) const;

    static constexpr const char* alreadyUpdated = "alreadyUpdated";

private:
    int exitStatus() const;
    void printTable() const;

    const bool station, json;
    const Clock::time_point startedAt;
    juce::Array<Row> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LineSummary)
};
