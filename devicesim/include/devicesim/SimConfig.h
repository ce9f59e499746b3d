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
    lost,        // the command never reaches the device; never a finish, which no host could tell
    stray,       // a stray byte (bytes[0]) with the answer, where value says (README.md)
    twoInReport, // the answer twice in one report
    vanish,      // the device is gone when the command arrives: every read and write fails
    restart,     // after the finish, gone for value ms, then back as itself
    swap         // the same, but back as another with the same strings and its own flash
};

/** A fault applies to a command when both filters match, after skip such commands went by;
    times counts down per command it hits. */
struct FaultRule
{
    Fault fault = Fault::silent;
    int atCommand = 0; // 1-based index among valid received frames, 0 = any
    uint8_t code = 0;  // command code, 0 = any
    int skip = 0;      // let through first; a vanish then takes the next command of any code
    int times = -1;    // commands it affects, -1 = unlimited
    std::vector<uint8_t> bytes;
    int value = 0;
    int device = -1; // -1: every bootloader; else this one, atCommand its own frames, and its
                     // vanish back after value ms (0: never)
};

/** One entry of the enumeration; any but the bootloader's ids are bystanders, never answering. */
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

    static SimDevice bootloader (int index);
    static std::vector<SimDevice> bootloaders (int count);
    static SimDevice bystander (int index, uint16_t vendorId, uint16_t productId);
};

/** The defaults: one healthy bootloader. */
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

    /** The ZEL_STANDIN items (README.md): empty, or the problem (nothing changed). */
    std::string applyScenario (const std::string& scenario);

    /** The first rule of this kind that hits this command, counted down. */
    std::optional<FaultRule> takeFault (Fault fault, int index, uint8_t code, int device, int deviceIndex);
};

/** A test's virtual time. */
class SimTime
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SimTime() = default;
    virtual Clock::time_point now() const = 0;
    /** Towards t at once; false: the waiter gives up. */
    virtual bool advanceTowards (Clock::time_point t) = 0;
};

} // namespace zel::devicesim
