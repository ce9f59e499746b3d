#include "devicesim/SimulatedBootloader.h"

#include "devicesim/SimFrameCodec.h"
#include "devicesim/SimReports.h"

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

SimulatedBootloader::SimulatedBootloader()
{
    configureLocked ({});
}

SimulatedBootloader::Clock::time_point SimulatedBootloader::nowLocked() const
{
    return time != nullptr ? time->now() : Clock::now();
}

void SimulatedBootloader::configureLocked (Config newConfig)
{
    settings = std::move (newConfig);
    settings.reportSize = std::max<size_t> (1, settings.reportSize);
    unplugged = false;
    goneUntil.clear();
    memories.clear();
    receivers.clear();
    notifyReadersLocked();
    handles.clear();
    logs = {};
    commandCounter = 0;

    Config none;
    none.devices.clear();
    none.appearAfterMs = -1;
    applyTimingsLocked (none);
}

void SimulatedBootloader::applyTimingsLocked (const Config& before)
{
    // Appearances count from the moment they are set.
    const auto now = nowLocked();

    if (settings.appearAfterMs != before.appearAfterMs || before.appearAfterMs < 0)
        presentFrom = now + std::chrono::milliseconds (settings.appearAfterMs);

    for (const auto& device : settings.devices)
        if (device.appearAfterMs > 0)
            if (std::none_of (before.devices.begin(), before.devices.end(), [&device] (const SimDevice& d) { return d.path == device.path && d.appearAfterMs == device.appearAfterMs; }))
                goneUntil[device.path] = now + std::chrono::milliseconds (device.appearAfterMs);

    presenceChangedLocked();
}

void SimulatedBootloader::configure (Config config)
{
    std::lock_guard lock (mutex);
    configureLocked (std::move (config));
    configured = true;
}

void SimulatedBootloader::configureFromEnvironment()
{
    std::lock_guard lock (mutex);
    configureLocked ({});
    configured = false;
}

void SimulatedBootloader::amend (const std::function<void (Config&)>& change)
{
    std::lock_guard lock (mutex);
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

void SimulatedBootloader::setClock (SimTime* newTime)
{
    std::lock_guard lock (mutex);
    time = newTime;
    presentFrom = nowLocked() + std::chrono::milliseconds (settings.appearAfterMs);
    notifyReadersLocked();
}

void SimulatedBootloader::notifyReadersLocked()
{
    for (auto& [id, handle] : handles)
        handle.reportsChanged->notify_all();
}

void SimulatedBootloader::presenceChangedLocked()
{
    ++presenceChanges;
    presenceChanged.notify_all();
}

//==================================================================================================

void SimulatedBootloader::unplug (int backAfterMs)
{
    std::lock_guard lock (mutex);
    configured = true;
    unplugLocked ({}, backAfterMs);
}

void SimulatedBootloader::unplugLocked (const std::string& path, int backAfterMs)
{
    // Plugged in again later, it is a new device to the host: the old handles stay dead.
    const auto back = backAfterMs >= 0 ? Clock::now() + std::chrono::milliseconds (backAfterMs) : Clock::time_point::max();

    if (path.empty() && backAfterMs < 0)
        unplugged = true;

    for (const auto& device : settings.devices)
    {
        if (device.isBootloader() && (path.empty() || device.path == path))
        {
            goneUntil[device.path] = std::max (goneUntil[device.path], back);
            ++departures[device.path];
        }
    }

    for (auto& [id, handle] : handles)
    {
        if (handle.isBootloader && (path.empty() || handle.path == path))
        {
            handle.dead = true;
            handle.reports.clear();
        }
    }

    presenceChangedLocked();
    notifyReadersLocked();
}

void SimulatedBootloader::injectInputReport (std::vector<uint8_t> bytes)
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();

    for (auto& [id, handle] : handles)
    {
        if (! handle.isBootloader || handle.dead)
            continue;

        const auto at = std::upper_bound (handle.reports.begin(), handle.reports.end(), now,
                                          [] (Clock::time_point t, const Report& r) { return t < r.readyAt; });
        handle.reports.insert (at, Report { now, bytes });
    }

    notifyReadersLocked();
}

//==================================================================================================

SimCounts SimulatedBootloader::countsLocked() const
{
    auto c = logs.counts;
    c.writes = logs.writes.size();
    c.commands = logs.commands.size();
    c.reads = logs.reads.size();
    c.openHandles = static_cast<int> (handles.size());
    c.unplugged = unplugged;
    return c;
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
            copy.flashes[device.path] = it != memories.end() ? it->second.flash : SimFlash();
        }
    }

    return copy;
}

void SimulatedBootloader::clearLogs()
{
    std::lock_guard lock (mutex);
    const auto kept = logs.counts;
    logs = {};
    logs.counts = kept;
    logs.swapped.clear();
}

//==================================================================================================

const SimDevice* SimulatedBootloader::deviceLocked (const std::string& path) const
{
    for (const auto& device : settings.devices)
        if (device.path == path)
            return &device;

    return nullptr;
}

int SimulatedBootloader::bootloaderIndexLocked (const std::string& path) const
{
    int index = 0;

    for (const auto& device : settings.devices)
    {
        if (device.isBootloader())
        {
            if (device.path == path)
                return index;

            ++index;
        }
    }

    return -1;
}

bool SimulatedBootloader::presentLocked (const SimDevice& device, Clock::time_point now) const
{
    if (! device.isBootloader())
        return true;

    const auto it = goneUntil.find (device.path);
    return ! unplugged && now >= presentFrom && (it == goneUntil.end() || now >= it->second);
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
            present.push_back ({ device.path, it != departures.end() ? it->second : 0 });
        }
    }

    return present;
}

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

        for (const auto& [path, back] : goneUntil)
            if (back > now)
                until = std::min (until, back);
    }

    presenceChanged.wait_until (lock, until, [this, changeCount] { return presenceChanges != changeCount; });
    changeCount = presenceChanges;
}

//==================================================================================================

void SimulatedBootloader::ensureScenarioApplied()
{
    // Held across the whole scenario so no other hid_* call sees it half applied.
    std::lock_guard scenarioLock (scenarioMutex);

    {
        std::lock_guard lock (mutex);

        if (configured)
            return;

        configured = true;
    }

    const char* scenario = std::getenv ("ZEL_STANDIN");

    if (scenario == nullptr || *scenario == '\0')
        return;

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

    if (kind == ApiCallKind::freeEnumeration)
        --logs.counts.liveEnumerations;
}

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
        error = found ? "Permission denied" : "No such device";
        logs.apiCalls.push_back ({ ApiCallKind::openFailed, path, now });
        return 0;
    }

    const auto id = nextHandleId++;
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
    logs.writes.push_back ({ std::vector<uint8_t> (data, data + size), now, handle.path, false });

    if (handle.dead)
    {
        error = "Device disconnected";
        return -1;
    }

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

        for (size_t i = 1; i < size; ++i)
        {
            const auto result = decoder.push (data[i]);

            if (result == SimFrameDecoder::Result::invalidFrame)
            {
                ++logs.counts.invalidFrames;
            }
            else if (result == SimFrameDecoder::Result::frame && ! handleCommandLocked (handle, decoder.body(), now))
            {
                error = "Device disconnected";
                return -1;
            }
        }
    }

    logs.writes.back().accepted = true;
    return static_cast<int> (size);
}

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
        if (settings.failingReads > 0)
            --settings.failingReads;

        error = "Simulated read failure";
        return -1;
    }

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
            const auto count = std::min (size, report.size());

            if (count > 0)
            {
                std::memcpy (data, report.data(), count);
                logs.reads.emplace_back (data, data + count);
            }

            handle.reports.pop_front();
            return static_cast<int> (count);
        }

        if (timeout == 0 || (timeout > 0 && now >= deadline))
            return 0;

        auto wakeAt = deadline;
        const bool haveWake = timeout > 0 || ! handle.reports.empty();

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

            if (! goOn)
                return 0;

            continue;
        }

        // Held here: the handle may be closed, and its entry freed, while this waits.
        const auto changed = handle.reportsChanged;

        if (haveWake)
            changed->wait_until (lock, wakeAt);
        else
            changed->wait (lock);
    }
}

//==================================================================================================

std::optional<FaultRule> SimulatedBootloader::takeFaultLocked (Fault fault, int index, uint8_t code, const std::string& path, int deviceIndex)
{
    const auto device = bootloaderIndexLocked (path);

    for (auto& rule : settings.faults)
    {
        if (rule.fault != fault || rule.times == 0 || (rule.device >= 0 && rule.device != device))
            continue;

        const auto at = rule.device < 0 ? index : deviceIndex;

        if ((rule.atCommand != 0 && rule.atCommand != at) || (rule.code != 0 && rule.code != code))
            continue;

        if (rule.skip > 0)
        {
            // Unplugged after the last one let through: from the next command on, whatever it is.
            if (--rule.skip == 0 && fault == Fault::vanish)
                rule.atCommand = rule.code = 0;

            continue;
        }

        if (rule.times > 0)
            --rule.times;

        return rule;
    }

    return std::nullopt;
}

bool SimulatedBootloader::handleCommandLocked (Handle& handle, const std::vector<uint8_t>& body, Clock::time_point now)
{
    const auto code = body.front();
    const std::vector<uint8_t> payload (body.begin() + 1, body.end());
    auto& memory = memories[handle.path];
    auto& counts = logs.counts;
    const auto next = commandCounter + 1;

    if (auto rule = takeFaultLocked (Fault::vanish, next, code, handle.path, memory.commands + 1))
    {
        if (rule->device < 0)
            unplugLocked ({}, -1);
        else
            unplugLocked (handle.path, rule->value > 0 ? rule->value : -1);

        return false;
    }

    // Lost on the way: the host's write went through, and the device knows nothing of it.
    if (code != codeFinish && takeFaultLocked (Fault::lost, next, code, handle.path, memory.commands + 1))
    {
        ++counts.lostCommands;
        return true;
    }

    const auto index = ++commandCounter;
    ++memory.commands;
    logs.commands.push_back ({ index, code, payload, now });

    switch (code)
    {
        case codeCheckDevice:
        {
            const auto* device = deviceLocked (handle.path);
            const auto info = device != nullptr && device->bootInfo ? *device->bootInfo : settings.bootInfo;
            queueAnswerLocked (handle, codeCheckDevice, { info[0], info[1] }, index, now);
            break;
        }

        case codeErase:
            memory.flash.erase();
            memory.hexWriter.resetAddressing();
            queueAnswerLocked (handle, codeErase, {}, index, now);
            break;

        case codeProgram:
            ++counts.programCommands;
            applyProgramLocked (memory, payload, index);
            queueAnswerLocked (handle, codeProgram, {}, index, now);
            break;

        case codeFinish:
            // The finish is carried out, then the device restarts: as itself, or another takes
            // its place. Either way the host's handles are dead, as after an unplug.
            if (auto rule = takeFaultLocked (Fault::swap, index, code, handle.path, memory.commands))
            {
                logs.swapped[handle.path].push_back (memory.flash.cells());
                memories.erase (handle.path);
                unplugLocked (handle.path, std::max (1, rule->value));
            }
            else if (auto restart = takeFaultLocked (Fault::restart, index, code, handle.path, memory.commands))
            {
                unplugLocked (handle.path, std::max (1, restart->value));
            }
            break; // no answer

        default:
            break; // unknown codes get no answer
    }

    return true;
}

void SimulatedBootloader::applyProgramLocked (Memory& memory, const std::vector<uint8_t>& payload, int index)
{
    auto fail = [this, index] (int recordNumber, const std::string& text)
    {
        logs.recordErrors.push_back ({ index, "command " + std::to_string (index) + ", record " + std::to_string (recordNumber) + ": " + text });
    };

    if (payload.empty())
    {
        fail (1, "program command carries no record");
        return;
    }

    size_t pos = 0;

    for (int recordNumber = 1; pos < payload.size(); ++recordNumber)
    {
        const auto remaining = payload.size() - pos;
        const auto declared = static_cast<size_t> (payload[pos]) + 5;
        // A length byte claiming more than is there takes the rest, so the check reports it.
        const auto size = remaining < 5 ? remaining : std::min (declared, remaining);
        const auto problem = memory.hexWriter.apply (memory.flash, payload.data() + pos, size);

        if (! problem.empty())
            fail (recordNumber, problem);

        pos += size;
    }
}

void SimulatedBootloader::queueAnswerLocked (Handle& handle, uint8_t code, const std::vector<uint8_t>& data, int index, Clock::time_point now)
{
    const auto deviceIndex = memories[handle.path].commands;
    auto take = [&] (Fault fault) { return takeFaultLocked (fault, index, code, handle.path, deviceIndex); };

    if (take (Fault::silent))
        return;

    auto answerCode = code;
    auto answerData = data;

    if (auto rule = take (Fault::unknownCode))
        answerCode = rule->bytes.empty() ? uint8_t { 0x7E } : rule->bytes.front();

    if (auto rule = take (Fault::verify))
    {
        answerCode = codeVerify;
        answerData = rule->bytes;
        answerData.resize (2);
    }

    std::vector<uint8_t> covered { answerCode };
    covered.insert (covered.end(), answerData.begin(), answerData.end());
    auto crc = SimFrameCodec::crc16 (covered.data(), covered.size());

    if (take (Fault::badCrc))
        crc = static_cast<uint16_t> (crc ^ 0xA5A5);

    std::vector<uint8_t> stream;

    if (auto rule = take (Fault::garbage))
        stream = rule->bytes.empty() ? std::vector<uint8_t> { 0xAA, 0x55, 0x7F } : rule->bytes;

    const auto frame = SimFrameCodec::encodeWithCrc (answerCode, answerData, crc);
    stream.insert (stream.end(), frame.begin(), frame.end());

    const auto* device = deviceLocked (handle.path);
    auto delay = std::chrono::microseconds (device != nullptr && device->latencyUs ? *device->latencyUs : settings.latencyUs);

    if (auto rule = take (Fault::late))
        delay = std::chrono::milliseconds (std::max (0, rule->value));

    const auto split = take (Fault::split);
    const int copies = take (Fault::twice) ? 2 : 1;
    const auto readyAt = now + std::max (delay, std::chrono::microseconds (0));

    if (take (Fault::twoInReport))
        stream.insert (stream.end(), frame.begin(), frame.end());

    const auto stray = take (Fault::stray);
    const auto strayByte = stray && ! stray->bytes.empty() ? stray->bytes.front() : SimFrameCodec::frameEnd;
    const auto strayAt = stray ? stray->value % 4 : -1;

    if (strayAt == 1)
        stream.insert (stream.begin(), strayByte);
    else if (strayAt == 2)
        stream.push_back (strayByte);

    const auto reportSize = settings.reportSize;
    auto reports = SimReports::pack (stream, reportSize, split ? split->value : -1);

    if (strayAt == 0 || strayAt == 3)
    {
        std::vector<uint8_t> alone (reportSize, 0);
        alone.front() = strayByte;
        reports.insert (strayAt == 0 ? reports.end() : reports.begin(), std::move (alone));
    }

    // As hidraw: every handle open on the device gets every report, whoever wrote the command.
    for (auto& [id, reader] : handles)
    {
        if (reader.path != handle.path || reader.dead)
            continue;

        // Kept in order of readiness, so a late answer can be overtaken by a later one.
        auto insertAt = std::upper_bound (reader.reports.begin(), reader.reports.end(), readyAt,
                                          [] (Clock::time_point t, const Report& r) { return t < r.readyAt; });

        for (int copy = 0; copy < copies; ++copy)
            for (const auto& bytes : reports)
                insertAt = std::next (reader.reports.insert (insertAt, Report { readyAt, bytes }));

        reader.reportsChanged->notify_all();
    }
}

} // namespace zel::devicesim
