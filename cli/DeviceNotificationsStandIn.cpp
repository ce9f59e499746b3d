// The stand-in's notifications: it knows when it adds or removes a device.

#include "DeviceNotifications.h"

#include <devicesim/SimulatedBootloader.h>

using zel::devicesim::SimulatedBootloader;

struct DeviceNotifications::State
{
    SimulatedBootloader& model = SimulatedBootloader::instance();
    std::vector<SimulatedBootloader::Presence> present;
    uint64_t changeCount = 0;
    std::atomic<bool> woken { false };
};

DeviceNotifications::DeviceNotifications (int, int)
{
    state = std::make_unique<State>();
    state->model.ensureScenarioApplied();
    state->present = state->model.presentBootloaders();
}

DeviceNotifications::~DeviceNotifications() = default;

juce::String DeviceNotifications::getSourceName()
{
    return "the stand-in's notifications";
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

    // In short slices, so that wake() is seen soon; a change itself ends a slice at once.
    for (auto left = timeoutMs; left > 0 && ! state->woken.exchange (false); left -= 50)
    {
        const auto before = state->changeCount;
        state->model.waitForPresenceChange (state->changeCount, juce::jmin (50, left));
        const auto now = state->model.presentBootloaders();

        auto has = [] (const std::vector<SimulatedBootloader::Presence>& list, const SimulatedBootloader::Presence& p) {
            for (const auto& q : list)
                if (q.path == p.path && q.arrival == p.arrival)
                    return true;

            return false;
        };

        // Gone and back between two looks is a removal and an arrival, in that order.
        for (const auto& p : state->present)
            if (! has (now, p))
                changes.add ({ false, juce::String (p.path) });

        for (const auto& p : now)
            if (! has (state->present, p))
                changes.add ({ true, juce::String (p.path) });

        state->present = now;

        if (! changes.isEmpty() || state->changeCount != before)
            break;
    }

    return changes;
}

void DeviceNotifications::wake()
{
    if (state != nullptr)
        state->woken = true;
}
