#pragma once

#include "devicesim/SimFrameDecoder.h"
#include "devicesim/SimHexWriter.h"
#include "devicesim/VirtualClock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel::devicesim
{

/**
    In-process model of the ZEL bootloader that the hid_* functions of this library talk to.

    There is one process-wide instance (instance()); several processes share one through
    SharedModel (ZEL_STANDIN_SHARED). As on a hidraw node, every handle open on a device gets
    every answer, and the device receives the reports of every handle in turn. Tests configure it, let the code under test
    drive it through hidapi's C functions, then inspect what happened. Every method is
    thread-safe: all state sits behind one mutex.

    Unless a test configures the model (any setter, or reset()), the scenario in the
    ZEL_STANDIN environment variable is applied at the first hid_* call.
*/
class SimulatedBootloader final
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr uint16_t bootloaderVendorId = 0x04D8;
    static constexpr uint16_t bootloaderProductId = 0xF061;
    static constexpr size_t defaultReportSize = 64;
    static constexpr size_t maxWriteSize = 65; // report id + one 64-byte output report

    static constexpr uint8_t codeCheckDevice = 1;
    static constexpr uint8_t codeErase = 2;
    static constexpr uint8_t codeProgram = 3;
    static constexpr uint8_t codeVerify = 4;
    static constexpr uint8_t codeFinish = 5;

    /** One entry of the enumeration. Entries with the bootloader's vendor/product ids are the
        bootloader; any others are bystanders that never answer. */
    struct DeviceEntry
    {
        std::string path;
        uint16_t vendorId = bootloaderVendorId;
        uint16_t productId = bootloaderProductId;
        std::wstring serial, manufacturer, product;
        std::string port;                               // the USB port it sits in, as a system names it
        std::optional<std::array<uint8_t, 2>> bootInfo; // a bootloader's own answer, else the model's
        std::optional<int> latencyUs;                   // a bootloader's own latency, else the model's
    };

    enum class Fault
    {
        silent,      // the command is carried out but not answered
        badCrc,      // the answer carries a wrong CRC
        unknownCode, // the answer's code is replaced (bytes[0], default 0x7E)
        verify,      // the answer is replaced by a Verify frame carrying bytes[0], bytes[1]
        split,       // the answer is spread over two reports (value = bytes in the first, 0 = half)
        garbage,     // bytes (default AA 55 7F) precede the frame in the report
        twice,       // the answer is queued twice
        late,        // the answer becomes readable after value ms instead of the latency
        lost,        // the command never reaches the device (the write succeeds); never a finish,
                     // which is not answered, so that no host could tell
        stray,       // a stray byte (bytes[0]) with the answer; value: 0 alone in a report after
                     // it, 1 before the frame, 2 after the frame, 3 alone in a report before it
        twoInReport, // the answer twice in one report
        vanish,      // the device is gone when the command arrives: every read and write fails
        restart,     // after the finish command the device is gone for value ms, then back as itself
        swap         // after the finish command the device is gone for value ms, then another one
                     // with the same strings and a flash of its own is there on the same path
    };

    /** A fault applies to an answer when both filters match; times counts down per answer. */
    struct FaultRule
    {
        Fault fault = Fault::silent;
        int atCommand = 0; // 1-based index among valid received frames, 0 = any
        uint8_t code = 0;  // command code, 0 = any
        int times = -1;    // answers it affects, -1 = unlimited
        std::vector<uint8_t> bytes;
        int value = 0;
        std::string path; // empty: every bootloader; else this one only, and atCommand
                          // counts the frames it received; a vanish of this one alone is
                          // plugged in again after value ms (0: never)
    };

    struct RawWrite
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

    struct ApiCall
    {
        ApiCallKind kind = ApiCallKind::init;
        std::string path;
        Clock::time_point time;
    };

    static SimulatedBootloader& instance();

    //==============================================================================================
    // Configuration

    /** Back to a healthy, present device with empty flash and logs; open handles are dropped.
        Counts as explicit configuration, so ZEL_STANDIN is ignored afterwards. */
    void reset();

    /** Like reset(), but ZEL_STANDIN is read again at the next hid_* call. */
    void resetToEnvironment();

    /** Takes its time from this clock (which must outlive its use), or from the steady clock
        (nullptr, the default). Under a virtual clock every timestamp, latency and appearance
        is on it, and a read that waits moves it on instead of sleeping. reset() keeps it. */
    void setClock (VirtualClock* clock);

    /** Applies a scenario string such as "silent-at:5,latency:2" (see README.md).
        Returns an empty string on success, otherwise the problem; nothing is applied then. */
    std::string applyScenario (const std::string& scenario);

    static DeviceEntry makeBootloaderEntry (int index);
    static DeviceEntry makeOtherEntry (int index, uint16_t vendorId, uint16_t productId);

    void setDevices (std::vector<DeviceEntry> entries);
    /** Replaces the bootloader entries by count of them (0 = absent), after any other entries. */
    void setBootloaderCount (int count);
    /** Adds a non-bootloader entry ahead of the bootloader entries. */
    void addOtherDevice (DeviceEntry entry);
    /** Gives the index-th bootloader entry (0-based) strings with control characters and
        escape sequences, as a hostile or broken device could report. */
    void setOddStrings (int index);
    /** The index-th bootloader entry answers CheckDevice with these bytes. */
    void setDeviceBootInfo (int index, uint8_t first, uint8_t second);
    /** The index-th bootloader entry's serial holds code points no UTF-16 descriptor can
        carry whole: a lone surrogate and a value past U+10FFFF, as hidapi hands a broken one. */
    void setBrokenSerial (int index);
    /** The index-th bootloader entry answers after ms, the others as setLatency says. */
    void setDeviceLatency (int index, int ms);
    /** The index-th bootloader entry's serial (empty: none, as many bootloaders have). */
    void setDeviceSerial (int index, const std::wstring& serial);
    /** The index-th bootloader entry is neither listed nor openable until ms from now. */
    void setDeviceAppearDelay (int index, int ms);
    /** The index-th bootloader entry sits in this port (default sim-1, sim-2...; empty: none). */
    void setDevicePort (int index, const std::string& port);
    /** Adds rule for the index-th bootloader entry alone (its atCommand counts that one's frames). */
    void addDeviceFault (int index, FaultRule rule);

    /** The bootloader is neither listed nor openable until ms from now have passed. */
    void setAppearDelay (int ms);
    /** hid_open_path fails as if permissions were missing. */
    void setOpenFails (bool shouldFail);
    void setBootInfo (uint8_t first, uint8_t second);
    /** Delay between a write and the answer it causes becoming readable. Default 1 ms. */
    void setLatency (int ms);
    /** The same in microseconds, for latencies below a millisecond. */
    void setLatencyMicroseconds (int us);
    /** Size of each input report handed to hid_read (64 normally). */
    void setReportSize (size_t size);

    void addFault (FaultRule rule);
    void setSilentAtCommand (int index);
    void setSilentForCode (uint8_t code);
    void setBadCrcAnswers (int count);
    void setUnknownCodeAnswer (uint8_t answerCode, int atCommand = 0);
    void setVerifyAnswer (uint8_t first, uint8_t second, int atCommand = 0);
    void setSplitAnswers (int atCommand = 0, int firstPartSize = 0);
    void setGarbageBeforeFrames (std::vector<uint8_t> garbage, int atCommand = 0);
    void setDoubleAnswers (int atCommand = 0);
    void setLateAnswer (int ms, int atCommand = 0, uint8_t code = 0);
    /** The atCommand-th command (a lost one takes no number) never reaches the device, once. */
    void setLostCommand (int atCommand, uint8_t code = 0);
    /** A stray byte with the atCommand-th answer; where: as Fault::stray's value. */
    void setStrayByte (uint8_t byte, int atCommand, int where = 0);
    void setTwoAnswersInOneReport (int atCommand);
    /** The device is gone when the atCommand-th command arrives. */
    void setVanishAtCommand (int atCommand);

    /** The next count reads return -1 (-1 = every read). */
    void setFailingReads (int count);

    /** The first count program commands are carried out and answered; the bootloader is gone
        from the next write on (with 0: from the first program command on). -1 = never. */
    void setUnplugAfterProgramCommands (int count);
    void unplug();
    /** Lists the bootloader again; handles opened before the unplug stay dead. */
    void replug();

    /** Test-only, for fuzzing the host's answer handling: queues bytes as one input report on
        every open bootloader handle, readable at once, behind the reports already readable.
        The device never sends such reports by itself. */
    void injectInputReport (std::vector<uint8_t> bytes);

    //==============================================================================================
    // Inspection

    /** The whole list, bystanders and bootloaders, present or not. */
    std::vector<DeviceEntry> deviceEntries() const;
    std::vector<RawWrite> writes() const;
    std::vector<Command> commands() const;
    std::vector<ApiCall> apiCalls() const;
    int apiCallCount (ApiCallKind kind) const;
    int openHandleCount() const;
    /** Enumeration lists handed out and not yet freed. */
    int liveEnumerationCount() const;
    /** The cells holding data in the first bootloader's flash (SimFlash::cells); every
        bootloader has a flash of its own, holding the old firmware until it is erased. */
    FlashMap flash() const;
    FlashMap flash (const std::string& path) const;
    /** The cells of the first bootloader programmed again since its last erase (SimFlash). */
    std::vector<SimFlash::Overwrite> overwrites() const;
    /** Paths of the bootloader entries, in enumeration order. */
    std::vector<std::string> bootloaderPaths() const;
    /** The flashes of the devices a swap took off this path, oldest first. */
    std::vector<FlashMap> swappedOutFlashes (const std::string& path) const;
    std::vector<RecordError> recordErrors() const;
    int programCommandCount() const;
    /** Frames whose end marker arrived with a bad CRC or fewer than three bytes. */
    int invalidFrameCount() const;
    /** Valid frames the device never saw (Fault::lost). */
    int lostCommandCount() const;
    /** writes().size() and commands().size() without the copies. */
    size_t writeCount() const;
    size_t commandCount() const;
    /** The bytes every hid_read handed out, one entry per read that returned any, from the
        from-th on; and their count. */
    std::vector<std::vector<uint8_t>> reads (size_t from = 0) const;
    size_t readCount() const;
    bool isUnplugged() const;
    void clearLogs();

    //==============================================================================================
    // Arrivals and removals, as a system's device notifications tell them

    /** A bootloader listed now; arrival counts its appearances, so that one unplugged and
        plugged in again between two looks is told from one that stayed. */
    struct Presence
    {
        std::string path;
        uint64_t arrival = 0;
    };

    std::vector<Presence> presentBootloaders() const;

    /** Waits, at most timeoutMs of wall time, until the bootloaders listed may have changed
        since changeCount (which it moves on): a device unplugged, plugged in, appearing or
        coming back. Under a virtual clock only the explicit changes wake it. */
    void waitForPresenceChange (uint64_t& changeCount, int timeoutMs) const;

    //==============================================================================================
    // Device side, used by the hid_* functions of this library

    void ensureScenarioApplied();
    void noteCall (ApiCallKind kind);
    /** asCall: an hid_enumerate call, logged and expected to be freed (hid_open looks up quietly). */
    std::vector<DeviceEntry> enumerate (uint16_t vendorId, uint16_t productId, bool asCall = true);
    /** Returns a handle id, or 0 with error set. */
    uint64_t open (const std::string& path, std::string& error);
    void close (uint64_t handle);
    int write (uint64_t handle, const uint8_t* data, size_t size, std::string& error);
    /** timeoutMs: -1 waits for ever, 0 returns at once; nullopt follows the handle's mode. */
    int read (uint64_t handle, uint8_t* data, size_t size, std::optional<int> timeoutMs, std::string& error);
    int setNonBlocking (uint64_t handle, bool nonBlocking, std::string& error);
    std::optional<DeviceEntry> entryFor (uint64_t handle) const;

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

    static bool isBootloader (const DeviceEntry& entry) noexcept;
    Clock::time_point nowLocked() const;
    void resetLocked();
    void markConfiguredLocked() noexcept { configured = true; }
    bool bootloaderPresentLocked (Clock::time_point now) const;
    void unplugLocked();
    std::optional<FaultRule> takeFaultLocked (Fault fault, int index, uint8_t code, const std::string& path, int deviceIndex);
    void unplugPathLocked (const std::string& path, int backAfterMs);
    bool goneLocked (const std::string& path, Clock::time_point now) const;
    bool handleCommandLocked (Handle& handle, const std::vector<uint8_t>& body, Clock::time_point now);
    void applyProgramLocked (Memory& memory, const std::vector<uint8_t>& payload, int index);
    DeviceEntry* bootloaderEntryLocked (int index);
    const Memory* firstBootloaderMemoryLocked() const;
    void queueAnswerLocked (Handle& handle, uint8_t code, const std::vector<uint8_t>& data, int index, Clock::time_point now);

    void notifyReadersLocked();
    void presenceChangedLocked();
    uint64_t arrivalLocked (const std::string& path) const;

    mutable std::mutex mutex;
    std::mutex scenarioMutex;
    bool configured = false;
    VirtualClock* virtualClock = nullptr;

    std::vector<DeviceEntry> devices;
    Clock::time_point presentFrom;
    bool openFails = false;
    uint8_t bootInfo[2] {};
    int latencyUs = 1000;
    size_t reportSize = defaultReportSize;
    std::vector<FaultRule> faults;
    int failingReads = 0;
    int unplugAfterPrograms = -1;
    bool unplugged = false;
    std::map<std::string, Clock::time_point> goneUntil; // bootloaders that vanished alone, until then
    std::map<std::string, uint64_t> departures;         // unplugs of one bootloader alone
    uint64_t allDepartures = 0;                         // unplugs of every bootloader at once
    uint64_t presenceChanges = 0;
    mutable std::condition_variable presenceChanged;

    std::map<std::string, Memory> memories;                  // by device path
    std::map<std::string, std::vector<FlashMap>> swappedOut; // by device path, oldest first
    std::map<std::string, SimFrameDecoder> receivers;        // by device path
    int commandCounter = 0;
    int programCounter = 0;
    int invalidFrames = 0;
    int lostCommands = 0;
    std::map<uint64_t, Handle> handles;
    uint64_t nextHandleId = 1;
    int liveEnumerations = 0;

    std::vector<RawWrite> writeLog;
    std::vector<std::vector<uint8_t>> readLog;
    std::vector<Command> commandLog;
    std::vector<ApiCall> apiLog;
    std::vector<RecordError> recordErrorLog;
};

} // namespace zel::devicesim
