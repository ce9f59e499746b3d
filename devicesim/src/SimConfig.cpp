#include "devicesim/SimConfig.h"

#include "devicesim/SimulatedBootloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zel::devicesim
{

SimDevice SimDevice::bootloader (int index)
{
    SimDevice device;
    device.path = "devicesim:zel-bootloader/" + std::to_string (index);
    device.serial = L"ZELSIM" + std::to_wstring (index);
    device.manufacturer = L"Device stand-in";
    device.product = L"ZEL Bootloader";
    device.port = "sim-" + std::to_string (index + 1);
    return device;
}

std::vector<SimDevice> SimDevice::bootloaders (int count)
{
    std::vector<SimDevice> devices;

    for (int i = 0; i < count; ++i)
        devices.push_back (bootloader (i));

    return devices;
}

SimDevice SimDevice::bystander (int index, uint16_t vendorId, uint16_t productId)
{
    SimDevice device;
    device.path = "devicesim:other/" + std::to_string (index);
    device.vendorId = vendorId;
    device.productId = productId;
    device.serial = L"OTHER" + std::to_wstring (index);
    device.manufacturer = L"Bystander";
    device.product = L"Other HID device";
    return device;
}

namespace
{
    using Code = SimulatedBootloader;

    std::string trim (const std::string& text)
    {
        const auto first = text.find_first_not_of (" \t");
        return first == std::string::npos ? std::string() : text.substr (first, text.find_last_not_of (" \t") - first + 1);
    }

    std::vector<std::string> splitOn (const std::string& text, char separator)
    {
        std::vector<std::string> parts;

        for (size_t start = 0;;)
        {
            const auto end = text.find (separator, start);
            parts.push_back (trim (text.substr (start, end == std::string::npos ? std::string::npos : end - start)));

            if (end == std::string::npos)
                return parts;

            start = end + 1;
        }
    }

    /** Non-negative decimal or 0x-prefixed hex number. */
    std::optional<int> parseNumber (const std::string& text)
    {
        if (text.empty() || text[0] == '-' || text[0] == '+')
            return std::nullopt;

        errno = 0;
        char* end = nullptr;
        const auto value = std::strtol (text.c_str(), &end, 0);

        if (errno != 0 || end == nullptr || *end != '\0' || value > 10'000'000)
            return std::nullopt;

        return static_cast<int> (value);
    }

    struct Args
    {
        std::vector<int> numbers;
        std::string text; // an item's text argument

        int operator[] (size_t i) const { return i < numbers.size() ? numbers[i] : 0; }
        int orElse (size_t i, int fallback) const { return i < numbers.size() ? numbers[i] : fallback; }
        uint8_t byte (size_t i) const { return static_cast<uint8_t> ((*this)[i]); }
    };

    SimDevice* bootloaderAt (Config& c, int index)
    {
        for (auto& device : c.devices)
            if (device.isBootloader() && index-- == 0)
                return &device;

        return nullptr;
    }

    void setBootloaders (Config& c, int count)
    {
        c.devices.erase (std::remove_if (c.devices.begin(), c.devices.end(), [] (const SimDevice& d) { return d.isBootloader(); }), c.devices.end());

        for (auto& device : SimDevice::bootloaders (count))
            c.devices.push_back (std::move (device));
    }

    // The per-bootloader items do nothing for one that is not there.
    template <typename Change>
    void onBootloader (Config& c, int index, Change change)
    {
        if (auto* device = bootloaderAt (c, index))
            change (*device);
    }

    void addFault (Config& c, Fault fault, int atCommand, uint8_t code = 0, int times = -1, std::vector<uint8_t> bytes = {}, int value = 0, int device = -1)
    {
        c.faults.push_back (FaultRule { fault, atCommand, code, 0, times, std::move (bytes), value, device });
    }

    struct Limit
    {
        int min = 0, max = 10'000'000;
    };

    constexpr Limit any {}, positive { 1, 10'000'000 }, byte { 0, 0xFF }, code { 1, 0xFF };

    struct Item
    {
        const char* name;
        unsigned arities; // bit n: n arguments allowed
        std::array<Limit, 3> limits;
        void (*apply) (Config&, const Args&);
        bool textLast = false; // the last argument is text (any but the separators), not a number
    };

    const Item items[] = {
        { "present", 1, {}, [] (Config&, const Args&) {} },
        { "healthy", 1, {}, [] (Config&, const Args&) {} },
        { "absent", 1, {}, [] (Config& c, const Args&) { setBootloaders (c, 0); } },
        { "two-devices", 1, {}, [] (Config& c, const Args&) { setBootloaders (c, 2); } },
        { "devices", 2, { Limit { 0, 127 } }, [] (Config& c, const Args& a) { setBootloaders (c, a[0]); } },
        { "odd-strings", 3, {}, [] (Config& c, const Args& a) {
             onBootloader (c, a[0], [] (SimDevice& d) {
                 // ESC sequences (colour, title, clear screen), a C1 CSI, carriage return, bell and newline.
                 d.serial += L"\x1b]0;owned\x07";
                 d.manufacturer = L"Stand\rin\x1b[2J\x1b[31m";
                 d.product = L"ZEL\nBoot\x9b"
                             L"1mloader\x7f";
             });
         } },
        { "broken-serial", 3, {}, [] (Config& c, const Args& a) {
             onBootloader (c, a[0], [] (SimDevice& d) {
                 // A lone surrogate and a value past U+10FFFF, as hidapi hands a broken
                 // descriptor; where wchar_t has 16 bits, a second lone surrogate.
                 d.serial += static_cast<wchar_t> (0xD800);
                 d.serial += static_cast<wchar_t> (sizeof (wchar_t) >= 4 ? 0x110000 : 0xDC00);
                 d.serial += L"X";
             });
         } },
        { "device-boot", 8, { any, byte, byte }, [] (Config& c, const Args& a) { onBootloader (c, a[0], [&a] (SimDevice& d) { d.bootInfo = std::array<uint8_t, 2> { a.byte (1), a.byte (2) }; }); } },
        { "device-latency", 4, {}, [] (Config& c, const Args& a) { onBootloader (c, a[0], [&a] (SimDevice& d) { d.latencyUs = a[1] * 1000; }); } },
        { "device-port", 4, {}, [] (Config& c, const Args& a) { onBootloader (c, a[0], [&a] (SimDevice& d) { d.port = a.text; }); }, true },
        { "device-silent", 4, { any, code }, [] (Config& c, const Args& a) { addFault (c, Fault::silent, 0, a.byte (1), -1, {}, 0, a[0]); } },
        { "device-vanish-at", 12, { any, positive }, [] (Config& c, const Args& a) { addFault (c, Fault::vanish, a[1], 0, 1, {}, a[2], a[0]); } },
        { "device-serial", 4, {}, [] (Config& c, const Args& a) { onBootloader (c, a[0], [&a] (SimDevice& d) { d.serial = L"ZELSIM" + std::to_wstring (a[1]); }); } },
        { "no-serial", 2, {}, [] (Config& c, const Args& a) { onBootloader (c, a[0], [] (SimDevice& d) { d.serial.clear(); }); } },
        { "device-appear-after", 4, {}, [] (Config& c, const Args& a) { onBootloader (c, a[0], [&a] (SimDevice& d) { d.appearAfterMs = a[1]; }); } },
        { "device-restart", 4, { any, positive }, [] (Config& c, const Args& a) { addFault (c, Fault::restart, 0, Code::codeFinish, 1, {}, a[1], a[0]); } },
        { "device-swap", 4, { any, positive }, [] (Config& c, const Args& a) { addFault (c, Fault::swap, 0, Code::codeFinish, 1, {}, a[1], a[0]); } },
        { "other-devices", 1, {}, [] (Config& c, const Args&) {
             const auto firstBootloader = std::find_if (c.devices.begin(), c.devices.end(), [] (const SimDevice& d) { return d.isBootloader(); });
             c.devices.insert (firstBootloader, { SimDevice::bystander (0, 0x046D, 0xC52B), SimDevice::bystander (1, bootloaderVendorId, 0x003F) });
         } },
        { "appear-after", 2, {}, [] (Config& c, const Args& a) { c.appearAfterMs = a[0]; } },
        { "open-fails", 1, {}, [] (Config& c, const Args&) { c.openFails = true; } },
        { "wrong-boot", 1, {}, [] (Config& c, const Args&) { c.bootInfo = { 5, 0 }; } },
        { "boot", 4, { byte, byte }, [] (Config& c, const Args& a) { c.bootInfo = { a.byte (0), a.byte (1) }; } },
        { "latency", 2, {}, [] (Config& c, const Args& a) { c.latencyUs = a[0] * 1000; } },
        { "latency-us", 2, {}, [] (Config& c, const Args& a) { c.latencyUs = a[0]; } },
        { "silent-at", 2, { positive }, [] (Config& c, const Args& a) { addFault (c, Fault::silent, a[0]); } },
        { "silent-code", 2, { code }, [] (Config& c, const Args& a) { addFault (c, Fault::silent, 0, a.byte (0)); } },
        { "late-at", 4, { positive }, [] (Config& c, const Args& a) { addFault (c, Fault::late, a[0], 0, -1, {}, a[1]); } },
        { "bad-crc", 2, {}, [] (Config& c, const Args& a) { addFault (c, Fault::badCrc, 0, 0, a[0]); } },
        { "unknown-answer", 3, {}, [] (Config& c, const Args& a) { addFault (c, Fault::unknownCode, a[0], 0, -1, { 0x7E }); } },
        { "verify-answer", 11, { any, byte, byte }, [] (Config& c, const Args& a) { addFault (c, Fault::verify, a[0], 0, -1, { a.byte (1), a.byte (2) }); } },
        { "split", 3, {}, [] (Config& c, const Args& a) { addFault (c, Fault::split, a[0]); } },
        { "garbage", 3, {}, [] (Config& c, const Args& a) { addFault (c, Fault::garbage, a[0]); } },
        { "twice", 3, {}, [] (Config& c, const Args& a) { addFault (c, Fault::twice, a[0]); } },
        { "lost-at", 2, { positive }, [] (Config& c, const Args& a) { addFault (c, Fault::lost, a[0], 0, 1); } },
        { "stray", 12, { positive, byte, Limit { 0, 3 } }, [] (Config& c, const Args& a) { addFault (c, Fault::stray, a[0], 0, -1, { a.byte (1) }, a[2]); } },
        { "two-in-report", 2, { positive }, [] (Config& c, const Args& a) { addFault (c, Fault::twoInReport, a[0]); } },
        { "vanish-at", 2, { positive }, [] (Config& c, const Args& a) { addFault (c, Fault::vanish, a[0]); } },
        { "read-errors", 2, {}, [] (Config& c, const Args& a) { c.failingReads = a[0]; } },
        { "long-reports", 3, { Limit { 1, 4096 } }, [] (Config& c, const Args& a) { c.reportSize = static_cast<size_t> (a.orElse (0, 128)); } },
        // Gone when the program command after the first N arrives.
        { "unplug-after", 2, {}, [] (Config& c, const Args& a) {
             addFault (c, Fault::vanish, 0, Code::codeProgram);
             c.faults.back().skip = a[0];
         } },
    };

    std::optional<Args> parseArgs (const Item& item, const std::vector<std::string>& parts)
    {
        const auto count = parts.size() - 1;

        if (count >= 8 * sizeof (unsigned) || (item.arities & (1u << count)) == 0)
            return std::nullopt;

        Args args;

        for (size_t i = 1; i < parts.size(); ++i)
        {
            if (item.textLast && i == parts.size() - 1)
            {
                args.text = parts[i];
                break;
            }

            const auto value = parseNumber (parts[i]);
            const auto limit = i - 1 < item.limits.size() ? item.limits[i - 1] : any;

            if (! value || *value < limit.min || *value > limit.max)
                return std::nullopt;

            args.numbers.push_back (*value);
        }

        return args;
    }
} // namespace

std::optional<FaultRule> Config::takeFault (Fault fault, int index, uint8_t code, int device, int deviceIndex)
{
    for (auto& rule : faults)
    {
        const auto at = rule.device < 0 ? index : deviceIndex;

        if (rule.fault != fault || rule.times == 0 || (rule.device >= 0 && rule.device != device)
            || (rule.atCommand != 0 && rule.atCommand != at) || (rule.code != 0 && rule.code != code))
            continue;

        if (rule.skip > 0)
        {
            // Unplugged after the last one let through: from the next command on, whatever it is.
            if (--rule.skip == 0 && fault == Fault::vanish)
                rule.atCommand = rule.code = 0;

            continue;
        }

        if (rule.times > 0)
            --rule.times;

        return rule;
    }

    return std::nullopt;
}

std::string Config::applyScenario (const std::string& scenario)
{
    auto changed = *this;

    for (const auto& text : splitOn (scenario, ','))
    {
        if (text.empty())
            continue;

        const auto parts = splitOn (text, ':');
        const auto item = std::find_if (std::begin (items), std::end (items), [&parts] (const Item& i) { return parts.front() == i.name; });
        const auto args = item != std::end (items) ? parseArgs (*item, parts) : std::nullopt;

        if (! args)
            return "unknown or malformed item '" + text + "'";

        item->apply (changed, *args);
    }

    *this = std::move (changed);
    return {};
}

} // namespace zel::devicesim
