// Windows: the configuration manager's notifications for the HID interface class. cfgmgr32 is
// looked up at run time: where CM_Register_Notification is missing (Wine 8) the watcher scans.

#if ! defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602
 #undef _WIN32_WINNT
 #undef WINVER
 #define _WIN32_WINNT 0x0602
 #define WINVER 0x0602
#endif

#include "DeviceNotifications.h"

#include "DeviceList.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <condition_variable>
#include <mutex>

namespace
{
    const GUID hidInterfaceClass { 0x4d1e55b2, 0xf16f, 0x11cf, { 0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

    using Register = CONFIGRET (WINAPI*) (PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
    using Unregister = CONFIGRET (WINAPI*) (HCMNOTIFICATION);
} // namespace

struct DeviceNotifications::State
{
    int vendorId = 0, productId = 0;
    HMODULE library = nullptr;
    Unregister unregister = nullptr;
    HCMNOTIFICATION handle = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    juce::Array<DeviceWatcher::Change> reported; // from the system's thread, links as it names them
    bool woken = false;

    juce::StringArray known; // the watcher thread's: bootloaders listed at its last look

    static DWORD CALLBACK notified (HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data, DWORD)
    {
        auto& s = *static_cast<State*> (context);

        if (action != CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && action != CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
            return ERROR_SUCCESS;

        const std::lock_guard lock (s.mutex);
        s.reported.add ({ action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, juce::String (data->u.DeviceInterface.SymbolicLink) });
        s.changed.notify_all();
        return ERROR_SUCCESS;
    }

    void relist()
    {
        known.clear();

        for (const auto& entry : DeviceList (vendorId, productId).getEntries())
            known.add (entry.path);
    }
};

DeviceNotifications::DeviceNotifications (int vendorId, int productId)
{
    auto s = std::make_unique<State>();
    s->vendorId = vendorId;
    s->productId = productId;
    s->library = LoadLibraryW (L"cfgmgr32.dll");

    if (s->library == nullptr)
        return;

    const auto registerNotification = reinterpret_cast<Register> (reinterpret_cast<void*> (GetProcAddress (s->library, "CM_Register_Notification")));
    s->unregister = reinterpret_cast<Unregister> (reinterpret_cast<void*> (GetProcAddress (s->library, "CM_Unregister_Notification")));

    CM_NOTIFY_FILTER filter {};
    filter.cbSize = sizeof (filter);
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = hidInterfaceClass;

    if (registerNotification == nullptr || s->unregister == nullptr
        || registerNotification (&filter, s.get(), &State::notified, &s->handle) != CR_SUCCESS)
    {
        FreeLibrary (s->library);
        return;
    }

    s->relist();
    state = std::move (s);
}

DeviceNotifications::~DeviceNotifications()
{
    if (state == nullptr)
        return;

    // Waits for a callback in progress, so that none runs on a State that is gone.
    state->unregister (state->handle);
    FreeLibrary (state->library);
}

juce::String DeviceNotifications::getSourceName()
{
    return "the configuration manager's notifications";
}

bool DeviceNotifications::isComplete() const noexcept
{
    return true;
}

juce::Array<DeviceWatcher::Change> DeviceNotifications::wait (int timeoutMs)
{
    juce::Array<DeviceWatcher::Change> changes;

    if (state == nullptr)
        return changes;

    auto& s = *state;
    juce::Array<DeviceWatcher::Change> reported;

    {
        std::unique_lock lock (s.mutex);
        s.changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&s] { return s.woken || ! s.reported.isEmpty(); });
        s.woken = false;
        reported.swapWith (s.reported);
    }

    if (reported.isEmpty())
        return changes;

    // hidapi's path and the notification's link name one interface, not always in one case. A
    // removal of a known path is told even when the node is back by the next listing.
    for (const auto& r : reported)
    {
        if (r.arrived)
            continue;

        for (int i = s.known.size(); --i >= 0;)
        {
            if (s.known[i].equalsIgnoreCase (r.path))
            {
                changes.add ({ false, s.known[i] });
                s.known.remove (i);
            }
        }
    }

    const auto before = s.known;
    s.relist();

    for (const auto& path : before)
        if (! s.known.contains (path))
            changes.add ({ false, path });

    for (const auto& path : s.known)
        if (! before.contains (path))
            changes.add ({ true, path });

    return changes;
}

void DeviceNotifications::wake()
{
    if (state != nullptr)
    {
        const std::lock_guard lock (state->mutex);
        state->woken = true;
        state->changed.notify_all();
    }
}
