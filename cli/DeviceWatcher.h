#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class DeviceNotifications;

/** Tells the message thread when bootloader nodes come and go. */
class DeviceWatcher final : private juce::Thread,
                            private juce::AsyncUpdater
{
public:
    struct Change
    {
        bool arrived = false; // false: removed
        juce::String path;
    };

    /** onChanges runs on the message thread, with the changes since its last call, in order.
        A removal may name a path that is not a bootloader (the system cannot always tell
        once the node is gone): ignore paths you do not know. */
    DeviceWatcher (int vendorId, int productId, std::function<void (const juce::Array<Change>&)> onChanges);
    ~DeviceWatcher() override;

    /** True when the system notifies (udev monitor, Windows device notifications, the
        stand-in's own); false when it falls back to a slow scan of its own. */
    bool isNotified() const noexcept;

    /** How it learns of changes, for a trace: the notifications' source, or the scan. */
    juce::String describe() const;

    /** The fallback's period: a listing costs the message thread nothing, but it is paid for
        every HID device, so it is kept slow where nothing better exists. */
    static constexpr int scanPeriodMs = 500;

private:
    void run() override;
    void handleAsyncUpdate() override;
    juce::Array<Change> scan();

    const int vendorId, productId;
    const std::function<void (const juce::Array<Change>&)> onChanges;

    // Made before the thread starts; then the watcher thread's alone.
    const std::unique_ptr<DeviceNotifications> notifications;
    juce::StringArray listed; // the scan's last look
    juce::uint32 lastScanMs = 0;

    // Handed from the watcher thread to the message thread.
    juce::CriticalSection pendingLock;
    juce::Array<Change> pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceWatcher)
};
