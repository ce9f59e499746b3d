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

    {
        const auto calls = HidSession::lockProcessWideCalls();
        auto* devices = hid_enumerate (vendorId, productId);

        for (auto* info = devices; info != nullptr; info = info->next)
        {
            // A given path is opened only while it is listed with these ids: never some other device.
            if (info->vendor_id == vendorId && info->product_id == productId
                && (path.isEmpty() || (info->path != nullptr && path == juce::String::fromUTF8 (info->path))))
            {
                // Only one match is tried: the window's user is told to connect a single unit.
                // Locked before it is opened: a second updater neither opens nor writes it.
                if (info->path != nullptr)
                {
                    busy = ! lock.acquire (juce::String::fromUTF8 (info->path));

                    if (! busy)
                    {
                        device = hid_open_path (info->path);
                        refused = device == nullptr;
                    }
                }

                break;
            }
        }

        hid_free_enumeration (devices);
    }

    if (device == nullptr)
    {
        lock.release();
        session.reset();
        return false;
    }

    hid_set_nonblocking (device, 1);
    return true;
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
