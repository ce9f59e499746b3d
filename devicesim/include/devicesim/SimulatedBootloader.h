#pragma once

#include "devicesim/SimDevices.h"

#include <functional>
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
class SimulatedBootloader final : private SimDevices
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

    mutable std::mutex mutex;
    std::mutex scenarioMutex;
    bool configured = false;
};

} // namespace zel::devicesim
