// Linux: the port is the name udev gives the USB device above the hidraw node ("1-2.3").

#include "UsbPorts.h"

#include <libudev.h>
#include <sys/stat.h>

struct UsbPorts::State
{
    udev* context = udev_new();
};

UsbPorts::UsbPorts()
    : state (std::make_unique<State>())
{
}

UsbPorts::~UsbPorts()
{
    if (state->context != nullptr)
        udev_unref (state->context);
}

juce::String UsbPorts::portOf (const juce::String& path) const
{
    if (state->context == nullptr || ! path.startsWith ("/dev/"))
        return {};

    auto* node = udev_device_new_from_subsystem_sysname (state->context, "hidraw", path.fromLastOccurrenceOf ("/", false, false).toRawUTF8());

    if (node == nullptr)
    {
        struct stat info
        {
        };

        if (stat (path.toRawUTF8(), &info) == 0 && S_ISCHR (info.st_mode))
            node = udev_device_new_from_devnum (state->context, 'c', info.st_rdev);
    }

    if (node == nullptr)
        return {};

    // The parent belongs to the node: it goes with it.
    juce::String port;

    if (auto* usb = udev_device_get_parent_with_subsystem_devtype (node, "usb", "usb_device"))
        if (const auto* name = udev_device_get_sysname (usb))
            port = juce::String::fromUTF8 (name);

    udev_device_unref (node);
    return port;
}
