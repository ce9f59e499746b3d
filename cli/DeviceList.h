#pragma once

#include <juce_core/juce_core.h>

/** The HID devices with given ids, as hidapi enumerates them, each with its USB port. */
class DeviceList final
{
public:
    struct Entry
    {
        juce::String path, serial, manufacturer, product, port;
    };

    /** Enumerates; hidapi is shut down after it unless an attempt still uses it. */
    DeviceList (int vendorId, int productId);

    const juce::Array<Entry>& getEntries() const noexcept { return entries; }

    /** The entry with this path, serial or port, if listed. */
    const Entry* findPath (const juce::String& path) const;
    const Entry* findSerial (const juce::String& serial) const;
    const Entry* findPort (const juce::String& port) const;

    /** One numbered line per device, for --list, every string made printable. */
    juce::String describe() const;

    /** One line per device, path, serial, manufacturer, product and port separated by tabs, for
        --list-tsv (the port last, so that readers of the first four keep working). */
    juce::String describeTabSeparated() const;

    /**
        A device's string as it may go to a terminal: escape sequences (ESC or CSI with what
        follows) and every other control or direction-changing character become '?'.
    */
    static juce::String printable (const juce::String& text);

    /** A device's string as hidapi hands it (UTF-32, or UTF-16 on Windows), or a path in UTF-8,
        as valid Unicode: a broken descriptor can carry lone surrogates or values past U+10FFFF,
        and each invalid sequence becomes U+FFFD, so that JSON, text and log stay valid UTF-8. */
    static juce::String fromWide (const wchar_t* text);
    static juce::String fromUtf8 (const char* text);

private:
    juce::Array<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceList)
};
