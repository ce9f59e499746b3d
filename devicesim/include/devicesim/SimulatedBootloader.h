#pragma once

#include "devicesim/SimConfig.h"
#include "devicesim/SimFrameDecoder.h"
#include "devicesim/SimHexWriter.h"
#include "devicesim/SimLog.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zel::devicesim
{

/**
    In-process model of the ZEL bootloader that the hid_* functions of this library talk to.

    One process-wide instance (instance()). As on a hidraw node, every handle open on a device
    gets every answer, and the device receives the reports of every handle in turn. A test sets
    a Config (configure), lets the code under test drive hidapi's C functions, then takes the
    log. Thread-safe: all state sits behind one mutex.

    Unless a test configures the model, the scenario in ZEL_STANDIN is applied at the first
    hid_* call.
*/
class SimulatedBootloader final
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t maxWriteSize = 65; // report id + one 64-byte output report

    static constexpr uint8_t codeCheckDevice = 1;
    static constexpr uint8_t codeErase = 2;
    static constexpr uint8_t codeProgram = 3;
    static constexpr uint8_t codeVerify = 4;
    static constexpr uint8_t codeFinish = 5;

    /** A bootloader listed now; arrival counts its appearances, so that one unplugged and
        plugged in again between two looks is told from one that stayed. */
    struct Presence
    {
        std::string path;
        uint64_t arrival = 0;
    };

    static SimulatedBootloader& instance();

    /** Everything anew with this configuration: flashes holding the old firmware, empty logs,
        open handles dropped; ZEL_STANDIN is ignored from now on. The clock stays. */
    void configure (Config config = {});
    /** As configure ({}), but ZEL_STANDIN is read again at the next hid_* call. */
    void configureFromEnvironment();
    /** Changes the running configuration, keeping flashes, logs and handles: a fault or a device
        added while the code under test runs. */
    void amend (const std::function<void (Config&)>& change);
    Config config() const;

    /** Takes its time from here (which must outlive its use), or from the steady clock
        (nullptr, the default); a read that waits moves it on instead of sleeping. */
    void setClock (SimTime* time);

    /** Every bootloader gone now; back after backAfterMs (a new device to the host: the old
        handles stay dead), or never (-1). */
    void unplug (int backAfterMs = -1);

    /** Test-only, for fuzzing the host's answer handling: queues bytes as one input report on
        every open bootloader handle, readable at once, behind the reports already readable. */
    void injectInputReport (std::vector<uint8_t> bytes);

    SimLog log() const;
    SimCounts counts() const;
    /** Empties the logs; keeps configuration and flashes. */
    void clearLogs();

    std::vector<Presence> presentBootloaders() const;
    /** Waits, at most timeoutMs of wall time, until the bootloaders listed may have changed
        since changeCount (which it moves on). Under a virtual clock only explicit changes wake it. */
    void waitForPresenceChange (uint64_t& changeCount, int timeoutMs) const;

    //==============================================================================================
    // Host side, used by the hid_* functions of this library

    void ensureScenarioApplied();
    void noteCall (ApiCallKind kind);
    /** asCall: an hid_enumerate call, logged and expected to be freed (hid_open looks up quietly). */
    std::vector<SimDevice> enumerate (uint16_t vendorId, uint16_t productId, bool asCall = true);
    /** Returns a handle id, or 0 with error set. */
    uint64_t open (const std::string& path, std::string& error);
    void close (uint64_t handle);
    int write (uint64_t handle, const uint8_t* data, size_t size, std::string& error);
    /** timeoutMs: -1 waits for ever, 0 returns at once; nullopt follows the handle's mode. */
    int read (uint64_t handle, uint8_t* data, size_t size, std::optional<int> timeoutMs, std::string& error);
    int setNonBlocking (uint64_t handle, bool nonBlocking, std::string& error);
    std::optional<SimDevice> entryFor (uint64_t handle) const;

    SimulatedBootloader (const SimulatedBootloader&) = delete;
    SimulatedBootloader& operator= (const SimulatedBootloader&) = delete;

private:
    SimulatedBootloader();

    struct Report
    {
        Clock::time_point readyAt;
        std::vector<uint8_t> bytes;
    };

    struct Memory
    {
        SimFlash flash;
        SimHexWriter hexWriter;
        int commands = 0; // valid frames this bootloader received
    };

    struct Handle
    {
        std::string path;
        bool isBootloader = false;
        bool nonBlocking = false;
        bool dead = false;
        std::deque<Report> reports; // ordered by readyAt

        // Its own, so that an answer wakes only its reader, as a hidraw node's does; shared with
        // a reader waiting on it while the handle is closed.
        std::shared_ptr<std::condition_variable> reportsChanged = std::make_shared<std::condition_variable>();
    };

    Clock::time_point nowLocked() const;
    SimCounts countsLocked() const;
    void configureLocked (Config newConfig);
    void applyTimingsLocked (const Config& before);
    const SimDevice* deviceLocked (const std::string& path) const;
    int bootloaderIndexLocked (const std::string& path) const;
    bool presentLocked (const SimDevice& device, Clock::time_point now) const;
    std::optional<FaultRule> takeFaultLocked (Fault fault, int index, uint8_t code, const std::string& path, int deviceIndex);
    void unplugLocked (const std::string& path, int backAfterMs);
    bool handleCommandLocked (Handle& handle, const std::vector<uint8_t>& body, Clock::time_point now);
    void applyProgramLocked (Memory& memory, const std::vector<uint8_t>& payload, int index);
    void queueAnswerLocked (Handle& handle, uint8_t code, const std::vector<uint8_t>& data, int index, Clock::time_point now);
    void notifyReadersLocked();
    void presenceChangedLocked();

    mutable std::mutex mutex;
    std::mutex scenarioMutex;
    bool configured = false;
    SimTime* time = nullptr;
    Config settings;

    Clock::time_point presentFrom;
    bool unplugged = false;
    std::map<std::string, Clock::time_point> goneUntil; // bootloaders gone alone, until then
    std::map<std::string, uint64_t> departures;         // never reset, so an arrival is always new
    uint64_t presenceChanges = 0;
    mutable std::condition_variable presenceChanged;

    std::map<std::string, Memory> memories;                // by device path
    std::map<std::string, SimFrameDecoder> receivers;      // by device path
    std::map<uint64_t, Handle> handles;
    uint64_t nextHandleId = 1;
    int commandCounter = 0; // valid frames carried out, by every bootloader
    SimLog logs;
};

} // namespace zel::devicesim
