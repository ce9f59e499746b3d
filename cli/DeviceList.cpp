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
        return text.isEmpty() ? juce::String ("(none)") : text.quoted();
    }
} // namespace

DeviceList::DeviceList (int vendorId, int productId)
{
    const HidSession session;
    auto* devices = hid_enumerate ((unsigned short) vendorId, (unsigned short) productId);

    for (auto* info = devices; info != nullptr; info = info->next)
        if (info->vendor_id == vendorId && info->product_id == productId)
            entries.add ({ juce::String (info->path != nullptr ? info->path : ""),
                           fromWide (info->serial_number),
                           fromWide (info->manufacturer_string),
                           fromWide (info->product_string) });

    hid_free_enumeration (devices);
}

juce::String DeviceList::describe() const
{
    juce::String text;

    for (const auto& e : entries)
        text << e.path << "  serial " << quoted (e.serial) << "  manufacturer " << quoted (e.manufacturer)
             << "  product " << quoted (e.product) << "\n";

    return text;
}
