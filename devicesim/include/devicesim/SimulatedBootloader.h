#pragma once

#include "devicesim/SimDevices.h"

#include <functional>
#include <mutex>

namespace zel::devicesim
{

/** The model the hid_* functions talk to (README.md); all its state behind one mutex. */
class SimulatedBootloader final : private SimDevices
{
public:
    using SimDevices::Clock, SimDevices::codeCheckDevice, SimDevices::codeErase, SimDevices::codeProgram, SimDevices::codeVerify, SimDevices::codeFinish;

    static constexpr size_t maxWriteSize = 65; // report id + one 64-byte output report

    /** arrival tells one plugged in again between two looks from one that stayed. */
    struct Presence
    {
        std::string path;
        uint64_t arrival = 0;
    };

    static SimulatedBootloader& instance();

    /** Everything anew but the clock; ZEL_STANDIN is ignored from now on. */
    void configure (Config config = {});
    void configureFromEnvironment();
    /** Keeps flashes, logs and handles. */
    void amend (const std::function<void (Config&)>& change);
    Config config() const;

    /** nullptr: the steady clock; else time must outlive its use. */
    void setClock (SimTime* time);

    /** Back after backAfterMs as a new device (old handles stay dead), or never (-1). */
    void unplug (int backAfterMs = -1);

    /** One input report on every open bootloader handle, readable at once (the fuzzers). */
    void injectInputReport (std::vector<uint8_t> bytes);

    SimLog log() const;
    SimCounts counts() const;

    std::vector<Presence> presentBootloaders() const;
    /** At most timeoutMs of wall time; moves changeCount on. */
    void waitForPresenceChange (uint64_t& changeCount, int timeoutMs) const;

    // Host side, for the hid_* functions
    void ensureScenarioApplied();
    void noteCall (ApiCallKind kind);
    /** asCall: logged and to be freed (hid_open looks up quietly). */
    std::vector<SimDevice> enumerate (uint16_t vendorId, uint16_t productId, bool asCall = true);
    uint64_t open (const std::string& path, std::string& error);
    void close (uint64_t handle);
    int write (uint64_t handle, const uint8_t* data, size_t size, std::string& error);
    /** timeoutMs -1: for ever; nullopt: the handle's mode. */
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
