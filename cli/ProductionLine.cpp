#include "ProductionLine.h"

#include "ConsolePlatform.h"
#include "LineSummary.h"

namespace juce
{
    // Name, namespace and parameter have to match JUCE's own definition, or the program does not
    // link.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    // How often station mode looks for new bootloaders where nothing tells of them, and checks
    // whether it has been idle long enough.
    constexpr int scanPeriodMs = 200;

    juce::String describeSerial (const juce::String& serial)
    {
        return serial.isEmpty() ? juce::String ("(none)") : DeviceList::printable (serial).quoted();
    }
} // namespace

ProductionLine::ProductionLine (const Settings& settingsToUse)
    : settings (settingsToUse)
{
    // Live rows share standard output with the JSON lines and would break them up, so --json goes
    // without a board.
    if (settings.terminal && ! settings.run.json)
        board = std::make_unique<ProgressBoard> (stdout);
}

ProductionLine::~ProductionLine()
{
    stopTimer();
    watcher.reset();

    // Every engine stops before the trace and the reporters it uses go.
    for (auto& unit : units)
        unit->update.reset();
}

int ProductionLine::run()
{
    // Watching first, so that nothing that comes or goes after the first look is missed.
    watcher = std::make_unique<DeviceWatcher> (settings.run.vendorId, settings.run.productId,
                                               [this] (const juce::Array<DeviceWatcher::Change>& changes) { devicesChanged (changes); });

    // Its fallback would list the devices on a slow scan of its own; this line's looks are
    // quicker, and tell removals too.
    if (! watcher->isNotified())
        watcher.reset();

    lastNewUnitAt = Clock::now();
    look();
    looking = settings.station;

    // With notifications the timer only tells when the station has been idle long enough.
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
            if (unit->done || unit->update == nullptr)
                continue;

            unit->update->poll (false);

            // Ctrl+C ends the attempts under way, each between two of its commands.
            if (stop || ! unit->update->isRunning())
                finishUnit (*unit);
        }

        // A unit still waiting for its node to be free is told, never dropped.
        for (auto& unit : units)
            if (stop && ! unit->done && unit->update == nullptr)
                endUnwritten (*unit, "interrupted", DeviceUpdate::exitInterrupted, "interrupted before its update began");

        if (! stop)
            startWaitingUnits();
    }

    stopTimer();
    watcher.reset();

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

    if (watcher == nullptr)
        look();
}

void ProductionLine::devicesChanged (const juce::Array<DeviceWatcher::Change>& changes)
{
    auto anyArrived = false;

    // In order: a node removed and added again is an arrival, however quick.
    for (const auto& change : changes)
    {
        if (change.arrived)
            anyArrived = true;
        else
            nodeRemoved (change.path);
    }

    if (anyArrived && settings.station && looking && ! ConsolePlatform::stopRequested())
        look();
}

void ProductionLine::nodeRemoved (const juce::String& path)
{
    lastListed.removeString (path);

    // Its attempt ends at once, with the records written by then.
    for (auto& unit : units)
        if (! unit->done && unit->update != nullptr && unit->entry.path == path)
            unit->update->deviceRemoved();
}

void ProductionLine::look()
{
    // The one listing of this look: the engines open the paths it gives without listing again.
    const DeviceList devices (settings.run.vendorId, settings.run.productId);
    juce::StringArray listed;

    for (const auto& entry : devices.getEntries())
        listed.add (entry.path);

    // Without notifications, a node not listed any more is a removal.
    if (watcher == nullptr)
        for (const auto& path : juce::StringArray (lastListed))
            if (! listed.contains (path))
                nodeRemoved (path);

    for (const auto& entry : devices.getEntries())
        if (! lastListed.contains (entry.path))
            arrive (entry);

    lastListed = listed;

    // An arrival whose node went before it could be written: gone, and said so.
    for (auto& unit : units)
        if (! unit->done && unit->update == nullptr && ! listed.contains (unit->entry.path))
            endUnwritten (*unit, "disconnected", DeviceUpdate::exitFailed, "the ZEL was disconnected before its update began");

    startWaitingUnits();
}

juce::String ProductionLine::slotOf (const DeviceList::Entry& entry)
{
    return entry.port.isNotEmpty() ? entry.port : entry.path;
}

void ProductionLine::arrive (const DeviceList::Entry& entry)
{
    auto unit = std::make_unique<Unit>();
    unit->number = (int) units.size() + 1;
    unit->entry = entry;
    unit->arrivedAt = Clock::now();

    const auto slot = DeviceList::printable (slotOf (entry));
    unit->name = settings.station ? "unit " + juce::String (unit->number) + " on " + slot : slot;
    unit->reporter = std::make_unique<ConsoleReporter> (stdout, stderr, settings.terminal, settings.run.json);

    if (board != nullptr)
    {
        const auto path = entry.port.isNotEmpty() ? "  " + DeviceList::printable (entry.path) : juce::String();
        unit->boardRow = board->addRow (unit->name + path + "  " + describeSerial (entry.serial));
    }

    unit->reporter->showDevice (unit->name, board.get(), unit->boardRow);
    lastNewUnitAt = unit->arrivedAt;
    units.push_back (std::move (unit));
    warnOfSharedSerial (*units.back());
}

void ProductionLine::warnOfSharedSerial (const Unit& unit)
{
    const auto& serial = unit.entry.serial;

    if (serial.isEmpty() || serialsWarnedOf.contains (serial))
        return;

    // On another port (or node): two units. On the same one, after the first left, it may as
    // well be the same unit plugged in again.
    const Unit* earlier = nullptr;

    for (const auto& other : units)
        if (other.get() != &unit && other->entry.serial == serial && earlier == nullptr && slotOf (other->entry) != slotOf (unit.entry))
            earlier = other.get();

    if (earlier == nullptr)
        return;

    serialsWarnedOf.add (serial);
    const auto text = "warning: units " + juce::String (earlier->number) + " and " + juce::String (unit.number)
                    + " have the same serial " + describeSerial (serial)
                    + ": each arrival is written as a unit of its own; tell them apart by port and arrival";
    unit.reporter->error (text);

    if (settings.run.json)
    {
        JsonEvents json (stdout, settings.run.startedAt);
        json.setDevice (unit.entry.path, serial, unit.entry.port);
        json.warning (text.fromFirstOccurrenceOf ("warning: ", false, false));
    }
}

bool ProductionLine::isPathInUse (const juce::String& path) const
{
    for (const auto& unit : units)
        if (! unit->done && unit->update != nullptr && unit->entry.path == path)
            return true;

    return false;
}

ProductionLine::Unit* ProductionLine::findEarlierSuccess (const Unit& unit)
{
    // Only a serial tells that the unit back on the slot is the one that was just written.
    if (settings.settleSeconds <= 0.0 || unit.entry.serial.isEmpty())
        return nullptr;

    for (auto i = (int) units.size(); --i >= 0;)
    {
        auto& earlier = *units[(size_t) i];

        if (&earlier == &unit || earlier.number > unit.number || slotOf (earlier.entry) != slotOf (unit.entry))
            continue;

        const auto since = std::chrono::duration<double> (unit.arrivedAt - earlier.endedAt).count();
        const auto same = earlier.done && earlier.result.outcome == "succeeded" && ! earlier.restartTaken
                       && earlier.entry.serial == unit.entry.serial && since <= settings.settleSeconds;
        return same ? &earlier : nullptr;
    }

    return nullptr;
}

void ProductionLine::startWaitingUnits()
{
    for (auto& unit : units)
    {
        if (unit->done || unit->update != nullptr)
            continue;

        // One attempt per node at a time: an arrival on a node whose last attempt still runs
        // (it was pulled and plugged back) waits for that one to end.
        if (isPathInUse (unit->entry.path))
            continue;

        // An earlier arrival on this node waits first.
        bool earlierWaiting = false;

        for (const auto& other : units)
            earlierWaiting = earlierWaiting || (other->number < unit->number && ! other->done && other->entry.path == unit->entry.path);

        if (earlierWaiting)
            continue;

        if (auto* earlier = findEarlierSuccess (*unit))
        {
            earlier->restartTaken = true;
            endUnwritten (*unit, LineSummary::alreadyUpdated, DeviceUpdate::exitUpdated,
                          "already updated: back with the same serial within " + juce::String (settings.settleSeconds) + " s of the update of unit "
                              + juce::String (earlier->number) + " on this port (the ZEL restarting); not written again");
            continue;
        }

        startUnit (*unit);
    }
}

void ProductionLine::startUnit (Unit& unit)
{
    if (board == nullptr && ! settings.run.json)
        unit.reporter->status ("updating the ZEL with serial " + describeSerial (unit.entry.serial)
                               + (settings.station && unit.entry.port.isNotEmpty() ? " at " + DeviceList::printable (unit.entry.path) : juce::String()));

    unit.update = std::make_unique<DeviceUpdate> (settings.run, *unit.reporter, unit.entry.path, unit.entry.path, unit.entry.serial,
                                                  unit.entry.port, false, unit.name, true);
    unit.update->start();
}

void ProductionLine::endUnwritten (Unit& unit, const juce::String& outcome, int exitCode, const juce::String& why)
{
    unit.done = true;
    unit.endedAt = Clock::now();
    unit.result = { outcome, exitCode, 0.0, exitCode == DeviceUpdate::exitUpdated ? juce::String() : why };

    if (exitCode == DeviceUpdate::exitUpdated)
    {
        if (! settings.run.json && board == nullptr)
            unit.reporter->status (why);
    }
    else
    {
        unit.reporter->error (why);
    }

    if (settings.run.trace != nullptr)
    {
        DeviceTrace trace (*settings.run.trace, unit.name);
        trace.begin (unit.entry.path, unit.entry.serial, unit.entry.port);
        trace.status (why);
        trace.end (outcome, 0.0);
    }

    if (settings.run.json)
    {
        JsonEvents json (stdout, settings.run.startedAt);
        json.setDevice (unit.entry.path, unit.entry.serial, unit.entry.port);
        json.outcome (outcome, 0, 0, 0.0, unit.result.reason);
    }

    showFinalLine (unit);
}

void ProductionLine::finishUnit (Unit& unit)
{
    unit.result = unit.update->finish();
    unit.done = true;
    unit.endedAt = Clock::now();
    lastNewUnitAt = juce::jmax (lastNewUnitAt, unit.endedAt);
    showFinalLine (unit);
}

void ProductionLine::showFinalLine (const Unit& unit)
{
    if (board != nullptr)
        board->finishRow (unit.boardRow, unit.name + ": " + unit.result.outcome + ", " + juce::String (unit.result.records) + " of "
                                             + juce::String (unit.result.totalRecords) + " records, "
                                             + ConsoleReporter::formatElapsed (unit.result.seconds));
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
    LineSummary summary (settings.station, settings.run.json, settings.run.startedAt);

    for (const auto& unit : units)
        summary.add ({ unit->number, unit->entry.path, unit->entry.port, unit->entry.serial, unit->result });

    return summary.print (ConsolePlatform::stopRequested());
}
