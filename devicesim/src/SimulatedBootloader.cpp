/*
 * Holds the state of a set of simulated HID devices and serves enumerate, open, read, write and
 * close calls from it. The calls share settings, handles and logs under one mutex, and the helpers
 * whose names end in Locked are called with it held. Written bytes go through a decoder kept per
 * device path, and each complete frame goes to handleCommandLocked(), while read() takes reports
 * from its handle's own queue once they are due. When setClock() has set a time source, a waiting
 * read() advances that source instead of sleeping. The configured flag decides whether
 * ensureScenarioApplied() still consults the environment.
 */
#include "devicesim/SimulatedBootloader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel::devicesim
{

SimulatedBootloader& SimulatedBootloader::instance()
{
    // Never destroyed, so hid_* calls from static destructors elsewhere stay safe.
    static auto* model = new SimulatedBootloader();
    return *model;
}

// Needs no lock, since no other thread can reach the object while it is being built.
SimulatedBootloader::SimulatedBootloader()
{
    resetLocked ({});
}

// Setting configured under the same lock as the reset keeps a later ensureScenarioApplied() from
// replacing these settings.
void SimulatedBootloader::configure (Config config)
{
    std::lock_guard lock (mutex);
    resetLocked (std::move (config));
    configured = true;
}

// Goes back to default settings and clears configured, so the next ensureScenarioApplied() reads
// the environment again.
void SimulatedBootloader::configureFromEnvironment()
{
    std::lock_guard lock (mutex);
    resetLocked ({});
    configured = false;
}

// The change runs with the mutex held, so other threads see the settings either before or after
// it, not halfway.
void SimulatedBootloader::amend (const std::function<void (Config&)>& change)
{
    std::lock_guard lock (mutex);
    // Copied before the change because applyTimingsLocked() is given the old values to work from.
    const auto before = settings;
    change (settings);
    settings.reportSize = std::max<size_t> (1, settings.reportSize);
    configured = true;
    applyTimingsLocked (before);
    notifyReadersLocked();
}

Config SimulatedBootloader::config() const
{
    std::lock_guard lock (mutex);
    return settings;
}

// The time source is kept as a plain pointer and is not owned here. It has to outlive every read()
// that may be advancing it, which happens outside the lock.
void SimulatedBootloader::setClock (SimTime* newTime)
{
    std::lock_guard lock (mutex);
    time = newTime;
    // Counted after the switch, so the delay starts at the new source's present: with
    // appearAfterMs at 500, the devices are due 500 ms after that.
    presentFrom = nowLocked() + std::chrono::milliseconds (settings.appearAfterMs);
    notifyReadersLocked();
}

void SimulatedBootloader::unplug (int backAfterMs)
{
    std::lock_guard lock (mutex);
    // Counts as configuration, so that the next ensureScenarioApplied() does not put the
    // environment's scenario over the unplugged state.
    configured = true;
    unplugLocked ({}, backAfterMs);
}

void SimulatedBootloader::injectInputReport (std::vector<uint8_t> bytes)
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();

    for (auto& [id, handle] : handles)
    {
        if (! handle.isBootloader || handle.dead)
            continue;

        // Goes behind everything already due and ahead of what is due later. With reports due at
        // 10, 20 and 30 and now at 20, the new one lands between 20 and 30. The queue has to stay
        // sorted, because read() looks only at its front.
        const auto at = std::upper_bound (handle.reports.begin(), handle.reports.end(), now,
                                          [] (Clock::time_point t, const Report& r) { return t < r.readyAt; });
        handle.reports.insert (at, Report { now, bytes });
    }

    notifyReadersLocked();
}

SimCounts SimulatedBootloader::counts() const
{
    std::lock_guard lock (mutex);
    return countsLocked();
}

SimLog SimulatedBootloader::log() const
{
    std::lock_guard lock (mutex);
    auto copy = logs;
    copy.counts = countsLocked();

    for (const auto& device : settings.devices)
    {
        if (device.isBootloader())
        {
            copy.bootloaderPaths.push_back (device.path);
            const auto it = memories.find (device.path);
            // A bootloader without a memory entry still gets an empty flash, so every path in
            // bootloaderPaths can be looked up in flashes.
            copy.flashes[device.path] = it != memories.end() ? it->second.flash : SimFlash();
        }
    }

    return copy;
}

std::vector<SimulatedBootloader::Presence> SimulatedBootloader::presentBootloaders() const
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();
    std::vector<Presence> present;

    for (const auto& device : settings.devices)
    {
        if (device.isBootloader() && presentLocked (device, now))
        {
            const auto it = departures.find (device.path);
            // A path without an entry in departures is reported with 0.
            present.push_back ({ device.path, it != departures.end() ? it->second : 0 });
        }
    }

    return present;
}

// The caller passes the change count it saw last and gets the current one back. If the two already
// differ, the wait ends at once, so a change between two calls is not missed.
void SimulatedBootloader::waitForPresenceChange (uint64_t& changeCount, int timeoutMs) const
{
    std::unique_lock lock (mutex);
    auto until = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // What changes with time alone (an appearance, a device coming back) is due at a known moment.
    if (time == nullptr)
    {
        const auto now = Clock::now();

        if (presentFrom > now)
            until = std::min (until, presentFrom);

        // A return due in 300 ms ends a 1000 ms wait after 300 ms, even if presenceChanges has not
        // moved. Callers therefore look at the devices again after each return, whatever the count
        // says.
        for (const auto& [path, back] : goneUntil)
            if (back > now)
                until = std::min (until, back);
    }

    // The lambda holds the caller's old count by value, and a wake-up without a change goes back
    // to waiting.
    presenceChanged.wait_until (lock, until, [this, changeCount] { return presenceChanges != changeCount; });
    changeCount = presenceChanges;
}

void SimulatedBootloader::ensureScenarioApplied()
{
    // Held across the whole scenario so no other hid_* call sees it half applied.
    std::lock_guard scenarioLock (scenarioMutex);

    {
        std::lock_guard lock (mutex);

        if (configured)
            return;

        // Set before the environment is read, so a missing or faulty scenario is not tried again
        // on each call. The block ends here because configure() takes the same mutex.
        configured = true;
    }

    const char* scenario = std::getenv ("ZEL_STANDIN");

    if (scenario == nullptr || *scenario == '\0')
        return;

    // Built apart from the live settings, so a text with a problem costs a message on stderr and
    // changes nothing.
    Config config;
    const auto problem = config.applyScenario (scenario);

    if (! problem.empty())
        std::fprintf (stderr, "ZEL_STANDIN ignored: %s\n", problem.c_str());
    else
        configure (std::move (config));
}

void SimulatedBootloader::noteCall (ApiCallKind kind)
{
    std::lock_guard lock (mutex);
    logs.apiCalls.push_back ({ kind, {}, nowLocked() });

    // Balances the count that enumerate() raised when it handed out the list.
    if (kind == ApiCallKind::freeEnumeration)
        --logs.counts.liveEnumerations;
}

// An id of 0 matches any device. With asCall false the look leaves no trace in the log or the
// counts.
std::vector<SimDevice> SimulatedBootloader::enumerate (uint16_t vendorId, uint16_t productId, bool asCall)
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();

    if (asCall)
        logs.apiCalls.push_back ({ ApiCallKind::enumerate, {}, now });

    std::vector<SimDevice> result;

    for (const auto& device : settings.devices)
        if (presentLocked (device, now) && (vendorId == 0 || vendorId == device.vendorId) && (productId == 0 || productId == device.productId))
            result.push_back (device);

    // An empty result does not count as a live list.
    if (asCall && ! result.empty())
        ++logs.counts.liveEnumerations;

    return result;
}

uint64_t SimulatedBootloader::open (const std::string& path, std::string& error)
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();
    const auto* device = deviceLocked (path);
    const bool found = device != nullptr && presentLocked (*device, now);

    if (! found || settings.openFails)
    {
        // The error tells an absent device from one that is present but refuses to open. In both
        // cases the returned handle is 0.
        error = found ? "Permission denied" : "No such device";
        logs.apiCalls.push_back ({ ApiCallKind::openFailed, path, now });
        return 0;
    }

    const auto id = nextHandleId++;
    // Creates the entry, so each open gets a report queue of its own, even for the same path.
    auto& handle = handles[id];
    handle.path = path;
    handle.isBootloader = device->isBootloader();
    logs.apiCalls.push_back ({ ApiCallKind::open, path, now });
    return id;
}

void SimulatedBootloader::close (uint64_t handle)
{
    std::lock_guard lock (mutex);
    std::string path;

    if (auto it = handles.find (handle); it != handles.end())
    {
        path = it->second.path;
        // A read waiting on this handle cannot go on until the lock is released. By then the entry
        // is gone, so its fresh lookup fails and it returns -1.
        it->second.reportsChanged->notify_all();
        handles.erase (it);
    }

    logs.apiCalls.push_back ({ ApiCallKind::close, path, nowLocked() });
    notifyReadersLocked();
}

std::optional<SimDevice> SimulatedBootloader::entryFor (uint64_t handle) const
{
    std::lock_guard lock (mutex);
    const auto it = handles.find (handle);
    // Presence is not tested, so the entry is found even while the device is unplugged.
    const auto* device = it != handles.end() ? deviceLocked (it->second.path) : nullptr;
    return device != nullptr ? std::optional<SimDevice> (*device) : std::nullopt;
}

int SimulatedBootloader::setNonBlocking (uint64_t handle, bool nonBlocking, std::string& error)
{
    std::lock_guard lock (mutex);
    const auto it = handles.find (handle);

    if (it == handles.end())
    {
        error = "Invalid device handle";
        return -1;
    }

    it->second.nonBlocking = nonBlocking;
    it->second.reportsChanged->notify_all();
    return 0;
}

int SimulatedBootloader::write (uint64_t handleId, const uint8_t* data, size_t size, std::string& error)
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();
    const auto it = handles.find (handleId);

    if (it == handles.end())
    {
        error = "Invalid device handle";
        return -1;
    }

    auto& handle = it->second;
    // Logged as not accepted before the checks, so that refused writes show up too. The flag is
    // set at the end, where back() is still this write because the lock was held throughout.
    logs.writes.push_back ({ std::vector<uint8_t> (data, data + size), now, handle.path, false });

    if (handle.dead)
    {
        error = "Device disconnected";
        return -1;
    }

    // A size of 0 has to be refused before data[0] is read.
    if (size == 0 || size > maxWriteSize)
    {
        error = "Write of " + std::to_string (size) + " bytes does not fit a 64-byte report plus report id";
        return -1;
    }

    // The bootloader uses no report ids; anything else here is a host bug worth failing loudly.
    if (data[0] != 0)
    {
        error = "Report id must be 0";
        return -1;
    }

    if (handle.isBootloader)
    {
        // One receiver per device: the reports of every handle reach it in turn.
        auto& decoder = receivers[handle.path];

        // Starts behind the report id. The decoder keeps its state between writes, so a frame may
        // span several reports, and one report may complete more than one frame.
        for (size_t i = 1; i < size; ++i)
        {
            const auto result = decoder.push (data[i]);

            if (result == SimFrameCodec::Result::invalidFrame)
            {
                ++logs.counts.invalidFrames;
            }
            else if (result == SimFrameCodec::Result::frame && ! handleCommandLocked (handle, decoder.body(), now))
            {
                error = "Device disconnected";
                return -1;
            }
        }
    }

    logs.writes.back().accepted = true;
    return static_cast<int> (size);
}

// Returns the number of bytes copied, 0 when nothing came in time, or -1 with an error text.
int SimulatedBootloader::read (uint64_t handleId, uint8_t* data, size_t size, std::optional<int> timeoutMs, std::string& error)
{
    std::unique_lock lock (mutex);
    auto it = handles.find (handleId);

    if (it == handles.end())
    {
        error = "Invalid device handle";
        return -1;
    }

    if (settings.failingReads != 0)
    {
        // A positive count is used up, so 2 fails two reads and lets the third through. A negative
        // one is left alone and fails every read.
        if (settings.failingReads > 0)
            --settings.failingReads;

        error = "Simulated read failure";
        return -1;
    }

    // Without an explicit timeout the handle's mode decides: 0 returns at once, -1 waits without
    // limit.
    const int timeout = timeoutMs ? *timeoutMs : (it->second.nonBlocking ? 0 : -1);
    const auto deadline = nowLocked() + std::chrono::milliseconds (std::max (timeout, 0));

    for (;;)
    {
        // Looked up again after every wait: the handle may have been closed meanwhile.
        it = handles.find (handleId);

        if (it == handles.end())
        {
            error = "Device closed while reading";
            return -1;
        }

        auto& handle = it->second;

        if (handle.dead)
        {
            error = "Device disconnected";
            return -1;
        }

        const auto now = nowLocked();

        if (! handle.reports.empty() && handle.reports.front().readyAt <= now)
        {
            const auto& report = handle.reports.front().bytes;
            // A report longer than the buffer is cut, and its rest is dropped with it: reading a
            // 64-byte report into 10 bytes loses 54.
            const auto count = std::min (size, report.size());

            if (count > 0)
            {
                std::memcpy (data, report.data(), count);
                logs.reads.emplace_back (data, data + count);
            }

            handle.reports.pop_front();
            return static_cast<int> (count);
        }

        // Tested after the queue, so a report that is already due is delivered even with a timeout
        // of 0.
        if (timeout == 0 || (timeout > 0 && now >= deadline))
            return 0;

        auto wakeAt = deadline;
        const bool haveWake = timeout > 0 || ! handle.reports.empty();

        // Wakes at the earlier of the two: with 100 ms left and a report due in 30 ms, after 30
        // ms. Without a limit, deadline is just the starting time, so the report's time replaces
        // it.
        if (! handle.reports.empty() && (timeout < 0 || handle.reports.front().readyAt < wakeAt))
            wakeAt = handle.reports.front().readyAt;

        if (time != nullptr && haveWake)
        {
            // Waiting is time passing: on to the next report or the deadline, at once. Unlocked,
            // so that a driver stopping the clock at a limit can look and act meanwhile.
            auto* source = time;
            lock.unlock();
            const auto goOn = source->advanceTowards (wakeAt);
            lock.lock();

            // A time source that refuses to go on ends the read as if it had timed out.
            if (! goOn)
                return 0;

            continue;
        }

        // Held here: the handle may be closed, and its entry freed, while this waits.
        const auto changed = handle.reportsChanged;

        // Without a wake time there is no limit and no queued report, so only a notification can
        // end the wait. Any wake-up just starts the loop again, which checks everything afresh.
        if (haveWake)
            changed->wait_until (lock, wakeAt);
        else
            changed->wait (lock);
    }
}

} // namespace zel::devicesim
