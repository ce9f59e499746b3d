#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::devicesim
{

constexpr uint16_t bootloaderVendorId = 0x04D8;
constexpr uint16_t bootloaderProductId = 0xF061;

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

/** A fault applies to a command when both filters match, after skip such commands went by;
    times counts down per command it hits. */
struct FaultRule
{
    Fault fault = Fault::silent;
    int atCommand = 0; // 1-based index among valid received frames, 0 = any
    uint8_t code = 0;  // command code, 0 = any
    int skip = 0;      // matching commands let through first; a vanish then takes the
                       // device at the next command of any code (unplugged after N programs)
    int times = -1;    // commands it affects, -1 = unlimited
    std::vector<uint8_t> bytes;
    int value = 0;
    int device = -1; // -1: every bootloader; else this one only (from 0), and atCommand counts
                     // the frames it received; a vanish of this one alone is plugged in again
                     // after value ms (0: never)
};

/** One entry of the enumeration. Entries with the bootloader's ids are bootloaders, each with
    its own flash; any others are bystanders that never answer. */
struct SimDevice
{
    std::string path;
    uint16_t vendorId = bootloaderVendorId;
    uint16_t productId = bootloaderProductId;
    std::wstring serial, manufacturer, product;
    std::string port;                               // the USB port it sits in, as a system names it
    std::optional<std::array<uint8_t, 2>> bootInfo; // its own answer, else the Config's
    std::optional<int> latencyUs;                   // its own latency, else the Config's
    int appearAfterMs = 0;                          // neither listed nor openable until then

    bool isBootloader() const noexcept { return vendorId == bootloaderVendorId && productId == bootloaderProductId; }

    /** devicesim:zel-bootloader/N, serial ZELSIMN, port sim-(N+1). */
    static SimDevice bootloader (int index);
    static std::vector<SimDevice> bootloaders (int count);
    static SimDevice bystander (int index, uint16_t vendorId, uint16_t productId);
};

/** Everything a test may set, with the defaults of one healthy bootloader. */
struct Config
{
    std::vector<SimDevice> devices = SimDevice::bootloaders (1);
    std::vector<FaultRule> faults;
    std::array<uint8_t, 2> bootInfo { 6, 1 }; // the CheckDevice answer's data bytes
    int latencyUs = 1000;                     // from a write to the answer being readable
    size_t reportSize = 64;                   // of every input report
    int appearAfterMs = 0;                    // every bootloader invisible and unopenable until then
    bool openFails = false;                   // hid_open_path fails: "Permission denied"
    int failingReads = 0;                     // the next reads that return -1 (-1: all)

    /** Reads a scenario such as "silent-at:5,latency:2" (the ZEL_STANDIN items, README.md) into
        this; an empty string, or the problem (then nothing is changed). */
    std::string applyScenario (const std::string& scenario);

    /** The first rule of this kind that hits the index-th command (deviceIndex-th of that
        bootloader, device from 0) with this code, counted down; none when no rule does. */
    std::optional<FaultRule> takeFault (Fault fault, int index, uint8_t code, int device, int deviceIndex);
};

/** Where the stand-in takes its time from, when not the steady clock (a test's virtual time). */
class SimTime
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SimTime() = default;
    virtual Clock::time_point now() const = 0;
    /** Waiting is time passing: towards t at once; false when the waiter is to give up. */
    virtual bool advanceTowards (Clock::time_point t) = 0;
};

} // namespace zel::devicesim
