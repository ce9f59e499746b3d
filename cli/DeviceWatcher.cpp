/*
 * A background thread gathers arrivals and removals of nodes for one vendor and product id and
 * hands them to the message thread. run() works from notices alone, from notices backed by a
 * periodic scan, or from the scan alone. It appends what it finds to a locked list, and
 * handleAsyncUpdate() takes the whole list for the callback, so one call may cover several rounds.
 */
#include "DeviceWatcher.h"

#include "DeviceList.h"
#include "DeviceNotifications.h"

DeviceWatcher::DeviceWatcher (int vendorIdToUse, int productIdToUse, std::function<void (const juce::Array<Change>&)> onChangesToUse)
    : juce::Thread ("ZEL device watcher"),
      vendorId (vendorIdToUse),
      productId (productIdToUse),
      onChanges (std::move (onChangesToUse)),
      notifications (std::make_unique<DeviceNotifications> (vendorIdToUse, productIdToUse))
{
    // The scan's first look is what is there already: no change.
    if (! isNotified() || ! notifications->isComplete())
        scan();

    startThread();
}

DeviceWatcher::~DeviceWatcher()
{
    // The exit flag is set before the two wake-ups, one for a wait on the notifications and one
    // for the thread's own wait. Cancelling comes last, when the thread can no longer trigger
    // another update.
    signalThreadShouldExit();
    notifications->wake();
    notify();
    stopThread (4000);
    cancelPendingUpdate();
}

bool DeviceWatcher::isNotified() const noexcept
{
    return notifications->isAvailable();
}

juce::String DeviceWatcher::describe() const
{
    const auto scanning = "a scan every " + juce::String (scanPeriodMs) + " ms";

    if (! isNotified())
        return scanning;

    return DeviceNotifications::getSourceName() + (notifications->isComplete() ? juce::String() : ", with " + scanning + " beside it (no udev daemon seen)");
}

void DeviceWatcher::run()
{
    while (! threadShouldExit())
    {
        juce::Array<Change> changes;

        if (isNotified() && notifications->isComplete())
        {
            changes = notifications->wait (1000);
        }
        else if (isNotified())
        {
            // Notices may not come: each one that does makes the scan look at once, and the scan
            // alone tells what arrived, so that nothing is told twice. A removal is told from
            // the notice too, as the node may be back before the scan looks.
            const auto told = notifications->wait (scanPeriodMs);

            for (const auto& change : told)
            {
                if (! change.arrived && listed.contains (change.path))
                {
                    // Forgetting the path lets the scan below report it as arrived if the node is
                    // already back, so a quick replug gives a removal and then an arrival.
                    listed.removeString (change.path);
                    changes.add (change);
                }
            }

            // The unsigned difference survives the counter's wrap: a last scan at 4294967200 and a
            // present count of 304 give 400 ms, so no scan is due yet.
            if ((! told.isEmpty() || juce::Time::getMillisecondCounter() - lastScanMs >= (juce::uint32) scanPeriodMs) && ! threadShouldExit())
                changes.addArray (scan());
        }
        else
        {
            wait (scanPeriodMs);

            if (! threadShouldExit())
                changes = scan();
        }

        if (changes.isEmpty() || threadShouldExit())
            continue;

        {
            const juce::ScopedLock lock (pendingLock);
            pending.addArray (changes);
        }

        triggerAsyncUpdate();
    }
}

// Compares a fresh listing with the last one, removals first. With A and B known and B and C
// present, it returns A removed, then C arrived.
juce::Array<DeviceWatcher::Change> DeviceWatcher::scan()
{
    const DeviceList devices (vendorId, productId);
    juce::StringArray now;

    for (const auto& entry : devices.getEntries())
        now.add (entry.path);

    juce::Array<Change> changes;

    for (const auto& path : listed)
        if (! now.contains (path))
            changes.add ({ false, path });

    for (const auto& path : now)
        if (! listed.contains (path))
            changes.add ({ true, path });

    listed = now;
    lastScanMs = juce::Time::getMillisecondCounter();
    return changes;
}

void DeviceWatcher::handleAsyncUpdate()
{
    juce::Array<Change> changes;

    {
        // Swapping under the lock lets the callback run without it, so the watcher thread can go
        // on adding changes.
        const juce::ScopedLock lock (pendingLock);
        changes.swapWith (pending);
    }

    if (! changes.isEmpty() && onChanges != nullptr)
        onChanges (changes);
}
