#pragma once

#include "DeviceList.h"
#include "DeviceUpdate.h"
#include "DeviceWatcher.h"
#include "ProgressBoard.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

/**
    zel-flash --all: every connected ZEL updated at once, each by its own engine and worker on the
    one message loop, so that a device that fails, falls silent or is unplugged changes nothing
    for the others. In station mode (--all --wait) it keeps looking, and every arrival of a
    bootloader (a node that was not there at the last look) is a unit of its own and is written,
    whatever its serial, until Ctrl+C or until no new unit came for the seconds given. Then the
    summary, one row for every unit seen.
*/
class ProductionLine final : private juce::Timer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        DeviceUpdate::Run run;
        bool station = false;
        int idleSeconds = -1;                   // station mode: stop after this long without a new unit; -1: never
        double settleSeconds = 3.0;             // station mode: a unit back this soon after its success is the same
        bool terminal = false;                  // standard output is a terminal: one live line per device
        std::function<void()> afterEachMessage; // optional: what the run checks between messages
    };

    explicit ProductionLine (const Settings& settings);
    ~ProductionLine() override;

    /** Runs the message loop until the line is done; returns the exit status. */
    int run();

private:
    struct Unit
    {
        int number = 0; // its arrival in the run, from 1
        DeviceList::Entry entry;
        juce::String name; // what every line calls it: by port (or path) and, in a station, arrival
        Clock::time_point arrivedAt, endedAt;
        std::unique_ptr<ConsoleReporter> reporter;
        std::unique_ptr<DeviceUpdate> update; // none until it starts, and never for one not written
        DeviceUpdate::Result result;
        int boardRow = -1;
        bool done = false;
        bool restartTaken = false; // its success already accounts for one return within the settle time
    };

    void timerCallback() override;
    void devicesChanged (const juce::Array<DeviceWatcher::Change>& changes);
    void nodeRemoved (const juce::String& path);
    void look();
    void arrive (const DeviceList::Entry& entry);
    void warnOfSharedSerial (const Unit& unit);
    void startWaitingUnits();
    bool isPathInUse (const juce::String& path) const;
    Unit* findEarlierSuccess (const Unit& unit);
    void startUnit (Unit& unit);
    void endUnwritten (Unit& unit, const juce::String& outcome, int exitCode, const juce::String& why);
    void finishUnit (Unit& unit);
    void showFinalLine (const Unit& unit);
    bool anyRunning() const;
    int printSummary();

    static juce::String slotOf (const DeviceList::Entry& entry);

    const Settings settings;
    std::unique_ptr<ProgressBoard> board;
    std::vector<std::unique_ptr<Unit>> units;

    // Where the system tells of nodes coming and going; without it, station mode looks itself.
    std::unique_ptr<DeviceWatcher> watcher;

    // The node paths at the last look: a path not among them is an arrival.
    juce::StringArray lastListed;
    juce::StringArray serialsWarnedOf;
    Clock::time_point lastNewUnitAt;
    bool looking = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductionLine)
};
