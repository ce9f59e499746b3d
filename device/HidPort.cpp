#include "HidPort.h"

#include <hidapi.h>

HidPort::~HidPort()
{
    // The worker closes the device; this only catches a port that never got that far.
    if (device != nullptr)
        close();
}

bool HidPort::open (juce::uint16 vendorId, juce::uint16 productId, const juce::String& path)
{
    if (session == nullptr)
        session = std::make_unique<HidSession>();

    busy = false;
    refused = false;

    if (! (path.isEmpty() ? openListed (vendorId, productId) : openPath (vendorId, productId, path)))
    {
        lock.release();
        session.reset();
        return false;
    }

    hid_set_nonblocking (device, 1);
    return true;
}

bool HidPort::openListed (juce::uint16 vendorId, juce::uint16 productId)
{
    juce::String path;

    {
        const auto calls = HidSession::lockProcessWideCalls();
        auto* devices = hid_enumerate (vendorId, productId);

        // Only one match is tried: the window's user is told to connect a single unit.
        for (auto* info = devices; info != nullptr && path.isEmpty(); info = info->next)
            if (info->vendor_id == vendorId && info->product_id == productId && info->path != nullptr)
                path = juce::String::fromUTF8 (info->path);

        hid_free_enumeration (devices);
    }

    if (path.isEmpty())
        return false;

    if (openPath (vendorId, productId, path))
        return true;

    // Listed, held by no other updater, yet not opened: the system refused it. A path given
    // without a listing tells nothing of the kind: it may be gone.
    refused = ! busy;
    return false;
}

bool HidPort::openPath (juce::uint16 vendorId, juce::uint16 productId, const juce::String& path)
{
    // Locked before it is opened: a second updater neither opens nor writes it.
    busy = ! lock.acquire (path);

    if (busy)
        return false;

    const auto calls = HidSession::lockProcessWideCalls();
    device = hid_open_path (path.toRawUTF8());

    if (device == nullptr)
        return false;

    // A given path is kept only when it holds a device with these ids: never some other device.
    const auto* info = hid_get_device_info (device);

    if (info != nullptr && info->vendor_id == vendorId && info->product_id == productId)
        return true;

    hid_close (device);
    device = nullptr;
    return false;
}

int HidPort::read (juce::uint8* buffer, int timeoutMs)
{
    const auto result = time.readReport (device, buffer, (size_t) maxReadLength, timeoutMs);
    lastReadFailed = result < 0;
    return result;
}

int HidPort::write (const juce::uint8* data, size_t length)
{
    const auto result = hid_write (device, data, length);
    lastWriteFailed = result < 0;
    return result;
}

bool HidPort::close()
{
    if (device != nullptr)
        hid_close (device);

    device = nullptr;
    lock.release(); // after the close: the next updater finds the device free
    session.reset();
    return true;
}
