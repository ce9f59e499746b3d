#pragma once

#include "DeviceWatcher.h"

/**
    The system's own word that HID nodes came or went, for DeviceWatcher's thread: a udev monitor
    on Linux, the configuration manager's notifications on Windows, the stand-in's on the device
    stand-in. Which back end a program has is chosen where it is linked, as its hidapi is.
*/
class DeviceNotifications final
{
public:
    DeviceNotifications (int vendorId, int productId);
    ~DeviceNotifications();

    /** False where the system gives no notifications: the watcher scans instead. */
    bool isAvailable() const noexcept { return state != nullptr; }

    /** False where notifications may not come: on Linux without a udev daemon (a container),
        whose monitor hears nothing. The watcher then scans beside them. */
    bool isComplete() const noexcept;

    /** What notifies, for a trace: "udev monitor" and the like. */
    static juce::String getSourceName();

    /** Waits at most timeoutMs for changes, and returns them in order (empty when none came). */
    juce::Array<DeviceWatcher::Change> wait (int timeoutMs);

    /** Ends a wait at once; any thread. */
    void wake();

private:
    struct State; // the back end's
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceNotifications)
};
