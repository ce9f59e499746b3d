#pragma once

#include "DeviceLock.h"
#include "EngineTime.h"
#include "HidSession.h"

#include <juce_core/juce_core.h>

struct hid_device_;

/** The bootloader's HID device; a thin layer over hidapi. It holds hidapi
    from the search until the device is closed, and shuts it down after the close when it is the
    last to use it. Its reads wait through the engine's time. It holds the device's lock from before
    the open until the close, so that no other updater can write to the device meanwhile. */
class HidPort final
{
public:
    explicit HidPort (EngineTime& timeToUse) : time (timeToUse) {}
    ~HidPort();

    static constexpr int maxReadLength = 245;

    /** Opens the device at this path, if it has these ids, can be opened and its lock taken; it
        lists nothing, so that one listing serves every engine. With no path: the first device
        with these ids that hidapi lists. */
    bool open (juce::uint16 vendorId, juce::uint16 productId, const juce::String& path = {});

    /** The last open found the device but another process holds its lock: nothing was opened. */
    bool wasBusy() const noexcept { return busy; }

    /** The last open, with no path given, listed the device, but the system refused to open it:
        this user may not, or (on Windows) another program holds it. */
    bool wasRefused() const noexcept { return refused; }

    /** Bytes of the next input report, waiting up to timeoutMs for one (0 if none came, -1 on
        error, which also takes timeoutMs); buffer holds maxReadLength. */
    int read (juce::uint8* buffer, int timeoutMs = 0);

    /** One output report; the first byte is the report id. */
    int write (const juce::uint8* data, size_t length);

    /** Closes the device, if open, then ends this port's use of hidapi. */
    bool close();

    bool isOpen() const noexcept { return device != nullptr; }

    /** The last read and the last write both failed, as every one does once the device is
        unplugged; a read error alone can pass. */
    bool seemsGone() const noexcept { return lastReadFailed && lastWriteFailed; }

private:
    bool openListed (juce::uint16 vendorId, juce::uint16 productId);
    bool openPath (juce::uint16 vendorId, juce::uint16 productId, const juce::String& path);

    EngineTime& time;
    hid_device_* device = nullptr;
    std::unique_ptr<HidSession> session;
    DeviceLock lock;
    bool busy = false;
    bool refused = false;
    bool lastReadFailed = false;
    bool lastWriteFailed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidPort)
};
