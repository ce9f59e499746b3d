/*
 * Turns a comma-separated scenario text into calls on a simulated bootloader. The text is split at
 * commas, and parseItem() splits each item at its colons into a name and arguments, then returns a
 * Step, a closure that holds the parsed values and touches the model only when it is called.
 * SimScenario::apply() collects the steps for the whole text before it runs the first one, so a
 * text with a bad item leaves the model as it was.
 */
#include "devicesim/SimScenario.h"

#include "devicesim/SimulatedBootloader.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace zel::devicesim
{

namespace
{
    using Step = std::function<void (SimulatedBootloader&)>;

    std::string trim (const std::string& text)
    {
        // Text made up of blanks alone has to leave early, because substr() throws when its start
        // is npos.
        const auto first = text.find_first_not_of (" \t");

        if (first == std::string::npos)
            return {};

        return text.substr (first, text.find_last_not_of (" \t") - first + 1);
    }

    // Returns at least one part, which is why parseItem() may call front() unchecked. Empty pieces
    // are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part.
    std::vector<std::string> splitOn (const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        size_t start = 0;

        for (;;)
        {
            const auto end = text.find (separator, start);
            parts.push_back (trim (text.substr (start, end == std::string::npos ? std::string::npos : end - start)));

            if (end == std::string::npos)
                return parts;

            start = end + 1;
        }
    }

    /** Non-negative decimal or 0x-prefixed hex number no larger than limit. */
    bool parseNumber (const std::string& text, long limit, int& result)
    {
        // strtol() would take a sign itself, and would turn an empty text into 0 with end at the
        // terminator, so both are refused first.
        if (text.empty() || text[0] == '-' || text[0] == '+')
            return false;

        // strtol() sets errno on overflow but does not clear it on success, so an old value would
        // look like a failure.
        errno = 0;
        char* end = nullptr;
        // Base 0 lets the prefix choose: "16" and "0x10" both give 16, while a leading zero means
        // octal, so "010" gives 8.
        const auto value = std::strtol (text.c_str(), &end, 0);

        // The whole text must be used up: "12ab" stops at the 'a' and is refused. The limit also
        // keeps the value within an int for the cast.
        if (errno != 0 || end == nullptr || *end != '\0' || value > limit)
            return false;

        result = static_cast<int> (value);
        return true;
    }

    // Gives nullopt for an unknown name, a wrong number of arguments or a value out of range. The
    // steps capture their values by copy, since args is gone by the time they run.
    std::optional<Step> parseItem (const std::string& item)
    {
        auto parts = splitOn (item, ':');
        const auto name = parts.front();
        std::vector<int> args;

        // The one item with a text argument: a port may hold anything but the separators.
        if (name == "device-port" && parts.size() == 3)
        {
            // Only the index has to be a number. The port is passed on as trimmed text and may be
            // empty, as in "device-port:0:".
            int index = 0;

            if (! parseNumber (parts[1], 10'000'000, index))
                return std::nullopt;

            return Step ([index, port = parts[2]] (SimulatedBootloader& m) { m.setDevicePort (index, port); });
        }

        // An empty argument is not the same as a missing one: "split:" has an empty second part,
        // which parseNumber() refuses, while "split" falls back to 0.
        for (size_t i = 1; i < parts.size(); ++i)
        {
            int value = 0;

            if (! parseNumber (parts[i], 10'000'000, value))
                return std::nullopt;

            args.push_back (value);
        }

        const auto count = args.size();
        // Both helpers refer to the local args, so they may be used to fill a step's captures but
        // not inside its body.
        auto arg = [&args] (size_t i, int fallback) { return i < args.size() ? args[i] : fallback; };
        // Keeps the low byte, so 0x101 becomes 1. Branches that must refuse larger values compare
        // args with 0xFF first.
        auto byteArg = [&arg] (size_t i, int fallback) { return static_cast<uint8_t> (arg (i, fallback) & 0xFF); };

        // These ask for no change but still need a step, or they would be reported as unknown.
        if ((name == "present" || name == "healthy") && count == 0)
            return Step ([] (SimulatedBootloader&) {});

        if (name == "absent" && count == 0)
            return Step ([] (SimulatedBootloader& m) { m.setBootloaderCount (0); });

        if (name == "two-devices" && count == 0)
            return Step ([] (SimulatedBootloader& m) { m.setBootloaderCount (2); });

        if (name == "devices" && count == 1 && args[0] <= 127)
            return Step ([n = args[0]] (SimulatedBootloader& m) { m.setBootloaderCount (n); });

        if (name == "odd-strings" && count <= 1)
            return Step ([i = arg (0, 0)] (SimulatedBootloader& m) { m.setOddStrings (i); });

        if (name == "device-boot" && count == 3 && args[1] <= 0xFF && args[2] <= 0xFF)
            return Step ([i = args[0], a = byteArg (1, 0), b = byteArg (2, 0)] (SimulatedBootloader& m) { m.setDeviceBootInfo (i, a, b); });

        if (name == "broken-serial" && count <= 1)
            return Step ([i = arg (0, 0)] (SimulatedBootloader& m) { m.setBrokenSerial (i); });

        if (name == "device-latency" && count == 2)
            return Step ([i = args[0], ms = args[1]] (SimulatedBootloader& m) { m.setDeviceLatency (i, ms); });

        // Both bounds are tested before byteArg() masks: 0 is refused, and so is 256, which would
        // otherwise turn into 0.
        if (name == "device-silent" && count == 2 && args[1] > 0 && args[1] <= 0xFF)
            return Step ([i = args[0], c = byteArg (1, 0)] (SimulatedBootloader& m) {
                SimulatedBootloader::FaultRule rule;
                rule.fault = SimulatedBootloader::Fault::silent;
                rule.code = c;
                m.addDeviceFault (i, rule);
            });

        // The third argument is optional: "device-vanish-at:1:3:500" gives device 1 a rule with
        // atCommand 3 and value 500, and without the 500 the value is 0.
        if (name == "device-vanish-at" && (count == 2 || count == 3) && args[1] > 0)
            return Step ([i = args[0], n = args[1], back = arg (2, 0)] (SimulatedBootloader& m) {
                SimulatedBootloader::FaultRule rule;
                rule.fault = SimulatedBootloader::Fault::vanish;
                rule.atCommand = n;
                rule.times = 1;
                rule.value = back;
                m.addDeviceFault (i, rule);
            });

        // "device-serial:2:7" gives device 2 the serial "ZELSIM7".
        if (name == "device-serial" && count == 2)
            return Step ([i = args[0], n = args[1]] (SimulatedBootloader& m) { m.setDeviceSerial (i, L"ZELSIM" + std::to_wstring (n)); });

        if (name == "no-serial" && count == 1)
            return Step ([i = args[0]] (SimulatedBootloader& m) { m.setDeviceSerial (i, {}); });

        if (name == "device-appear-after" && count == 2)
            return Step ([i = args[0], ms = args[1]] (SimulatedBootloader& m) { m.setDeviceAppearDelay (i, ms); });

        // Both names build the same one-time rule for the finish code and differ only in its
        // fault.
        if ((name == "device-restart" || name == "device-swap") && count == 2 && args[1] > 0)
            return Step ([i = args[0], ms = args[1], swap = name == "device-swap"] (SimulatedBootloader& m) {
                SimulatedBootloader::FaultRule rule;
                rule.fault = swap ? SimulatedBootloader::Fault::swap : SimulatedBootloader::Fault::restart;
                rule.code = SimulatedBootloader::codeFinish;
                rule.times = 1;
                rule.value = ms;
                m.addDeviceFault (i, rule);
            });

        if (name == "other-devices" && count == 0)
            return Step ([] (SimulatedBootloader& m) {
                m.addOtherDevice (SimulatedBootloader::makeOtherEntry (0, 0x046D, 0xC52B));
                // Shares the bootloader's vendor id, so a search by vendor alone finds this entry
                // too.
                m.addOtherDevice (SimulatedBootloader::makeOtherEntry (1, SimulatedBootloader::bootloaderVendorId, 0x003F));
            });

        if (name == "appear-after" && count == 1)
            return Step ([ms = args[0]] (SimulatedBootloader& m) { m.setAppearDelay (ms); });

        if (name == "open-fails" && count == 0)
            return Step ([] (SimulatedBootloader& m) { m.setOpenFails (true); });

        if (name == "wrong-boot" && count == 0)
            return Step ([] (SimulatedBootloader& m) { m.setBootInfo (5, 0); });

        if (name == "boot" && count == 2 && args[0] <= 0xFF && args[1] <= 0xFF)
            return Step ([a = byteArg (0, 0), b = byteArg (1, 0)] (SimulatedBootloader& m) { m.setBootInfo (a, b); });

        if (name == "latency" && count == 1)
            return Step ([ms = args[0]] (SimulatedBootloader& m) { m.setLatency (ms); });

        if (name == "latency-us" && count == 1)
            return Step ([us = args[0]] (SimulatedBootloader& m) { m.setLatencyMicroseconds (us); });

        if (name == "silent-at" && count == 1 && args[0] > 0)
            return Step ([n = args[0]] (SimulatedBootloader& m) { m.setSilentAtCommand (n); });

        if (name == "silent-code" && count == 1 && args[0] > 0 && args[0] <= 0xFF)
            return Step ([c = byteArg (0, 0)] (SimulatedBootloader& m) { m.setSilentForCode (c); });

        // The setter takes the delay first, the reverse of the item: "late-at:3:200" calls
        // setLateAnswer (200, 3).
        if (name == "late-at" && count == 2 && args[0] > 0)
            return Step ([n = args[0], ms = args[1]] (SimulatedBootloader& m) { m.setLateAnswer (ms, n); });

        if (name == "bad-crc" && count == 1)
            return Step ([k = args[0]] (SimulatedBootloader& m) { m.setBadCrcAnswers (k); });

        if (name == "unknown-answer" && count <= 1)
            return Step ([n = arg (0, 0)] (SimulatedBootloader& m) { m.setUnknownCodeAnswer (0x7E, n); });

        // The two bytes come together or not at all, so two arguments are refused.
        // "verify-answer:4:1:2" calls setVerifyAnswer (1, 2, 4).
        if (name == "verify-answer" && (count <= 1 || count == 3))
            return Step ([n = arg (0, 0), a = byteArg (1, 0), b = byteArg (2, 0)] (SimulatedBootloader& m) { m.setVerifyAnswer (a, b, n); });

        if (name == "split" && count <= 1)
            return Step ([n = arg (0, 0)] (SimulatedBootloader& m) { m.setSplitAnswers (n); });

        if (name == "garbage" && count <= 1)
            return Step ([n = arg (0, 0)] (SimulatedBootloader& m) { m.setGarbageBeforeFrames ({}, n); });

        if (name == "twice" && count <= 1)
            return Step ([n = arg (0, 0)] (SimulatedBootloader& m) { m.setDoubleAnswers (n); });

        if (name == "lost-at" && count == 1 && args[0] > 0)
            return Step ([n = args[0]] (SimulatedBootloader& m) { m.setLostCommand (n); });

        // "stray:2:0x10" calls setStrayByte (16, 2, 0). The last argument may be 0 to 3.
        if (name == "stray" && (count == 2 || count == 3) && args[0] > 0 && args[1] <= 0xFF && arg (2, 0) <= 3)
            return Step ([n = args[0], b = byteArg (1, 0), where = arg (2, 0)] (SimulatedBootloader& m) { m.setStrayByte (b, n, where); });

        if (name == "two-in-report" && count == 1 && args[0] > 0)
            return Step ([n = args[0]] (SimulatedBootloader& m) { m.setTwoAnswersInOneReport (n); });

        if (name == "vanish-at" && count == 1 && args[0] > 0)
            return Step ([n = args[0]] (SimulatedBootloader& m) { m.setVanishAtCommand (n); });

        if (name == "read-errors" && count == 1)
            return Step ([k = args[0]] (SimulatedBootloader& m) { m.setFailingReads (k); });

        // The default of 128 passes the same range test as a given size, and a size of 0 is
        // refused.
        if (name == "long-reports" && count <= 1 && arg (0, 128) >= 1 && arg (0, 128) <= 4096)
            return Step ([size = arg (0, 128)] (SimulatedBootloader& m) { m.setReportSize (static_cast<size_t> (size)); });

        if (name == "unplug-after" && count == 1)
            return Step ([n = args[0]] (SimulatedBootloader& m) { m.setUnplugAfterProgramCommands (n); });

        // Also reached by a known name with the wrong arguments, such as "latency" without a
        // number.
        return std::nullopt;
    }
} // namespace

// Returns an empty string on success, otherwise a message that quotes the first item that could
// not be parsed.
std::string SimScenario::apply (const std::string& scenario, SimulatedBootloader& model)
{
    std::vector<Step> steps;

    for (const auto& item : splitOn (scenario, ','))
    {
        // Skipping empty items allows a trailing comma, a doubled comma and an empty scenario.
        if (item.empty())
            continue;

        auto step = parseItem (item);

        if (! step)
            return "unknown or malformed item '" + item + "'";

        steps.push_back (std::move (*step));
    }

    // Runs in the order of the text: in "devices:3,device-latency:2:50" the count is set before
    // device 2 is addressed.
    for (auto& step : steps)
        step (model);

    return {};
}

} // namespace zel::devicesim
