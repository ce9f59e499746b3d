#pragma once

#include "devicesim/SimFlash.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zel::devicesim
{

enum class ApiCallKind
{
    init,
    exit,
    enumerate,
    freeEnumeration,
    open,
    openFailed,
    close
};

/** Cheap to take while the code under test runs. */
struct SimCounts
{
    size_t writes = 0, commands = 0, reads = 0;
    int programCommands = 0;
    int invalidFrames = 0; // a bad CRC or fewer than three bytes
    int lostCommands = 0;  // valid frames the device never saw (Fault::lost)
    int openHandles = 0;
    int liveEnumerations = 0; // not yet freed
    bool unplugged = false;   // every bootloader gone for good
};

/** What the stand-in saw and holds, in one locked copy. */
struct SimLog
{
    using Clock = std::chrono::steady_clock;

    struct Write
    {
        std::vector<uint8_t> bytes; // as passed to hid_write, report id first
        Clock::time_point time;
        std::string path;
        bool accepted = false; // false when hid_write returned -1
    };

    struct Command
    {
        int index = 0; // 1-based among valid frames
        uint8_t code = 0;
        std::vector<uint8_t> payload;
        Clock::time_point time;
    };

    struct RecordError
    {
        int commandIndex = 0;
        std::string text;
    };

    struct ApiCall
    {
        ApiCallKind kind = ApiCallKind::init;
        std::string path;
        Clock::time_point time;
    };

    std::vector<Write> writes;
    std::vector<Command> commands;
    std::vector<std::vector<uint8_t>> reads; // the bytes of every hid_read that returned any
    std::vector<ApiCall> apiCalls;
    std::vector<RecordError> recordErrors;
    SimCounts counts;

    std::vector<std::string> bootloaderPaths;             // in enumeration order
    std::map<std::string, SimFlash> flashes;              // by bootloader path
    std::map<std::string, std::vector<FlashMap>> swapped; // flashes a swap took off a path, oldest first

    /** The first bootloader's by default. */
    FlashMap flash (const std::string& path = {}) const
    {
        const auto it = flashes.find (path.empty() && ! bootloaderPaths.empty() ? bootloaderPaths.front() : path);
        return it != flashes.end() ? it->second.cells() : FlashMap {};
    }

    std::vector<SimFlash::Overwrite> overwrites() const
    {
        const auto it = bootloaderPaths.empty() ? flashes.end() : flashes.find (bootloaderPaths.front());
        return it != flashes.end() ? it->second.overwrites() : std::vector<SimFlash::Overwrite> {};
    }

    int count (ApiCallKind kind) const
    {
        return static_cast<int> (std::count_if (apiCalls.begin(), apiCalls.end(), [kind] (const ApiCall& c) { return c.kind == kind; }));
    }
};

} // namespace zel::devicesim
