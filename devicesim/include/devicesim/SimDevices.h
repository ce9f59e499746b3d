#pragma once

#include "devicesim/SimConfig.h"
#include "devicesim/SimFrameCodec.h"
#include "devicesim/SimLog.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>

namespace zel::devicesim
{

/** The devices: what each holds, when it is there, how it answers; called with the lock held. */
class SimDevices
{
protected:
    using Clock = std::chrono::steady_clock;

    static constexpr uint8_t codeCheckDevice = 1;
    static constexpr uint8_t codeErase = 2;
    static constexpr uint8_t codeProgram = 3;
    static constexpr uint8_t codeVerify = 4;
    static constexpr uint8_t codeFinish = 5;

    struct Report
    {
        Clock::time_point readyAt;
        std::vector<uint8_t> bytes;
    };

    struct Memory
    {
        SimFlash flash;
        int commands = 0; // valid frames this bootloader received
    };

    struct Handle
    {
        std::string path;
        bool isBootloader = false;
        bool nonBlocking = false;
        bool dead = false;
        std::deque<Report> reports; // ordered by readyAt

        // Its own, so an answer wakes only its reader; shared with one waiting while it is closed.
        std::shared_ptr<std::condition_variable> reportsChanged = std::make_shared<std::condition_variable>();
    };

    Clock::time_point nowLocked() const;
    SimCounts countsLocked() const;
    void resetLocked (Config newConfig);
    void applyTimingsLocked (const Config& before);
    const SimDevice* deviceLocked (const std::string& path) const;
    int bootloaderIndexLocked (const std::string& path) const;
    bool presentLocked (const SimDevice& device, Clock::time_point now) const;
    std::optional<FaultRule> takeFaultLocked (Fault fault, int index, uint8_t code, const std::string& path, int deviceIndex);
    void unplugLocked (const std::string& path, int backAfterMs);
    bool handleCommandLocked (Handle& handle, const std::vector<uint8_t>& body, Clock::time_point now);
    void queueAnswerLocked (Handle& handle, uint8_t code, const std::vector<uint8_t>& data, int index, Clock::time_point now);
    void notifyReadersLocked();
    void presenceChangedLocked();

    SimTime* time = nullptr;
    Config settings;

    Clock::time_point presentFrom;
    bool unplugged = false;
    std::map<std::string, Clock::time_point> goneUntil; // bootloaders gone alone, until then
    std::map<std::string, uint64_t> departures;         // never reset, so an arrival is always new
    uint64_t presenceChanges = 0;
    mutable std::condition_variable presenceChanged;

    std::map<std::string, Memory> memories;         // by device path
    std::map<std::string, SimFrameCodec> receivers; // by device path
    std::map<uint64_t, Handle> handles;
    uint64_t nextHandleId = 1;
    int commandCounter = 0; // valid frames carried out, by every bootloader
    SimLog logs;
};

} // namespace zel::devicesim
