// hidapi's C functions, answered by SimulatedBootloader instead of real hardware.

#include <hidapi.h>

#include "devicesim/SharedModel.h"
#include "devicesim/SimulatedBootloader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

using zel::devicesim::SharedModel;
using zel::devicesim::SimulatedBootloader;

struct hid_device_
{
    uint64_t id = 0;
    int connection = -1; // to the shared model, when the process uses one
    std::wstring lastError;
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

std::wstring widen (const std::string& text)
{
    std::wstring result;

    for (auto c : text)
        result.push_back (static_cast<wchar_t> (static_cast<unsigned char> (c)));

    return result;
}

char* copyString (const std::string& text)
{
    auto* copy = static_cast<char*> (std::malloc (text.size() + 1));

    if (copy != nullptr)
        std::memcpy (copy, text.c_str(), text.size() + 1);

    return copy;
}

wchar_t* copyString (const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*> (std::malloc ((text.size() + 1) * sizeof (wchar_t)));

    if (copy != nullptr)
        std::memcpy (copy, text.c_str(), (text.size() + 1) * sizeof (wchar_t));

    return copy;
}

hid_device_info* makeInfo (const SimulatedBootloader::DeviceEntry& entry)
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
    info->interface_number = 0;
    info->next = nullptr;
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

int copyWide (const std::wstring& text, wchar_t* destination, size_t maxLength)
{
    if (destination == nullptr || maxLength == 0)
        return -1;

    const auto count = std::min (text.size(), maxLength - 1);
    std::wmemcpy (destination, text.c_str(), count);
    destination[count] = L'\0';
    return 0;
}

int unsupported (hid_device* dev)
{
    if (dev != nullptr)
        dev->lastError = L"Not supported by the device stand-in";

    return -1;
}

void writeFlash (const std::string& name, const zel::devicesim::FlashMap& flash)
{
    if (auto* file = std::fopen (name.c_str(), "w"))
    {
        for (const auto& [address, value] : flash)
            std::fprintf (file, "%08X %02X\n", static_cast<unsigned> (address), static_cast<unsigned> (value));

        std::fclose (file);
    }
}

// A program run as a child process proves what reached the flash through this file. With
// several bootloaders, the n-th (from 0) also goes to FILE.n.
void writeFlashFile()
{
    const char* name = std::getenv ("ZEL_STANDIN_FLASH_FILE");

    if (name == nullptr || *name == '\0')
        return;

    auto& sim = SimulatedBootloader::instance();
    writeFlash (name, sim.flash());

    const auto paths = sim.bootloaderPaths();

    if (paths.size() > 1)
        for (size_t i = 0; i < paths.size(); ++i)
            writeFlash (std::string (name) + "." + std::to_string (i), sim.flash (paths[i]));

    // The devices a swap took away keep what they were given: FILE.n.swapped.k.
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const auto gone = sim.swappedOutFlashes (paths[i]);

        for (size_t k = 0; k < gone.size(); ++k)
            writeFlash (std::string (name) + "." + std::to_string (i) + ".swapped." + std::to_string (k), gone[k]);
    }
}

// How often each hidapi function was called, for a program run as a child process:
// ZEL_STANDIN_CALLS_FILE gets one "NAME COUNT" line per kind at every hid_exit.
void writeCallsFile()
{
    const char* name = std::getenv ("ZEL_STANDIN_CALLS_FILE");

    if (name == nullptr || *name == '\0')
        return;

    using Kind = SimulatedBootloader::ApiCallKind;
    const std::pair<Kind, const char*> kinds[] { { Kind::init, "init" }, { Kind::exit, "exit" }, { Kind::enumerate, "enumerate" }, { Kind::freeEnumeration, "freeEnumeration" }, { Kind::open, "open" }, { Kind::openFailed, "openFailed" }, { Kind::close, "close" } };

    if (auto* file = std::fopen (name, "w"))
    {
        for (const auto& [kind, text] : kinds)
            std::fprintf (file, "%s %d\n", text, SimulatedBootloader::instance().apiCallCount (kind));

        std::fclose (file);
    }
}

// A device model shared with other processes (ZEL_STANDIN_SHARED), or this process's own.
bool shared()
{
    return SharedModel::folder().has_value();
}

std::vector<SimulatedBootloader::DeviceEntry> enumerateModel (unsigned short vendorId, unsigned short productId, bool asCall)
{
    return shared() ? SharedModel::enumerate (vendorId, productId) : model().enumerate (vendorId, productId, asCall);
}

std::optional<SimulatedBootloader::DeviceEntry> entryOf (hid_device* dev)
{
    if (dev == nullptr)
        return std::nullopt;

    return shared() ? SharedModel::entryFor (dev->connection) : model().entryFor (dev->id);
}

hid_device* openPath (const char* path)
{
    std::string error;
    int connection = -1;
    uint64_t id = 0;

    if (shared())
        connection = SharedModel::open (path != nullptr ? path : "", error);
    else
        id = model().open (path != nullptr ? path : "", error);

    if (id == 0 && connection < 0)
    {
        globalError = widen (error);
        return nullptr;
    }

    globalError.clear();
    auto* dev = new hid_device_();
    dev->id = id;
    dev->connection = connection;
    return dev;
}
} // namespace

extern "C"
{
    int HID_API_EXPORT HID_API_CALL hid_init (void)
    {
        model().noteCall (SimulatedBootloader::ApiCallKind::init);
        return 0;
    }

    int HID_API_EXPORT HID_API_CALL hid_exit (void)
    {
        model().noteCall (SimulatedBootloader::ApiCallKind::exit);

        // A shared model's own process writes its flash.
        if (! shared())
        {
            writeFlashFile();
            writeCallsFile();
        }

        return 0;
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
    {
        hid_device_info* head = nullptr;
        hid_device_info** tail = &head;

        for (const auto& entry : enumerateModel (vendor_id, product_id, true))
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

        model().noteCall (SimulatedBootloader::ApiCallKind::freeEnumeration);

        while (devs != nullptr)
        {
            auto* next = devs->next;
            freeInfo (devs);
            devs = next;
        }
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
    {
        for (const auto& entry : enumerateModel (vendor_id, product_id, false))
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
        if (dev == nullptr || (data == nullptr && length > 0))
            return -1;

        std::string error;
        const auto result = shared() ? SharedModel::write (dev->connection, data, length, error) : model().write (dev->id, data, length, error);
        dev->lastError = widen (error);
        return result;
    }

    int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        if (dev == nullptr || (data == nullptr && length > 0))
            return -1;

        std::string error;
        const auto timeout = std::optional<int> (milliseconds < 0 ? -1 : milliseconds);
        const auto result = shared() ? SharedModel::read (dev->connection, data, length, timeout, error) : model().read (dev->id, data, length, timeout, error);
        dev->lastError = widen (error);
        return result;
    }

    int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
    {
        if (dev == nullptr || (data == nullptr && length > 0))
            return -1;

        std::string error;
        const auto result = shared() ? SharedModel::read (dev->connection, data, length, std::nullopt, error) : model().read (dev->id, data, length, std::nullopt, error);
        dev->lastError = widen (error);
        return result;
    }

    int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
    {
        if (dev == nullptr)
            return -1;

        std::string error;
        const auto result = shared() ? SharedModel::setNonBlocking (dev->connection, nonblock != 0, error)
                                     : model().setNonBlocking (dev->id, nonblock != 0, error);
        dev->lastError = widen (error);
        return result;
    }

    int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device* dev, const unsigned char*, size_t)
    {
        return unsupported (dev);
    }

    int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device* dev, unsigned char*, size_t)
    {
        return unsupported (dev);
    }

    int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device* dev, unsigned char*, size_t)
    {
        return unsupported (dev);
    }

    void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
    {
        if (dev == nullptr)
            return;

        if (shared())
            SharedModel::close (dev->connection);
        else
            model().close (dev->id);

        if (dev->info != nullptr)
            freeInfo (dev->info);

        delete dev;
    }

    int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        const auto entry = entryOf (dev);
        return entry ? copyWide (entry->manufacturer, string, maxlen) : -1;
    }

    int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        const auto entry = entryOf (dev);
        return entry ? copyWide (entry->product, string, maxlen) : -1;
    }

    int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        const auto entry = entryOf (dev);
        return entry ? copyWide (entry->serial, string, maxlen) : -1;
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
    {
        if (dev == nullptr)
            return nullptr;

        if (dev->info == nullptr)
            if (const auto entry = entryOf (dev))
                dev->info = makeInfo (*entry);

        return dev->info;
    }

    int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
    {
        return unsupported (dev);
    }

    HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device* dev)
    {
        const auto& text = dev != nullptr ? dev->lastError : globalError;
        return text.empty() ? L"Success" : text.c_str();
    }

    HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void)
    {
        static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
        return &version;
    }

    HID_API_EXPORT const char* HID_API_CALL hid_version_str (void)
    {
        return HID_API_VERSION_STR;
    }

} // extern "C"
