/*
 * Simulates devices that take commands on open handles and answer with timed reports, with faults
 * chosen by the settings. A command enters at handleCommandLocked, which counts and logs it, acts
 * on the device's memory and calls queueAnswerLocked. There answer and pack turn the reply into
 * reports, which join the queue of each live handle on the same path. Memory belongs to the path
 * and not to the handle, so it outlasts an unplug. None of these methods takes a lock, so the
 * shared state has to be guarded before they are called.
 */
#include "devicesim/SimDevices.h"

#include "devicesim/SimFrameCodec.h"

#include <algorithm>
#include <functional>

namespace zel::devicesim
{

namespace
{
    // The reports of reportSize bytes (zeros after the stream); splitAt >= 0 spreads it over
    // two, splitAt bytes in the first (0: half).
    std::vector<std::vector<uint8_t>> pack (const std::vector<uint8_t>& stream, size_t reportSize, int splitAt)
    {
        std::vector<std::vector<uint8_t>> reports;

        // A stream of fewer than two bytes cannot be divided and goes out whole by the loop below.
        if (splitAt >= 0 && stream.size() >= 2)
        {
            // The first part sits at the end of its report behind zeros (ignored before a frame
            // starts), so the frame itself is continuous across the two reports.
            auto first = splitAt == 0 ? stream.size() / 2 : static_cast<size_t> (splitAt);
            // At least one byte is left for the second report, and the first part never exceeds a
            // report. With 10 bytes, reports of 64 and splitAt 80, first becomes 9; with splitAt 0
            // it is 5, behind 59 zeros.
            first = std::min ({ first, stream.size() - 1, reportSize });

            std::vector<uint8_t> head (reportSize - first, 0);
            head.insert (head.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t> (first));
            reports.push_back (std::move (head));

            std::vector<uint8_t> tail (stream.begin() + static_cast<std::ptrdiff_t> (first), stream.end());
            // The max only lets resize add zeros; a tail longer than reportSize keeps its bytes.
            tail.resize (std::max (tail.size(), reportSize), 0);
            reports.push_back (std::move (tail));
            return reports;
        }

        // reportSize must be at least 1, or pos would not advance. A 70-byte stream in reports of
        // 64 gives one full report and one with 6 bytes and 58 zeros.
        for (size_t pos = 0; pos < stream.size(); pos += reportSize)
        {
            const auto end = std::min (stream.size(), pos + reportSize);
            std::vector<uint8_t> report (stream.begin() + static_cast<std::ptrdiff_t> (pos),
                                         stream.begin() + static_cast<std::ptrdiff_t> (end));
            report.resize (reportSize, 0);
            reports.push_back (std::move (report));
        }

        return reports;
    }

    // The reports of one answer frame, with the faults take gives for it.
    std::vector<std::vector<uint8_t>> answer (uint8_t code, std::vector<uint8_t> data, size_t reportSize,
                                              const std::function<std::optional<FaultRule> (Fault)>& take)
    {
        // The code is replaced before encoding, so the CRC still matches the changed answer.
        if (auto rule = take (Fault::unknownCode))
            code = rule->bytes.empty() ? uint8_t { 0x7E } : rule->bytes.front();

        // Checked after unknownCode, so code 4 wins when both faults apply. The rule's bytes are
        // cut or zero-filled to exactly two.
        if (auto rule = take (Fault::verify))
        {
            code = 4; // Verify
            data = rule->bytes;
            data.resize (2);
        }

        // Any non-zero XOR is certain to make the CRC wrong, while the framing stays intact.
        const auto frame = SimFrameCodec::encode (code, data, take (Fault::badCrc) ? 0xA5A5 : 0);
        std::vector<uint8_t> stream;

        // The garbage goes in front of the frame, in the same stream, so it also shifts where pack
        // cuts the reports.
        if (auto rule = take (Fault::garbage))
            stream = rule->bytes.empty() ? std::vector<uint8_t> { 0xAA, 0x55, 0x7F } : rule->bytes;

        stream.insert (stream.end(), frame.begin(), frame.end());
        const auto split = take (Fault::split);

        // The second copy follows directly in the stream; both share one report only if they fit
        // in reportSize.
        if (take (Fault::twoInReport))
            stream.insert (stream.end(), frame.begin(), frame.end());

        const auto stray = take (Fault::stray);
        const auto strayByte = stray && ! stray->bytes.empty() ? stray->bytes.front() : SimFrameCodec::frameEnd;
        // The remainder picks the place: 0 a report of its own after the answer, 1 in front of the
        // stream, 2 behind it, 3 a report of its own before the answer. A value of 6 gives 2; -1
        // means no stray byte.
        const auto strayAt = stray ? stray->value % 4 : -1;

        if (strayAt == 1)
            stream.insert (stream.begin(), strayByte);
        else if (strayAt == 2)
            stream.push_back (strayByte);

        auto reports = pack (stream, reportSize, split ? split->value : -1);

        if (strayAt == 0 || strayAt == 3)
        {
            std::vector<uint8_t> alone (reportSize, 0);
            alone.front() = strayByte;
            reports.insert (strayAt == 0 ? reports.end() : reports.begin(), std::move (alone));
        }

        return reports;
    }
} // namespace

// A clock set through time takes precedence; a null pointer means the real clock.
SimDevices::Clock::time_point SimDevices::nowLocked() const
{
    return time != nullptr ? time->now() : Clock::now();
}

void SimDevices::resetLocked (Config newConfig)
{
    settings = std::move (newConfig);
    // The code that cuts streams into reports needs a size of at least 1, so 0 is raised here.
    settings.reportSize = std::max<size_t> (1, settings.reportSize);
    unplugged = false;
    goneUntil.clear();
    memories.clear();
    receivers.clear();
    // Waiting readers must be woken while handles still lists them; after the clear there would be
    // nobody left to notify.
    notifyReadersLocked();
    handles.clear();
    logs = {};
    commandCounter = 0;

    // Comparing with an empty configuration of negative delay makes every timing count as new, so
    // all appearances start from this reset.
    Config none;
    none.devices.clear();
    none.appearAfterMs = -1;
    applyTimingsLocked (none);
}

void SimDevices::applyTimingsLocked (const Config& before)
{
    // Appearances count from the moment they are set.
    const auto now = nowLocked();

    // An unchanged delay keeps its old starting point, so applying other settings does not make
    // the devices wait again.
    if (settings.appearAfterMs != before.appearAfterMs || before.appearAfterMs < 0)
        presentFrom = now + std::chrono::milliseconds (settings.appearAfterMs);

    // Only a device whose path and delay pair was not there before gets a new deadline. Going from
    // 500 to 800 ms starts a full 800 ms from now.
    for (const auto& device : settings.devices)
        if (device.appearAfterMs > 0)
            if (std::none_of (before.devices.begin(), before.devices.end(), [&device] (const SimDevice& d) { return d.path == device.path && d.appearAfterMs == device.appearAfterMs; }))
                goneUntil[device.path] = now + std::chrono::milliseconds (device.appearAfterMs);

    presenceChangedLocked();
}

void SimDevices::notifyReadersLocked()
{
    for (auto& [id, handle] : handles)
        handle.reportsChanged->notify_all();
}

void SimDevices::presenceChangedLocked()
{
    // Counted before the wake-up, so a woken waiter finds the number already changed.
    ++presenceChanges;
    presenceChanged.notify_all();
}

// Takes away the bootloader at path, or all bootloaders if path is empty. A negative backAfterMs
// means they do not come back by themselves; other devices are left alone.
void SimDevices::unplugLocked (const std::string& path, int backAfterMs)
{
    // Plugged in again later, it is a new device to the host: the old handles stay dead.
    const auto back = backAfterMs >= 0 ? Clock::now() + std::chrono::milliseconds (backAfterMs) : Clock::time_point::max();

    // The flag hides every bootloader whatever its own deadline, until resetLocked clears it.
    if (path.empty() && backAfterMs < 0)
        unplugged = true;

    for (const auto& device : settings.devices)
    {
        if (device.isBootloader() && (path.empty() || device.path == path))
        {
            // The later of the two times wins, so a short unplug cannot shorten an absence already
            // running.
            goneUntil[device.path] = std::max (goneUntil[device.path], back);
            ++departures[device.path];
        }
    }

    for (auto& [id, handle] : handles)
    {
        if (handle.isBootloader && (path.empty() || handle.path == path))
        {
            // Answers still queued are lost with the handle. The readers are notified at the end,
            // so that none keeps waiting on a dead handle.
            handle.dead = true;
            handle.reports.clear();
        }
    }

    presenceChangedLocked();
    notifyReadersLocked();
}

// Works on a copy of the stored counters and fills in the totals that follow from the logs and
// handles, so those need no upkeep elsewhere.
SimCounts SimDevices::countsLocked() const
{
    auto c = logs.counts;
    c.writes = logs.writes.size();
    c.commands = logs.commands.size();
    c.reads = logs.reads.size();
    c.openHandles = static_cast<int> (handles.size());
    c.unplugged = unplugged;
    return c;
}

// The pointer leads into settings.devices and must not be kept once that list changes. An unknown
// path gives null.
const SimDevice* SimDevices::deviceLocked (const std::string& path) const
{
    for (const auto& device : settings.devices)
        if (device.path == path)
            return &device;

    return nullptr;
}

// Counts bootloaders only, from 0. In the list plain device, bootloader A, bootloader B, the path
// of B gives 1; a path that is no bootloader gives -1.
int SimDevices::bootloaderIndexLocked (const std::string& path) const
{
    int index = 0;

    for (const auto& device : settings.devices)
        if (device.isBootloader() && device.path != path)
            ++index;
        else if (device.isBootloader())
            return index;

    return -1;
}

// A bootloader is present only if no general unplug holds, the common start time has passed and
// its own deadline, if any, has too.
bool SimDevices::presentLocked (const SimDevice& device, Clock::time_point now) const
{
    if (! device.isBootloader())
        return true;

    const auto it = goneUntil.find (device.path);
    return ! unplugged && now >= presentFrom && (it == goneUntil.end() || now >= it->second);
}

// index numbers commands over all devices and deviceIndex those of this device, so a rule can be
// matched against either.
std::optional<FaultRule> SimDevices::takeFaultLocked (Fault fault, int index, uint8_t code, const std::string& path, int deviceIndex)
{
    return settings.takeFault (fault, index, code, bootloaderIndexLocked (path), deviceIndex);
}

// The body must hold at least the code byte. Returns false only when the device vanishes on this
// command; lost, unknown and unanswered commands return true.
bool SimDevices::handleCommandLocked (Handle& handle, const std::vector<uint8_t>& body, Clock::time_point now)
{
    const auto code = body.front();
    const std::vector<uint8_t> payload (body.begin() + 1, body.end());
    auto& memory = memories[handle.path];
    auto& counts = logs.counts;
    const auto next = commandCounter + 1;

    // Vanish and lost are asked with the number the command would get, before anything is counted.
    // If command 3 is lost, the next one to arrive is number 3 again.
    if (auto rule = takeFaultLocked (Fault::vanish, next, code, handle.path, memory.commands + 1))
    {
        // A rule with a negative device removes all bootloaders for good; otherwise only this one
        // goes, returning after value milliseconds if that is above 0.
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
            // The device's own boot information takes precedence over the common one.
            const auto info = device != nullptr && device->bootInfo ? *device->bootInfo : settings.bootInfo;
            queueAnswerLocked (handle, codeCheckDevice, { info[0], info[1] }, index, now);
            break;
        }

        case codeErase:
            memory.flash.erase();
            queueAnswerLocked (handle, codeErase, {}, index, now);
            break;

        case codeProgram:
            ++counts.programCommands;
            for (const auto& [record, problem] : memory.flash.applyRecords (payload))
                logs.recordErrors.push_back ({ index, "command " + std::to_string (index) + ", record " + std::to_string (record) + ": " + problem });

            // The answer carries no data whether or not records had problems; those are found only
            // in logs.recordErrors.
            queueAnswerLocked (handle, codeProgram, {}, index, now);
            break;

        case codeFinish:
            // The finish is carried out, then the device restarts: as itself, or another takes
            // its place. Either way the host's handles are dead, as after an unplug.
            if (auto rule = takeFaultLocked (Fault::swap, index, code, handle.path, memory.commands))
            {
                // The cells are saved first because erasing the entry destroys the flash. The
                // memory reference is dangling after that and must not be used; the next command
                // on this path starts with a fresh memory.
                logs.swapped[handle.path].push_back (memory.flash.cells());
                memories.erase (handle.path);
                unplugLocked (handle.path, std::max (1, rule->value));
            }
            else if (auto restart = takeFaultLocked (Fault::restart, index, code, handle.path, memory.commands))
            {
                // The memory entry stays, so the programmed flash survives the restart. The
                // minimum of 1 ms keeps a value of 0 or less from meaning gone for good.
                unplugLocked (handle.path, std::max (1, restart->value));
            }
            break; // no answer

        default:
            break; // unknown codes get no answer
    }

    return true;
}

void SimDevices::queueAnswerLocked (Handle& handle, uint8_t code, const std::vector<uint8_t>& data, int index, Clock::time_point now)
{
    // handleCommandLocked has already counted this command, so the number includes it.
    const auto deviceIndex = memories[handle.path].commands;
    auto take = [&] (Fault fault) { return takeFaultLocked (fault, index, code, handle.path, deviceIndex); };

    if (take (Fault::silent))
        return;

    const auto* device = deviceLocked (handle.path);
    auto delay = std::chrono::microseconds (device != nullptr && device->latencyUs ? *device->latencyUs : settings.latencyUs);

    // The late time replaces the normal latency and is not added to it.
    if (auto rule = take (Fault::late))
        delay = std::chrono::milliseconds (rule->value);

    const auto readyAt = now + std::max (delay, std::chrono::microseconds (0));
    const int copies = take (Fault::twice) ? 2 : 1;
    const auto reports = answer (code, data, settings.reportSize, take);

    // As hidraw: every handle open on the device gets every report, whoever wrote the command.
    for (auto& [id, reader] : handles)
    {
        if (reader.path != handle.path || reader.dead)
            continue;

        // Kept in order of readiness, so a late answer can be overtaken by a later one.
        auto insertAt = std::upper_bound (reader.reports.begin(), reader.reports.end(), readyAt,
                                          [] (Clock::time_point t, const Report& r) { return t < r.readyAt; });

        // Continuing behind the report just inserted keeps split parts and copies in order, and
        // renews the iterator that the insertion may invalidate. An answer ready in 20 ms lands
        // before one due in 500 ms; equal times keep their order of arrival.
        for (int copy = 0; copy < copies; ++copy)
            for (const auto& bytes : reports)
                insertAt = std::next (reader.reports.insert (insertAt, Report { readyAt, bytes }));

        reader.reportsChanged->notify_all();
    }
}

} // namespace zel::devicesim
