#include "ProductionLine.h"

#include "ConsolePlatform.h"

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    // How often station mode looks for new bootloaders.
    constexpr int scanPeriodMs = 200;
} // namespace

ProductionLine::ProductionLine (const Settings& settingsToUse)
    : settings (settingsToUse)
{
    if (settings.terminal && ! settings.run.json)
        board = std::make_unique<ProgressBoard> (stdout);
}

ProductionLine::~ProductionLine()
{
    stopTimer();

    // Every engine stops before the trace and the reporters it uses go.
    for (auto& unit : units)
        unit->update.reset();
}

int ProductionLine::run()
{
    lastNewUnitAt = Clock::now();
    scan();
    looking = settings.station;

    if (settings.station)
        startTimer (scanPeriodMs);

    while (looking || anyRunning())
    {
        // Sleeps until a message: an engine's tick or outcome, or the next look for devices.
        juce::dispatchNextMessageOnSystemQueue (false);

        if (settings.afterEachMessage)
            settings.afterEachMessage();

        const auto stop = ConsolePlatform::stopRequested();

        if (stop)
            looking = false;

        for (auto& unit : units)
        {
            if (unit->done)
                continue;

            unit->update->poll (false);

            // Ctrl+C ends the attempts under way, each between two of its commands.
            if (stop || ! unit->update->isRunning())
                finishUnit (*unit);
        }
    }

    stopTimer();

    if (board != nullptr)
        board->close();

    return printSummary();
}

void ProductionLine::timerCallback()
{
    if (ConsolePlatform::stopRequested())
        return;

    if (settings.idleSeconds > 0 && ! anyRunning() && Clock::now() - lastNewUnitAt >= std::chrono::seconds (settings.idleSeconds))
    {
        looking = false;
        stopTimer();
        return;
    }

    scan();
}

void ProductionLine::scan()
{
    const DeviceList devices (settings.run.vendorId, settings.run.productId);
    juce::StringArray listed;

    for (const auto& entry : devices.getEntries())
    {
        // Station mode knows a unit by its serial; a single pass updates every device listed.
        const auto key = settings.station && entry.serial.isNotEmpty() ? "serial " + entry.serial : "path " + entry.path;
        listed.add (key);

        bool known = waitingToReappear.contains (key);

        for (const auto& unit : units)
            known = known || (unit->key == key && (! unit->done || unit->result.exitCode == DeviceUpdate::exitUpdated));

        if (! known)
            startUnit (key, entry);
    }

    // A unit that failed may be updated again once it has been seen gone: after its attempt, or
    // while the attempt still ran (it ends only after its last transmission).
    for (auto& unit : units)
        unit->seenGone = unit->seenGone || (! unit->done && ! listed.contains (unit->key));

    for (int i = waitingToReappear.size(); --i >= 0;)
        if (! listed.contains (waitingToReappear[i]))
            waitingToReappear.remove (i);
}

void ProductionLine::startUnit (const juce::String& key, const DeviceList::Entry& entry)
{
    auto unit = std::make_unique<Unit>();
    unit->key = key;
    unit->entry = entry;

    const auto tag = DeviceList::printable (entry.path);
    const auto serial = entry.serial.isEmpty() ? juce::String ("(none)") : DeviceList::printable (entry.serial).quoted();
    unit->reporter = std::make_unique<ConsoleReporter> (stdout, stderr, settings.terminal, settings.run.json);

    if (board != nullptr)
        unit->boardRow = board->addRow (tag + "  " + serial);

    unit->reporter->showDevice (tag, board.get(), unit->boardRow);

    if (board == nullptr && ! settings.run.json)
        unit->reporter->status ("updating the ZEL with serial " + serial);

    unit->update = std::make_unique<DeviceUpdate> (settings.run, *unit->reporter, entry.path, entry.path, entry.serial, entry.port, false, tag);
    unit->update->start();
    lastNewUnitAt = Clock::now();
    units.push_back (std::move (unit));
}

void ProductionLine::finishUnit (Unit& unit)
{
    unit.result = unit.update->finish();
    unit.done = true;
    lastNewUnitAt = juce::jmax (lastNewUnitAt, Clock::now());

    if (unit.result.exitCode != DeviceUpdate::exitUpdated && ! unit.seenGone)
        waitingToReappear.addIfNotAlreadyThere (unit.key);

    if (board != nullptr)
        board->finishRow (unit.boardRow, DeviceList::printable (unit.entry.path) + ": " + unit.result.outcome + ", "
                                             + juce::String (unit.result.records) + " of " + juce::String (unit.result.totalRecords)
                                             + " records, " + ConsoleReporter::formatElapsed (unit.result.seconds));
}

bool ProductionLine::anyRunning() const
{
    for (const auto& unit : units)
        if (! unit->done)
            return true;

    return false;
}

int ProductionLine::printSummary()
{
    const auto interrupted = ConsolePlatform::stopRequested();

    if (units.empty())
    {
        const auto outcome = interrupted ? juce::String ("interrupted") : juce::String ("noDevice");
        const auto reason = interrupted ? juce::String ("interrupted") : juce::String ("no device found");
        std::fprintf (stderr, "zel-flash: %s\n", reason.toRawUTF8());
        std::fflush (stderr);

        if (settings.run.json)
            JsonEvents (stdout, settings.run.startedAt)
                .outcome (outcome, 0, 0, std::chrono::duration<double> (Clock::now() - settings.run.startedAt).count(), reason);

        return interrupted ? DeviceUpdate::exitInterrupted : DeviceUpdate::exitFailed;
    }

    // Each unit counts by its last attempt: one updated after it failed and came back is done.
    auto exitCode = DeviceUpdate::exitUpdated;

    for (size_t i = 0; i < units.size(); ++i)
    {
        const auto& unit = *units[i];
        auto last = true;

        for (auto j = i + 1; j < units.size(); ++j)
            last = last && units[j]->key != unit.key;

        if (last && unit.result.exitCode != DeviceUpdate::exitUpdated && exitCode != DeviceUpdate::exitInterrupted)
            exitCode = unit.result.exitCode == DeviceUpdate::exitInterrupted ? DeviceUpdate::exitInterrupted : DeviceUpdate::exitFailed;
    }

    if (settings.run.json)
    {
        juce::Array<JsonEvents::UnitOutcome> outcomes;

        for (const auto& unit : units)
            outcomes.add ({ unit->entry.path, unit->entry.serial, unit->result.outcome, unit->result.records, unit->result.totalRecords,
                            unit->result.seconds });

        JsonEvents (stdout, settings.run.startedAt).summary (outcomes);
        return exitCode;
    }

    // One row per unit; the widths follow the longest entry of each column.
    juce::StringArray paths { "device" }, serials { "serial" }, outcomes { "outcome" }, records { "records" }, times { "time" };

    for (const auto& unit : units)
    {
        paths.add (DeviceList::printable (unit->entry.path));
        serials.add (DeviceList::printable (unit->entry.serial));
        outcomes.add (unit->result.outcome);
        records.add (juce::String (unit->result.records) + "/" + juce::String (unit->result.totalRecords));
        times.add (ConsoleReporter::formatElapsed (unit->result.seconds));
    }

    const auto width = [] (const juce::StringArray& column)
    {
        int w = 0;

        for (const auto& s : column)
            w = juce::jmax (w, s.length());

        return w + 2;
    };

    juce::String table ("\nSummary:\n");

    for (int row = 0; row < paths.size(); ++row)
        table << "  " << paths[row].paddedRight (' ', width (paths)) << serials[row].paddedRight (' ', width (serials))
              << outcomes[row].paddedRight (' ', width (outcomes)) << records[row].paddedRight (' ', width (records)) << times[row]
              << "\n";

    std::fputs (table.toRawUTF8(), stdout);
    ConsolePlatform::flush (stdout);
    return exitCode;
}
