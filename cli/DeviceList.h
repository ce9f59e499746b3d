#pragma once

#include <juce_core/juce_core.h>

/** The HID devices with given ids, as hidapi enumerates them. */
class DeviceList final
{
public:
    struct Entry
    {
        juce::String path, serial, manufacturer, product;
    };

    /** Enumerates; hidapi is shut down after it unless an attempt still uses it. */
    DeviceList (int vendorId, int productId);

    const juce::Array<Entry>& getEntries() const noexcept { return entries; }

    /** One line per device, for --list. */
    juce::String describe() const;

private:
    juce::Array<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceList)
};
