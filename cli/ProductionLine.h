#pragma once

#include "DeviceList.h"
#include "DeviceUpdate.h"
#include "ProgressBoard.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

/**
    zel-flash --all: every connected ZEL updated at once, each by its own engine and worker on the
    one message loop, so that a device that fails, falls silent or is unplugged changes nothing
    for the others. In station mode (--all --wait) it keeps looking and updates every bootloader
    that appears, each unit once by serial (by path when it has none), a failed one again when it
    comes back, until Ctrl+C or until no new unit came for the seconds given. Then the summary.
*/
class ProductionLine final : private juce::Timer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        DeviceUpdate::Run run;
        bool station = false;
        int idleSeconds = -1; // station mode: stop after this long without a new unit; -1: never
        bool terminal = false; // standard output is a terminal: one live line per device
        std::function<void()> afterEachMessage; // optional: what the run checks between messages
    };

    explicit ProductionLine (const Settings& settings);
    ~ProductionLine() override;

    /** Runs the message loop until the line is done; returns the exit status. */
    int run();

private:
    struct Unit
    {
        juce::String key; // the serial, or the path when the device has none
        DeviceList::Entry entry;
        std::unique_ptr<ConsoleReporter> reporter;
        std::unique_ptr<DeviceUpdate> update;
        DeviceUpdate::Result result;
        int boardRow = -1;
        bool done = false;
        bool seenGone = false; // not listed at some look while it was being updated
    };

    void timerCallback() override;
    void scan();
    void startUnit (const juce::String& key, const DeviceList::Entry& entry);
    void finishUnit (Unit& unit);
    bool anyRunning() const;
    int printSummary();

    const Settings settings;
    std::unique_ptr<ProgressBoard> board;
    std::vector<std::unique_ptr<Unit>> units;

    // Units that failed and have not yet been seen gone: they are not started again until then.
    juce::StringArray waitingToReappear;
    Clock::time_point lastNewUnitAt;
    bool looking = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductionLine)
};
