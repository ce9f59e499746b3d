#include "DeviceList.h"

#include "device/HidSession.h"

#include <hidapi.h>

namespace
{
    juce::String fromWide (const wchar_t* text)
    {
        return text != nullptr ? juce::String (text) : juce::String();
    }

    juce::String quoted (const juce::String& text)
    {
        return text.isEmpty() ? juce::String ("(none)") : DeviceList::printable (text).quoted();
    }

    bool isControl (juce::juce_wchar c) noexcept
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f)
            || (c >= 0x200e && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    }
} // namespace

DeviceList::DeviceList (int vendorId, int productId)
{
    const HidSession session;
    auto* devices = hid_enumerate ((unsigned short) vendorId, (unsigned short) productId);

    for (auto* info = devices; info != nullptr; info = info->next)
        if (info->vendor_id == vendorId && info->product_id == productId)
            entries.add ({ juce::String::fromUTF8 (info->path != nullptr ? info->path : ""),
                           fromWide (info->serial_number),
                           fromWide (info->manufacturer_string),
                           fromWide (info->product_string) });

    hid_free_enumeration (devices);
}

const DeviceList::Entry* DeviceList::findPath (const juce::String& path) const
{
    for (const auto& e : entries)
        if (e.path == path)
            return &e;

    return nullptr;
}

const DeviceList::Entry* DeviceList::findSerial (const juce::String& serial) const
{
    for (const auto& e : entries)
        if (e.serial == serial)
            return &e;

    return nullptr;
}

juce::String DeviceList::describe() const
{
    juce::String text;
    int number = 0;

    for (const auto& e : entries)
        text << ++number << ". " << printable (e.path) << "  serial " << quoted (e.serial) << "  manufacturer "
             << quoted (e.manufacturer) << "  product " << quoted (e.product) << "\n";

    return text;
}

juce::String DeviceList::describeTabSeparated() const
{
    juce::String text;

    // printable() turns tabs and newlines into '?', so the fields and lines stay apart.
    for (const auto& e : entries)
        text << printable (e.path) << "\t" << printable (e.serial) << "\t" << printable (e.manufacturer) << "\t"
             << printable (e.product) << "\n";

    return text;
}

juce::String DeviceList::printable (const juce::String& text)
{
    juce::String result;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (! isControl (c))
        {
            result << juce::String::charToString (c);
            continue;
        }

        result << "?";

        // The rest of an escape sequence goes too, so nothing of it reaches the terminal's parser.
        if (c == 0x1b && (*p == '[' || *p == ']' || *p == 'P' || *p == '_' || *p == '^'))
        {
            const auto introducer = p.getAndAdvance();

            if (introducer == '[')
            {
                while (! p.isEmpty() && ! (*p >= 0x40 && *p <= 0x7e))
                    ++p;

                if (! p.isEmpty())
                    ++p;
            }
            else
            {
                // A string sequence, ended by BEL or ESC backslash.
                while (! p.isEmpty() && *p != 0x07 && *p != 0x1b)
                    ++p;

                if (*p == 0x07 || (*p == 0x1b && p[1] == '\\'))
                    p += (*p == 0x07 ? 1 : 2);
            }
        }
        else if (c == 0x9b)
        {
            while (! p.isEmpty() && ! (*p >= 0x40 && *p <= 0x7e))
                ++p;

            if (! p.isEmpty())
                ++p;
        }
    }

    return result;
}
