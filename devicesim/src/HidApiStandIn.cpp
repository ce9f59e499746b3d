// hidapi's C functions that the programs call, answered by SimulatedBootloader instead of real
// hardware; any other is a link error, not a silent stub.

#include <hidapi.h>

#include "devicesim/SimulatedBootloader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

using zel::devicesim::ApiCallKind;
using zel::devicesim::SimDevice;
using zel::devicesim::SimulatedBootloader;

struct hid_device_
{
    uint64_t id = 0;
    // What hid_error returns for this handle. Writes, reads and hid_set_nonblocking replace it
    // each time, so a call that leaves no error text resets it to "Success".
    std::wstring lastError;
    // Filled on the first successful hid_get_device_info and owned by the handle; hid_close frees
    // it.
    hid_device_info* info = nullptr;
};

namespace
{
// hidapi keeps the last global error per library; per thread avoids racing readers here.
thread_local std::wstring globalError;

SimulatedBootloader& model()
{
    auto& instance = SimulatedBootloader::instance();
    instance.ensureScenarioApplied();
    return instance;
}

// The stand-in's errors are ASCII.
std::wstring widen (const std::string& text) { return std::wstring (text.begin(), text.end()); }

// hidapi hands out strings its caller frees.
template <typename Char>
Char* copyString (const std::basic_string<Char>& text)
{
    auto* copy = static_cast<Char*> (std::malloc ((text.size() + 1) * sizeof (Char)));

    if (copy != nullptr)
        std::memcpy (copy, text.c_str(), (text.size() + 1) * sizeof (Char));

    return copy;
}

hid_device_info* makeInfo (const SimDevice& entry)
{
    auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));

    if (info == nullptr)
        return nullptr;

    info->path = copyString (entry.path);
    info->vendor_id = entry.vendorId;
    info->product_id = entry.productId;
    info->serial_number = copyString (entry.serial);
    info->release_number = 0x0100;
    info->manufacturer_string = copyString (entry.manufacturer);
    info->product_string = copyString (entry.product);
    info->usage_page = 0xFF00;
    info->usage = 0x0001;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

void freeInfo (hid_device_info* info)
{
    std::free (info->path);
    std::free (info->serial_number);
    std::free (info->manufacturer_string);
    std::free (info->product_string);
    std::free (info);
}

// A device call with its error kept for hid_error.
template <typename Call>
int withError (hid_device* dev, Call&& call)
{
    if (dev == nullptr)
        return -1;

    std::string error;
    const auto result = call (error);
    dev->lastError = widen (error);
    return result;
}

void writeFlash (const std::string& name, const zel::devicesim::FlashMap& flash)
{
    if (auto* file = std::fopen (name.c_str(), "w"))
    {
        for (const auto& [address, value] : flash)
            std::fprintf (file, "%08X %02X\n", address, value);

        std::fclose (file);
    }
}

// A program run as a child process proves what reached the flash, and how often it called
// each function, through these files (README.md).
void writeFiles()
{
    const auto log = SimulatedBootloader::instance().log();

    if (const char* name = std::getenv ("ZEL_STANDIN_FLASH_FILE"); name != nullptr && *name != '\0')
    {
        const std::string base (name);
        const auto& paths = log.bootloaderPaths;
        writeFlash (base, log.flash());

        for (size_t i = 0; i < paths.size(); ++i)
        {
            if (paths.size() > 1)
                writeFlash (base + "." + std::to_string (i), log.flash (paths[i]));

            if (const auto gone = log.swapped.find (paths[i]); gone != log.swapped.end())
                for (size_t k = 0; k < gone->second.size(); ++k)
                    writeFlash (base + "." + std::to_string (i) + ".swapped." + std::to_string (k), gone->second[k]);
        }
    }

    if (const char* name = std::getenv ("ZEL_STANDIN_CALLS_FILE"); name != nullptr && *name != '\0')
    {
        const std::pair<ApiCallKind, const char*> kinds[] { { ApiCallKind::init, "init" }, { ApiCallKind::exit, "exit" }, { ApiCallKind::enumerate, "enumerate" }, { ApiCallKind::freeEnumeration, "freeEnumeration" }, { ApiCallKind::open, "open" }, { ApiCallKind::openFailed, "openFailed" }, { ApiCallKind::close, "close" } };

        if (auto* file = std::fopen (name, "w"))
        {
            for (const auto& [kind, text] : kinds)
                std::fprintf (file, "%s %d\n", text, log.count (kind));

            std::fclose (file);
        }
    }
}

hid_device* openPath (const char* path)
{
    std::string error;
    const auto id = model().open (path != nullptr ? path : "", error);

    if (id == 0)
    {
        globalError = widen (error);
        return nullptr;
    }

    globalError.clear();
    auto* dev = new hid_device_();
    dev->id = id;
    return dev;
}
} // namespace
extern "C"
{
    int HID_API_EXPORT HID_API_CALL hid_init (void)
    {
        model().noteCall (ApiCallKind::init);
        return 0;
    }

    int HID_API_EXPORT HID_API_CALL hid_exit (void)
    {
        model().noteCall (ApiCallKind::exit);
        writeFiles();
        return 0;
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
    {
        hid_device_info* head = nullptr;
        hid_device_info** tail = &head;

        for (const auto& entry : model().enumerate (vendor_id, product_id))
        {
            *tail = makeInfo (entry);

            if (*tail == nullptr)
                break;

            tail = &(*tail)->next;
        }

        return head;
    }

    void HID_API_EXPORT HID_API_CALL hid_free_enumeration (struct hid_device_info* devs)
    {
        if (devs == nullptr)
            return;

        model().noteCall (ApiCallKind::freeEnumeration);

        while (devs != nullptr)
        {
            auto* next = devs->next;
            freeInfo (devs);
            devs = next;
        }
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
    {
        for (const auto& entry : model().enumerate (vendor_id, product_id, false))
            if (serial_number == nullptr || entry.serial == serial_number)
                return openPath (entry.path.c_str());

        globalError = L"No matching device";
        return nullptr;
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
    {
        return openPath (path);
    }

    int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
    {
        return data == nullptr && length > 0 ? -1 : withError (dev, [&] (std::string& e) { return model().write (dev->id, data, length, e); });
    }

    int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        const auto timeout = std::optional<int> (milliseconds < 0 ? -1 : milliseconds);
        return data == nullptr && length > 0 ? -1 : withError (dev, [&] (std::string& e) { return model().read (dev->id, data, length, timeout, e); });
    }

    int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
    {
        return data == nullptr && length > 0 ? -1 : withError (dev, [&] (std::string& e) { return model().read (dev->id, data, length, std::nullopt, e); });
    }

    int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
    {
        return withError (dev, [&] (std::string& e) { return model().setNonBlocking (dev->id, nonblock != 0, e); });
    }

    void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
    {
        if (dev == nullptr)
            return;

        model().close (dev->id);

        if (dev->info != nullptr)
            freeInfo (dev->info);

        delete dev;
    }

    int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        const auto entry = dev != nullptr ? model().entryFor (dev->id) : std::nullopt;

        if (! entry || string == nullptr || maxlen == 0)
            return -1;

        const auto count = std::min (entry->serial.size(), maxlen - 1);
        std::wmemcpy (string, entry->serial.c_str(), count);
        string[count] = L'\0';
        return 0;
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
    {
        if (dev == nullptr)
            return nullptr;

        if (dev->info == nullptr)
            if (const auto entry = model().entryFor (dev->id))
                dev->info = makeInfo (*entry);

        return dev->info;
    }

    HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device* dev)
    {
        const auto& text = dev != nullptr ? dev->lastError : globalError;
        return text.empty() ? L"Success" : text.c_str();
    }
} // extern "C"
