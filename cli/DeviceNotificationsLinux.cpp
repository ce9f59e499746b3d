// Linux: a udev monitor on the hidraw subsystem, read on the watcher's thread.

#include "DeviceNotifications.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct DeviceNotifications::State
{
    int vendorId = 0, productId = 0;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int wakeFd = -1;

    bool isBootloader (udev_device* node) const
    {
        auto* usb = udev_device_get_parent_with_subsystem_devtype (node, "usb", "usb_device");

        if (usb == nullptr)
            return false;

        const auto* vendor = udev_device_get_sysattr_value (usb, "idVendor");
        const auto* product = udev_device_get_sysattr_value (usb, "idProduct");
        return vendor != nullptr && product != nullptr
            && juce::String (vendor).getHexValue32() == vendorId && juce::String (product).getHexValue32() == productId;
    }
};

DeviceNotifications::DeviceNotifications (int vendorId, int productId)
{
    auto s = std::make_unique<State>();
    s->vendorId = vendorId;
    s->productId = productId;
    s->context = udev_new();

    // From udev, not the kernel: its rules (the node's permissions) have run by then.
    if (s->context != nullptr)
        s->monitor = udev_monitor_new_from_netlink (s->context, "udev");

    if (s->monitor != nullptr
        && udev_monitor_filter_add_match_subsystem_devtype (s->monitor, "hidraw", nullptr) >= 0
        && udev_monitor_enable_receiving (s->monitor) >= 0)
        s->wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (s->wakeFd >= 0)
    {
        state = std::move (s);
        return;
    }

    if (s->monitor != nullptr)
        udev_monitor_unref (s->monitor);

    if (s->context != nullptr)
        udev_unref (s->context);
}

DeviceNotifications::~DeviceNotifications()
{
    if (state == nullptr)
        return;

    ::close (state->wakeFd);
    udev_monitor_unref (state->monitor);
    udev_unref (state->context);
}

juce::String DeviceNotifications::getSourceName()
{
    return "the udev monitor";
}

bool DeviceNotifications::isComplete() const noexcept
{
    // libudev's own sign of a running udev daemon: without one, nothing is sent to its group.
    return access ("/run/udev/control", F_OK) == 0;
}

juce::Array<DeviceWatcher::Change> DeviceNotifications::wait (int timeoutMs)
{
    juce::Array<DeviceWatcher::Change> changes;

    if (state == nullptr)
        return changes;

    pollfd fds[2] { { udev_monitor_get_fd (state->monitor), POLLIN, 0 }, { state->wakeFd, POLLIN, 0 } };

    if (poll (fds, 2, timeoutMs) <= 0)
        return changes;

    if ((fds[1].revents & POLLIN) != 0)
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto taken = ::read (state->wakeFd, &count, sizeof (count));
        return changes;
    }

    // Everything that waits, so that a remove and an add in quick succession come in one call.
    while (auto* node = udev_monitor_receive_device (state->monitor))
    {
        const juce::String action (udev_device_get_action (node));
        const auto* devnode = udev_device_get_devnode (node);

        if (devnode != nullptr)
        {
            // Once the node is gone its parents may be too: every removal is told.
            if (action == "remove")
                changes.add ({ false, juce::String::fromUTF8 (devnode) });
            else if (action == "add" && state->isBootloader (node))
                changes.add ({ true, juce::String::fromUTF8 (devnode) });
        }

        udev_device_unref (node);
    }

    return changes;
}

void DeviceNotifications::wake()
{
    if (state != nullptr)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (state->wakeFd, &one, sizeof (one));
    }
}
