#include "DeviceList.h"

#include "UsbPorts.h"
#include "device/HidSession.h"

#include <hidapi.h>

namespace
{
    constexpr juce::juce_wchar replacementCharacter = 0xfffd;

    bool isScalarValue (juce::juce_wchar c) noexcept
    {
        // juce_wchar may be a signed type: a value past 0x7fffffff must not pass for a small one.
        const auto u = (juce::uint32) c;
        // Surrogates are excluded because alone they stand for no character.
        return u <= 0x10ffff && ! (u >= 0xd800 && u <= 0xdfff);
    }

    juce::String quoted (const juce::String& text)
    {
        return text.isEmpty() ? juce::String ("(none)") : DeviceList::printable (text).quoted();
    }

    bool isControl (juce::juce_wchar c) noexcept
    {
        // Besides the ASCII and C1 controls this covers line separators and the marks that change
        // text direction, which could break up or reorder a listed line.
        return c < 0x20 || (c >= 0x7f && c <= 0x9f)
            || (c >= 0x200e && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    }
} // namespace

DeviceList::DeviceList (int vendorId, int productId)
{
    {
        const HidSession session;
        const auto calls = HidSession::lockProcessWideCalls();
        auto* devices = hid_enumerate ((unsigned short) vendorId, (unsigned short) productId);

        for (auto* info = devices; info != nullptr; info = info->next)
            if (info->vendor_id == vendorId && info->product_id == productId)
                entries.add ({ fromUtf8 (info->path),
                               fromWide (info->serial_number),
                               fromWide (info->manufacturer_string),
                               fromWide (info->product_string),
                               {} });

        hid_free_enumeration (devices);
    }

    // Outside hidapi's lock: the ports come from the system, not from hidapi.
    if (! entries.isEmpty())
    {
        const UsbPorts ports;

        for (auto& e : entries)
            e.port = ports.portOf (e.path);
    }
}

// The pointer leads into entries and is valid only while this object exists.
const DeviceList::Entry* DeviceList::findPath (const juce::String& path) const
{
    for (const auto& e : entries)
        if (e.path == path)
            return &e;

    return nullptr;
}

// When several devices share a serial, the first one enumerated is returned. An empty serial
// matches the first device that reports none.
const DeviceList::Entry* DeviceList::findSerial (const juce::String& serial) const
{
    for (const auto& e : entries)
        if (e.serial == serial)
            return &e;

    return nullptr;
}

const DeviceList::Entry* DeviceList::findPort (const juce::String& port) const
{
    for (const auto& e : entries)
        if (e.port.isNotEmpty() && e.port == port)
            return &e;

    return nullptr;
}

juce::String DeviceList::describe() const
{
    juce::String text;
    int number = 0;

    for (const auto& e : entries)
        text << ++number << ". " << printable (e.path) << "  serial " << quoted (e.serial) << "  manufacturer "
             << quoted (e.manufacturer) << "  product " << quoted (e.product) << "  port " << quoted (e.port) << "\n";

    return text;
}

juce::String DeviceList::describeTabSeparated() const
{
    juce::String text;

    // printable() turns tabs and newlines into '?', so the fields and lines stay apart.
    for (const auto& e : entries)
        text << printable (e.path) << "\t" << printable (e.serial) << "\t" << printable (e.manufacturer) << "\t"
             << printable (e.product) << "\t" << printable (e.port) << "\n";

    return text;
}

juce::String DeviceList::fromWide (const wchar_t* text)
{
    juce::String result;

    if (text == nullptr)
        return result;

    for (auto* p = text; *p != 0; ++p)
    {
        auto c = (juce::juce_wchar) (juce::uint32) *p;

        // Windows hands UTF-16: a surrogate counts only as the first half of a pair.
        if constexpr (sizeof (wchar_t) == 2)
        {
            c &= 0xffff;

            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Reading p[1] is within
            // bounds, as it is at worst the terminating zero, which fails the test.
            if (c >= 0xd800 && c <= 0xdbff && p[1] >= 0xdc00 && p[1] <= 0xdfff)
                c = 0x10000 + ((c - 0xd800) << 10) + ((juce::juce_wchar) p[1] - 0xdc00), ++p;
        }

        result << juce::String::charToString (isScalarValue (c) ? c : replacementCharacter);
    }

    return result;
}

juce::String DeviceList::fromUtf8 (const char* text)
{
    juce::String result;

    if (text == nullptr)
        return result;

    const auto* p = reinterpret_cast<const juce::uint8*> (text);

    while (*p != 0)
    {
        const auto lead = *p++;
        const auto extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
                                       : lead >= 0xe0 && lead <= 0xef     ? 2
                                       : lead >= 0xf0 && lead <= 0xf4     ? 3
                                                                          : -1;
        auto c = (juce::juce_wchar) (extra == 0 ? lead : extra == 1 ? lead & 0x1f
                                                     : extra == 2   ? lead & 0x0f
                                                                    : lead & 0x07);
        int taken = 0;

        while (taken < extra && (*p & 0xc0) == 0x80)
            c = (c << 6) | (*p++ & 0x3f), ++taken;

        // Overlong forms, surrogates and values past U+10FFFF are as invalid as a cut sequence.
        const auto shortest = extra == 2 ? c >= 0x800 : extra == 3 ? c >= 0x10000
                                                                   : true;
        result << juce::String::charToString (extra >= 0 && taken == extra && shortest && isScalarValue (c) ? c : replacementCharacter);
    }

    return result;
}

// Copies text for display. A control character becomes '?', and a whole escape sequence shrinks to
// one '?': ESC [ 3 1 m X comes out as ?X.
juce::String DeviceList::printable (const juce::String& text)
{
    juce::String result;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (! isScalarValue (c))
        {
            result << juce::String::charToString (replacementCharacter);
            continue;
        }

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
                // Parameters run up to a final byte from 0x40 to 0x7E, which is skipped as well
                // unless the text ends first.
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

                // An ESC without a backslash is left in place, and the outer loop treats it as the
                // start of a new sequence.
                if (*p == 0x07 || (*p == 0x1b && p[1] == '\\'))
                    p += (*p == 0x07 ? 1 : 2);
            }
        }
        else if (c == 0x9b)
        {
            // 0x9B is the single-character form of ESC [, so the same rule for the final byte
            // applies.
            while (! p.isEmpty() && ! (*p >= 0x40 && *p <= 0x7e))
                ++p;

            if (! p.isEmpty())
                ++p;
        }
    }

    return result;
}
