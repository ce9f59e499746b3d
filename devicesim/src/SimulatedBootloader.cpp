#include "devicesim/SimulatedBootloader.h"

#include "devicesim/SimFrameCodec.h"
#include "devicesim/SimReports.h"
#include "devicesim/SimScenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel::devicesim
{

namespace
{
    const std::vector<uint8_t> defaultGarbage { 0xAA, 0x55, 0x7F };
    constexpr uint8_t defaultUnknownCode = 0x7E;
} // namespace

SimulatedBootloader& SimulatedBootloader::instance()
{
    // Never destroyed, so hid_* calls from static destructors elsewhere stay safe.
    static auto* model = new SimulatedBootloader();
    return *model;
}

SimulatedBootloader::SimulatedBootloader()
{
    resetLocked();
}

//==================================================================================================

void SimulatedBootloader::resetLocked()
{
    devices = { makeBootloaderEntry (0) };
    presentFrom = nowLocked();
    openFails = false;
    bootInfo[0] = 6;
    bootInfo[1] = 1;
    latencyUs = 1000;
    reportSize = defaultReportSize;
    faults.clear();
    failingReads = 0;
    unplugAfterPrograms = -1;
    unplugged = false;
    goneUntil.clear();
    presenceChangedLocked();

    memories.clear();
    swappedOut.clear();
    receivers.clear();
    commandCounter = 0;
    programCounter = 0;
    invalidFrames = 0;
    lostCommands = 0;
    notifyReadersLocked();
    handles.clear();
    liveEnumerations = 0;

    writeLog.clear();
    readLog.clear();
    commandLog.clear();
    apiLog.clear();
    recordErrorLog.clear();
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

SimulatedBootloader::Clock::time_point SimulatedBootloader::nowLocked() const
{
    return virtualClock != nullptr ? virtualClock->now() : Clock::now();
}

void SimulatedBootloader::setClock (VirtualClock* clock)
{
    std::lock_guard lock (mutex);
    virtualClock = clock;
    presentFrom = nowLocked();
    notifyReadersLocked();
}

void SimulatedBootloader::reset()
{
    std::lock_guard lock (mutex);
    resetLocked();
    markConfiguredLocked();
}

void SimulatedBootloader::resetToEnvironment()
{
    std::lock_guard lock (mutex);
    resetLocked();
    configured = false;
}

std::string SimulatedBootloader::applyScenario (const std::string& scenario)
{
    {
        std::lock_guard lock (mutex);
        markConfiguredLocked();
    }

    return SimScenario::apply (scenario, *this);
}

SimulatedBootloader::DeviceEntry SimulatedBootloader::makeBootloaderEntry (int index)
{
    DeviceEntry entry;
    entry.path = "devicesim:zel-bootloader/" + std::to_string (index);
    entry.serial = L"ZELSIM" + std::to_wstring (index);
    entry.manufacturer = L"Device stand-in";
    entry.product = L"ZEL Bootloader";
    entry.port = "sim-" + std::to_string (index + 1);
    return entry;
}

SimulatedBootloader::DeviceEntry SimulatedBootloader::makeOtherEntry (int index, uint16_t vendorId, uint16_t productId)
{
    DeviceEntry entry;
    entry.path = "devicesim:other/" + std::to_string (index);
    entry.vendorId = vendorId;
    entry.productId = productId;
    entry.serial = L"OTHER" + std::to_wstring (index);
    entry.manufacturer = L"Bystander";
    entry.product = L"Other HID device";
    return entry;
}

void SimulatedBootloader::setDevices (std::vector<DeviceEntry> entries)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    devices = std::move (entries);
    presenceChangedLocked();
}

void SimulatedBootloader::setBootloaderCount (int count)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    devices.erase (std::remove_if (devices.begin(), devices.end(), isBootloader), devices.end());

    for (int i = 0; i < count; ++i)
        devices.push_back (makeBootloaderEntry (i));

    presenceChangedLocked();
}

void SimulatedBootloader::addOtherDevice (DeviceEntry entry)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    devices.insert (std::find_if (devices.begin(), devices.end(), isBootloader), std::move (entry));
}

SimulatedBootloader::DeviceEntry* SimulatedBootloader::bootloaderEntryLocked (int index)
{
    for (auto& entry : devices)
        if (isBootloader (entry) && index-- == 0)
            return &entry;

    return nullptr;
}

void SimulatedBootloader::setOddStrings (int index)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
    {
        // ESC sequences (colour, title, clear screen), a C1 CSI, carriage return, bell and newline.
        entry->serial += L"\x1b]0;owned\x07";
        entry->manufacturer = L"Stand\rin\x1b[2J\x1b[31m";
        entry->product = L"ZEL\nBoot\x9b"
                         L"1mloader\x7f";
    }
}

void SimulatedBootloader::setDevicePort (int index, const std::string& port)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
        entry->port = port;
}

void SimulatedBootloader::setDeviceBootInfo (int index, uint8_t first, uint8_t second)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
        entry->bootInfo = std::array<uint8_t, 2> { first, second };
}

void SimulatedBootloader::setBrokenSerial (int index)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
    {
        entry->serial += static_cast<wchar_t> (0xD800);

        // Where wchar_t has 16 bits (Windows), a second lone surrogate stands for the value no
        // UTF-16 unit can hold.
        if constexpr (sizeof (wchar_t) >= 4)
            entry->serial += static_cast<wchar_t> (0x110000);
        else
            entry->serial += static_cast<wchar_t> (0xDC00);

        entry->serial += L"X";
    }
}

void SimulatedBootloader::setDeviceSerial (int index, const std::wstring& serial)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
        entry->serial = serial;
}

void SimulatedBootloader::setDeviceAppearDelay (int index, int ms)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
        goneUntil[entry->path] = nowLocked() + std::chrono::milliseconds (ms);

    presenceChangedLocked();
}

void SimulatedBootloader::setDeviceLatency (int index, int ms)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
        entry->latencyUs = std::max (0, ms) * 1000;
}

void SimulatedBootloader::addDeviceFault (int index, FaultRule rule)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();

    if (auto* entry = bootloaderEntryLocked (index))
    {
        rule.path = entry->path;
        faults.push_back (std::move (rule));
    }
}

void SimulatedBootloader::setAppearDelay (int ms)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    presentFrom = nowLocked() + std::chrono::milliseconds (ms);
    presenceChangedLocked();
}

void SimulatedBootloader::setOpenFails (bool shouldFail)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    openFails = shouldFail;
}

void SimulatedBootloader::setBootInfo (uint8_t first, uint8_t second)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    bootInfo[0] = first;
    bootInfo[1] = second;
}

void SimulatedBootloader::setLatency (int ms)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    latencyUs = std::max (0, ms) * 1000;
}

void SimulatedBootloader::setLatencyMicroseconds (int us)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    latencyUs = std::max (0, us);
}

void SimulatedBootloader::setReportSize (size_t size)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    reportSize = std::max<size_t> (1, size);
}

namespace
{
    SimulatedBootloader::FaultRule faultRule (SimulatedBootloader::Fault fault, int atCommand = 0)
    {
        SimulatedBootloader::FaultRule rule;
        rule.fault = fault;
        rule.atCommand = atCommand;
        return rule;
    }
} // namespace

void SimulatedBootloader::addFault (FaultRule rule)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    faults.push_back (std::move (rule));
}

void SimulatedBootloader::setSilentAtCommand (int index)
{
    addFault (faultRule (Fault::silent, index));
}

void SimulatedBootloader::setSilentForCode (uint8_t code)
{
    auto rule = faultRule (Fault::silent);
    rule.code = code;
    addFault (std::move (rule));
}

void SimulatedBootloader::setBadCrcAnswers (int count)
{
    auto rule = faultRule (Fault::badCrc);
    rule.times = count;
    addFault (std::move (rule));
}

void SimulatedBootloader::setUnknownCodeAnswer (uint8_t answerCode, int atCommand)
{
    auto rule = faultRule (Fault::unknownCode, atCommand);
    rule.bytes = { answerCode };
    addFault (std::move (rule));
}

void SimulatedBootloader::setVerifyAnswer (uint8_t first, uint8_t second, int atCommand)
{
    auto rule = faultRule (Fault::verify, atCommand);
    rule.bytes = { first, second };
    addFault (std::move (rule));
}

void SimulatedBootloader::setSplitAnswers (int atCommand, int firstPartSize)
{
    auto rule = faultRule (Fault::split, atCommand);
    rule.value = firstPartSize;
    addFault (std::move (rule));
}

void SimulatedBootloader::setGarbageBeforeFrames (std::vector<uint8_t> garbage, int atCommand)
{
    auto rule = faultRule (Fault::garbage, atCommand);
    rule.bytes = std::move (garbage);
    addFault (std::move (rule));
}

void SimulatedBootloader::setDoubleAnswers (int atCommand)
{
    addFault (faultRule (Fault::twice, atCommand));
}

void SimulatedBootloader::setLateAnswer (int ms, int atCommand, uint8_t code)
{
    auto rule = faultRule (Fault::late, atCommand);
    rule.code = code;
    rule.value = ms;
    addFault (std::move (rule));
}

void SimulatedBootloader::setLostCommand (int atCommand, uint8_t code)
{
    auto rule = faultRule (Fault::lost, atCommand);
    rule.code = code;
    rule.times = 1; // its retransmission takes the same number
    addFault (std::move (rule));
}

void SimulatedBootloader::setStrayByte (uint8_t byte, int atCommand, int where)
{
    auto rule = faultRule (Fault::stray, atCommand);
    rule.bytes = { byte };
    rule.value = where;
    addFault (std::move (rule));
}

void SimulatedBootloader::setTwoAnswersInOneReport (int atCommand)
{
    addFault (faultRule (Fault::twoInReport, atCommand));
}

void SimulatedBootloader::setVanishAtCommand (int atCommand)
{
    addFault (faultRule (Fault::vanish, atCommand));
}

void SimulatedBootloader::setFailingReads (int count)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    failingReads = count;
}

void SimulatedBootloader::setUnplugAfterProgramCommands (int count)
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    unplugAfterPrograms = count;
}

void SimulatedBootloader::unplug()
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    unplugLocked();
}

void SimulatedBootloader::replug()
{
    std::lock_guard lock (mutex);
    markConfiguredLocked();
    unplugged = false;
    unplugAfterPrograms = -1;
    presenceChangedLocked();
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

bool SimulatedBootloader::goneLocked (const std::string& path, Clock::time_point now) const
{
    const auto it = goneUntil.find (path);
    return it != goneUntil.end() && now < it->second;
}

void SimulatedBootloader::unplugPathLocked (const std::string& path, int backAfterMs)
{
    // Plugged in again later, it is a new device to the host: the old handles stay dead.
    goneUntil[path] = backAfterMs > 0 ? Clock::now() + std::chrono::milliseconds (backAfterMs) : Clock::time_point::max();
    ++departures[path];
    presenceChangedLocked();

    for (auto& [id, handle] : handles)
    {
        if (handle.path == path)
        {
            handle.dead = true;
            handle.reports.clear();
        }
    }

    notifyReadersLocked();
}

void SimulatedBootloader::unplugLocked()
{
    if (! unplugged)
        ++allDepartures;

    unplugged = true;
    presenceChangedLocked();

    for (auto& [id, handle] : handles)
    {
        if (handle.isBootloader)
        {
            handle.dead = true;
            handle.reports.clear();
        }
    }

    notifyReadersLocked();
}

//==================================================================================================

uint64_t SimulatedBootloader::arrivalLocked (const std::string& path) const
{
    const auto it = departures.find (path);
    return allDepartures + (it != departures.end() ? it->second : 0);
}

std::vector<SimulatedBootloader::Presence> SimulatedBootloader::presentBootloaders() const
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();
    std::vector<Presence> present;

    if (! bootloaderPresentLocked (now))
        return present;

    for (const auto& entry : devices)
        if (isBootloader (entry) && ! goneLocked (entry.path, now))
            present.push_back ({ entry.path, arrivalLocked (entry.path) });

    return present;
}

void SimulatedBootloader::waitForPresenceChange (uint64_t& changeCount, int timeoutMs) const
{
    std::unique_lock lock (mutex);
    auto until = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // What changes with time alone (an appearance, a device coming back) is due at a known moment.
    if (virtualClock == nullptr)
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

std::vector<SimulatedBootloader::DeviceEntry> SimulatedBootloader::deviceEntries() const
{
    std::lock_guard lock (mutex);
    return devices;
}

std::vector<SimulatedBootloader::RawWrite> SimulatedBootloader::writes() const
{
    std::lock_guard lock (mutex);
    return writeLog;
}

std::vector<SimulatedBootloader::Command> SimulatedBootloader::commands() const
{
    std::lock_guard lock (mutex);
    return commandLog;
}

std::vector<SimulatedBootloader::ApiCall> SimulatedBootloader::apiCalls() const
{
    std::lock_guard lock (mutex);
    return apiLog;
}

int SimulatedBootloader::apiCallCount (ApiCallKind kind) const
{
    std::lock_guard lock (mutex);
    return static_cast<int> (std::count_if (apiLog.begin(), apiLog.end(),
                                            [kind] (const ApiCall& call) { return call.kind == kind; }));
}

int SimulatedBootloader::openHandleCount() const
{
    std::lock_guard lock (mutex);
    return static_cast<int> (handles.size());
}

int SimulatedBootloader::liveEnumerationCount() const
{
    std::lock_guard lock (mutex);
    return liveEnumerations;
}

const SimulatedBootloader::Memory* SimulatedBootloader::firstBootloaderMemoryLocked() const
{
    for (const auto& entry : devices)
        if (isBootloader (entry))
            if (const auto it = memories.find (entry.path); it != memories.end())
                return &it->second;

    return nullptr;
}

FlashMap SimulatedBootloader::flash() const
{
    std::lock_guard lock (mutex);

    if (const auto* memory = firstBootloaderMemoryLocked())
        return memory->flash.cells();

    // Not yet written to: a new device's, when there is one.
    return std::any_of (devices.begin(), devices.end(), isBootloader) ? SimFlash().cells() : FlashMap {};
}

FlashMap SimulatedBootloader::flash (const std::string& path) const
{
    std::lock_guard lock (mutex);

    if (const auto it = memories.find (path); it != memories.end())
        return it->second.flash.cells();

    const bool isBootloaderPath = std::any_of (devices.begin(), devices.end(), [&path] (const DeviceEntry& entry) { return isBootloader (entry) && entry.path == path; });
    return isBootloaderPath ? SimFlash().cells() : FlashMap {};
}

std::vector<SimFlash::Overwrite> SimulatedBootloader::overwrites() const
{
    std::lock_guard lock (mutex);
    const auto* memory = firstBootloaderMemoryLocked();
    return memory != nullptr ? memory->flash.overwrites() : std::vector<SimFlash::Overwrite> {};
}

std::vector<std::string> SimulatedBootloader::bootloaderPaths() const
{
    std::lock_guard lock (mutex);
    std::vector<std::string> paths;

    for (const auto& entry : devices)
        if (isBootloader (entry))
            paths.push_back (entry.path);

    return paths;
}

std::vector<FlashMap> SimulatedBootloader::swappedOutFlashes (const std::string& path) const
{
    std::lock_guard lock (mutex);
    const auto it = swappedOut.find (path);
    return it != swappedOut.end() ? it->second : std::vector<FlashMap> {};
}

std::vector<SimulatedBootloader::RecordError> SimulatedBootloader::recordErrors() const
{
    std::lock_guard lock (mutex);
    return recordErrorLog;
}

int SimulatedBootloader::programCommandCount() const
{
    std::lock_guard lock (mutex);
    return programCounter;
}

int SimulatedBootloader::invalidFrameCount() const
{
    std::lock_guard lock (mutex);
    return invalidFrames;
}

int SimulatedBootloader::lostCommandCount() const
{
    std::lock_guard lock (mutex);
    return lostCommands;
}

size_t SimulatedBootloader::writeCount() const
{
    std::lock_guard lock (mutex);
    return writeLog.size();
}

std::vector<std::vector<uint8_t>> SimulatedBootloader::reads (size_t from) const
{
    std::lock_guard lock (mutex);
    return { readLog.begin() + (std::ptrdiff_t) std::min (from, readLog.size()), readLog.end() };
}

size_t SimulatedBootloader::readCount() const
{
    std::lock_guard lock (mutex);
    return readLog.size();
}

size_t SimulatedBootloader::commandCount() const
{
    std::lock_guard lock (mutex);
    return commandLog.size();
}

bool SimulatedBootloader::isUnplugged() const
{
    std::lock_guard lock (mutex);
    return unplugged;
}

void SimulatedBootloader::clearLogs()
{
    std::lock_guard lock (mutex);
    writeLog.clear();
    readLog.clear();
    commandLog.clear();
    apiLog.clear();
    recordErrorLog.clear();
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

    const auto problem = SimScenario::apply (scenario, *this);

    if (! problem.empty())
        std::fprintf (stderr, "ZEL_STANDIN ignored: %s\n", problem.c_str());
}

void SimulatedBootloader::noteCall (ApiCallKind kind)
{
    std::lock_guard lock (mutex);
    apiLog.push_back ({ kind, {}, nowLocked() });

    if (kind == ApiCallKind::freeEnumeration)
        --liveEnumerations;
}

bool SimulatedBootloader::isBootloader (const DeviceEntry& entry) noexcept
{
    return entry.vendorId == bootloaderVendorId && entry.productId == bootloaderProductId;
}

bool SimulatedBootloader::bootloaderPresentLocked (Clock::time_point now) const
{
    return ! unplugged && now >= presentFrom;
}

std::vector<SimulatedBootloader::DeviceEntry> SimulatedBootloader::enumerate (uint16_t vendorId, uint16_t productId, bool asCall)
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();

    if (asCall)
        apiLog.push_back ({ ApiCallKind::enumerate, {}, now });

    std::vector<DeviceEntry> result;

    for (const auto& entry : devices)
    {
        if (isBootloader (entry) && (! bootloaderPresentLocked (now) || goneLocked (entry.path, now)))
            continue;

        if ((vendorId == 0 || vendorId == entry.vendorId) && (productId == 0 || productId == entry.productId))
            result.push_back (entry);
    }

    if (asCall && ! result.empty())
        ++liveEnumerations;

    return result;
}

uint64_t SimulatedBootloader::open (const std::string& path, std::string& error)
{
    std::lock_guard lock (mutex);
    const auto now = nowLocked();

    const auto entry = std::find_if (devices.begin(), devices.end(),
                                     [&path] (const DeviceEntry& e) { return e.path == path; });

    const bool found = entry != devices.end()
                    && (! isBootloader (*entry) || (bootloaderPresentLocked (now) && ! goneLocked (path, now)));

    if (! found || openFails)
    {
        error = found ? "Permission denied" : "No such device";
        apiLog.push_back ({ ApiCallKind::openFailed, path, now });
        return 0;
    }

    const auto id = nextHandleId++;
    auto& handle = handles[id];
    handle.path = path;
    handle.isBootloader = isBootloader (*entry);
    apiLog.push_back ({ ApiCallKind::open, path, now });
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

    apiLog.push_back ({ ApiCallKind::close, path, nowLocked() });
    notifyReadersLocked();
}

std::optional<SimulatedBootloader::DeviceEntry> SimulatedBootloader::entryFor (uint64_t handle) const
{
    std::lock_guard lock (mutex);
    const auto it = handles.find (handle);

    if (it == handles.end())
        return std::nullopt;

    for (const auto& entry : devices)
        if (entry.path == it->second.path)
            return entry;

    return std::nullopt;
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
    writeLog.push_back ({ std::vector<uint8_t> (data, data + size), now, handle.path, false });

    // Gone once the chosen number of program commands has been carried out and answered.
    if (handle.isBootloader && ! handle.dead && unplugAfterPrograms > 0 && programCounter >= unplugAfterPrograms)
        unplugLocked();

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
        // One receiver per device: the reports of every handle, every process, reach it in turn.
        auto& decoder = receivers[handle.path];

        for (size_t i = 1; i < size; ++i)
        {
            const auto result = decoder.push (data[i]);

            if (result == SimFrameDecoder::Result::invalidFrame)
            {
                ++invalidFrames;
            }
            else if (result == SimFrameDecoder::Result::frame
                     && ! handleCommandLocked (handle, decoder.body(), now))
            {
                error = "Device disconnected";
                return -1;
            }
        }
    }

    writeLog.back().accepted = true;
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

    if (failingReads != 0)
    {
        if (failingReads > 0)
            --failingReads;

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
                std::memcpy (data, report.data(), count);

            if (count > 0)
                readLog.emplace_back (data, data + count);

            handle.reports.pop_front();
            return static_cast<int> (count);
        }

        if (timeout == 0 || (timeout > 0 && now >= deadline))
            return 0;

        auto wakeAt = deadline;
        const bool haveWake = timeout > 0 || ! handle.reports.empty();

        if (! handle.reports.empty() && (timeout < 0 || handle.reports.front().readyAt < wakeAt))
            wakeAt = handle.reports.front().readyAt;

        if (virtualClock != nullptr && haveWake)
        {
            // Waiting is time passing: on to the next report or the deadline, at once. Unlocked,
            // so that a driver stopping the clock at a limit can look and act meanwhile.
            auto* clock = virtualClock;
            lock.unlock();
            const auto goOn = clock->advanceTowards (wakeAt);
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

std::optional<SimulatedBootloader::FaultRule> SimulatedBootloader::takeFaultLocked (Fault fault, int index, uint8_t code, const std::string& path, int deviceIndex)
{
    for (auto& rule : faults)
    {
        if (rule.fault != fault || rule.times == 0 || (! rule.path.empty() && rule.path != path))
            continue;

        const auto at = rule.path.empty() ? index : deviceIndex;

        if ((rule.atCommand != 0 && rule.atCommand != at) || (rule.code != 0 && rule.code != code))
            continue;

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

    if (code == codeProgram && unplugAfterPrograms >= 0 && programCounter >= unplugAfterPrograms)
    {
        unplugLocked();
        return false;
    }

    auto& memory = memories[handle.path];

    if (auto rule = takeFaultLocked (Fault::vanish, commandCounter + 1, code, handle.path, memory.commands + 1))
    {
        if (rule->path.empty())
            unplugLocked();
        else
            unplugPathLocked (rule->path, rule->value);

        return false;
    }

    // Lost on the way: the host's write went through, and the device knows nothing of it.
    if (code != codeFinish && takeFaultLocked (Fault::lost, commandCounter + 1, code, handle.path, memory.commands + 1))
    {
        ++lostCommands;
        return true;
    }

    const auto index = ++commandCounter;
    ++memory.commands;
    commandLog.push_back ({ index, code, payload, now });

    switch (code)
    {
        case codeCheckDevice:
        {
            std::array<uint8_t, 2> info { bootInfo[0], bootInfo[1] };

            for (const auto& entry : devices)
                if (entry.path == handle.path && entry.bootInfo)
                    info = *entry.bootInfo;

            queueAnswerLocked (handle, codeCheckDevice, { info[0], info[1] }, index, now);
            break;
        }

        case codeErase:
            memory.flash.erase();
            memory.hexWriter.resetAddressing();
            queueAnswerLocked (handle, codeErase, {}, index, now);
            break;

        case codeProgram:
            ++programCounter;
            applyProgramLocked (memory, payload, index);
            queueAnswerLocked (handle, codeProgram, {}, index, now);
            break;

        case codeFinish:
            // The finish is carried out, then the device restarts: as itself, or another takes
            // its place. Either way the host's handles are dead, as after an unplug.
            if (auto rule = takeFaultLocked (Fault::swap, index, code, handle.path, memory.commands))
            {
                swappedOut[handle.path].push_back (memory.flash.cells());
                memories.erase (handle.path);
                unplugPathLocked (handle.path, std::max (1, rule->value));
            }
            else if (auto restart = takeFaultLocked (Fault::restart, index, code, handle.path, memory.commands))
            {
                unplugPathLocked (handle.path, std::max (1, restart->value));
            }
            break; // no answer

        default:
            break; // unknown codes get no answer
    }

    return true;
}

void SimulatedBootloader::applyProgramLocked (Memory& memory, const std::vector<uint8_t>& payload, int index)
{
    auto fail = [this, index] (int recordNumber, const std::string& text) {
        recordErrorLog.push_back ({ index, "command " + std::to_string (index) + ", record "
                                               + std::to_string (recordNumber) + ": " + text });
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

    if (takeFaultLocked (Fault::silent, index, code, handle.path, deviceIndex))
        return;

    auto answerCode = code;
    auto answerData = data;

    if (auto rule = takeFaultLocked (Fault::unknownCode, index, code, handle.path, deviceIndex))
        answerCode = rule->bytes.empty() ? defaultUnknownCode : rule->bytes.front();

    if (auto rule = takeFaultLocked (Fault::verify, index, code, handle.path, deviceIndex))
    {
        answerCode = codeVerify;
        answerData = rule->bytes;
        answerData.resize (2);
    }

    std::vector<uint8_t> covered { answerCode };
    covered.insert (covered.end(), answerData.begin(), answerData.end());
    auto crc = SimFrameCodec::crc16 (covered.data(), covered.size());

    if (takeFaultLocked (Fault::badCrc, index, code, handle.path, deviceIndex))
        crc = static_cast<uint16_t> (crc ^ 0xA5A5);

    std::vector<uint8_t> stream;

    if (auto rule = takeFaultLocked (Fault::garbage, index, code, handle.path, deviceIndex))
        stream = rule->bytes.empty() ? defaultGarbage : rule->bytes;

    const auto frame = SimFrameCodec::encodeWithCrc (answerCode, answerData, crc);
    stream.insert (stream.end(), frame.begin(), frame.end());

    auto delay = std::chrono::microseconds (latencyUs);

    for (const auto& entry : devices)
        if (entry.path == handle.path && entry.latencyUs)
            delay = std::chrono::microseconds (*entry.latencyUs);

    if (auto rule = takeFaultLocked (Fault::late, index, code, handle.path, deviceIndex))
        delay = std::chrono::milliseconds (std::max (0, rule->value));

    int splitAt = -1;

    if (auto rule = takeFaultLocked (Fault::split, index, code, handle.path, deviceIndex))
        splitAt = rule->value;

    const int copies = takeFaultLocked (Fault::twice, index, code, handle.path, deviceIndex) ? 2 : 1;
    const auto readyAt = now + delay;

    if (takeFaultLocked (Fault::twoInReport, index, code, handle.path, deviceIndex))
        stream.insert (stream.end(), frame.begin(), frame.end());

    std::optional<FaultRule> stray = takeFaultLocked (Fault::stray, index, code, handle.path, deviceIndex);
    const auto strayByte = stray && ! stray->bytes.empty() ? stray->bytes.front() : SimFrameCodec::frameEnd;
    const auto strayAt = stray ? stray->value % 4 : -1;

    if (strayAt == 1)
        stream.insert (stream.begin(), strayByte);
    else if (strayAt == 2)
        stream.push_back (strayByte);

    auto reports = SimReports::pack (stream, reportSize, splitAt);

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
        {
            for (const auto& bytes : reports)
            {
                insertAt = reader.reports.insert (insertAt, Report { readyAt, bytes });
                ++insertAt;
            }
        }

        reader.reportsChanged->notify_all();
    }
}

} // namespace zel::devicesim
