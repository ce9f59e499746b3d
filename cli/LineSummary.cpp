/*
 * Turns the rows collected by add into the closing report of a run and its exit status. print is
 * the way in: without rows it reports why on standard error, and otherwise it writes either the
 * JSON summary or the table and lets exitStatus reduce the rows to one code. All rows must be
 * added before print, which leaves them unchanged.
 */
#include "LineSummary.h"

#include "ConsolePlatform.h"
#include "DeviceList.h"

LineSummary::LineSummary (bool stationToUse, bool jsonToUse, Clock::time_point startedAtToUse)
    : station (stationToUse),
      json (jsonToUse),
      startedAt (startedAtToUse)
{
}

int LineSummary::print (bool interrupted) const
{
    // interrupted matters only here; once there are rows, the status comes from their own exit
    // codes.
    if (rows.isEmpty())
    {
        const auto outcome = interrupted ? juce::String ("interrupted") : juce::String ("noDevice");
        const auto reason = interrupted ? juce::String ("interrupted") : juce::String ("no device found");
        std::fprintf (stderr, "zel-flash: %s\n", reason.toRawUTF8());
        std::fflush (stderr);

        if (json)
            JsonEvents (stdout, startedAt).outcome (outcome, 0, 0, std::chrono::duration<double> (Clock::now() - startedAt).count(), reason);

        return interrupted ? DeviceUpdate::exitInterrupted : DeviceUpdate::exitFailed;
    }

    if (json)
    {
        // The fields are filled by position, in the order UnitOutcome declares them, with port and
        // unit last. Several are strings side by side, so a swapped pair would still compile.
        juce::Array<JsonEvents::UnitOutcome> outcomes;

        for (const auto& row : rows)
            outcomes.add ({ row.path, row.serial, row.result.outcome, row.result.records, row.result.totalRecords, row.result.seconds, row.port,
                            row.unit });

        JsonEvents (stdout, startedAt).summary (outcomes);
    }
    else
    {
        printTable();
    }

    return exitStatus();
}

int LineSummary::exitStatus() const
{
    // Every unit seen counts: the run is good only when each was written or is already updated.
    auto exitCode = DeviceUpdate::exitUpdated;

    // Interrupted outranks failed, and failed outranks updated, whatever the order of the rows:
    // updated, failed, interrupted, failed ends as interrupted. Any other code counts as failed.
    for (const auto& row : rows)
        if (row.result.exitCode != DeviceUpdate::exitUpdated && exitCode != DeviceUpdate::exitInterrupted)
            exitCode = row.result.exitCode == DeviceUpdate::exitInterrupted ? DeviceUpdate::exitInterrupted : DeviceUpdate::exitFailed;

    return exitCode;
}

void LineSummary::printTable() const
{
    // One row per unit; the widths follow the longest entry of each column.
    juce::StringArray units { "unit" }, paths { "device" }, ports { "port" }, serials { "serial" }, outcomes { "outcome" },
        records { "records" }, times { "time" };
    // Each array starts with its heading, so entry 0 is the heading line and unit rows begin at 1.
    // Every column must get one entry per row to stay aligned.
    int written = 0, already = 0;

    for (const auto& row : rows)
    {
        units.add (juce::String (row.unit));
        paths.add (DeviceList::printable (row.path));
        ports.add (DeviceList::printable (row.port));
        serials.add (DeviceList::printable (row.serial));
        outcomes.add (row.result.outcome);
        records.add (juce::String (row.result.records) + "/" + juce::String (row.result.totalRecords));
        times.add (ConsoleReporter::formatElapsed (row.result.seconds));
        written += row.result.outcome == "succeeded" ? 1 : 0;
        already += row.result.outcome == alreadyUpdated ? 1 : 0;
    }

    // Includes the heading and adds two spaces as the gap: a port column whose longest entry has 5
    // characters is 7 wide.
    const auto width = [] (const juce::StringArray& column) {
        int w = 0;

        for (const auto& s : column)
            w = juce::jmax (w, s.length());

        return w + 2;
    };

    juce::String table;
    table << "\nSummary: " << rows.size() << (rows.size() == 1 ? " unit, " : " units, ") << written << " written, " << already
          << " already updated, " << (rows.size() - written - already) << " not written\n";

    // Runs to paths.size(), one more than rows.size(), because the headings are printed by the
    // same loop.
    for (int row = 0; row < paths.size(); ++row)
    {
        table << "  ";

        if (station)
            table << units[row].paddedRight (' ', width (units));

        // The time is last and stays unpadded, so lines have no trailing spaces.
        table << paths[row].paddedRight (' ', width (paths)) << ports[row].paddedRight (' ', width (ports))
              << serials[row].paddedRight (' ', width (serials)) << outcomes[row].paddedRight (' ', width (outcomes))
              << records[row].paddedRight (' ', width (records)) << times[row] << "\n";
    }

    std::fputs (table.toRawUTF8(), stdout);
    ConsolePlatform::flush (stdout);
}
