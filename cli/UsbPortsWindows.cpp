// Windows: the location path the configuration manager gives the USB device above the HID
// interface. cfgmgr32 is looked up at run time, so that a system lacking a call (Wine) gives no
// port rather than no program.

#include "UsbPorts.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>

namespace
{
    // DEVPKEY_Device_InstanceId, DEVPKEY_Device_LocationPaths and DEVPKEY_Device_LocationInfo.
    const DEVPROPKEY instanceIdKey { { 0x78c34fc8, 0x104a, 0x4aca, { 0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57 } }, 256 };
    const DEVPROPKEY locationPathsKey { { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 37 };
    const DEVPROPKEY locationInfoKey { { 0xa45c254e, 0xdf1c, 0x4efd, { 0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0 } }, 15 };

    using GetInterfaceProperty = CONFIGRET (WINAPI*) (LPCWSTR, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);
    using LocateDevNode = CONFIGRET (WINAPI*) (PDEVINST, DEVINSTID_W, ULONG);
    using GetParentNode = CONFIGRET (WINAPI*) (PDEVINST, DEVINST, ULONG);
    using GetNodeProperty = CONFIGRET (WINAPI*) (DEVINST, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);

    template <typename Function>
    Function lookUp (HMODULE library, const char* name)
    {
        return library != nullptr ? reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (library, name))) : nullptr;
    }

    /** The first string of a string or string-list property. */
    juce::String firstString (const std::vector<BYTE>& buffer)
    {
        if (buffer.size() < sizeof (WCHAR))
            return {};

        const auto* text = reinterpret_cast<const WCHAR*> (buffer.data());
        const auto length = wcsnlen (text, buffer.size() / sizeof (WCHAR));
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)), length);
    }
} // namespace

struct UsbPorts::State
{
    HMODULE library = LoadLibraryW (L"cfgmgr32.dll");
    GetInterfaceProperty getInterfaceProperty = lookUp<GetInterfaceProperty> (library, "CM_Get_Device_Interface_PropertyW");
    LocateDevNode locateDevNode = lookUp<LocateDevNode> (library, "CM_Locate_DevNodeW");
    GetParentNode getParent = lookUp<GetParentNode> (library, "CM_Get_Parent");
    GetNodeProperty getNodeProperty = lookUp<GetNodeProperty> (library, "CM_Get_DevNode_PropertyW");

    juce::String nodeString (DEVINST node, const DEVPROPKEY& key) const
    {
        DEVPROPTYPE type = 0;
        ULONG size = 0;

        if (getNodeProperty (node, &key, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0)
            return {};

        std::vector<BYTE> buffer (size + sizeof (WCHAR));

        if (getNodeProperty (node, &key, &type, buffer.data(), &size, 0) != CR_SUCCESS
            || (type != DEVPROP_TYPE_STRING && type != DEVPROP_TYPE_STRING_LIST))
            return {};

        return firstString (buffer);
    }
};

UsbPorts::UsbPorts()
    : state (std::make_unique<State>())
{
}

UsbPorts::~UsbPorts()
{
    if (state->library != nullptr)
        FreeLibrary (state->library);
}

juce::String UsbPorts::portOf (const juce::String& path) const
{
    auto& s = *state;

    if (s.getInterfaceProperty == nullptr || s.locateDevNode == nullptr || s.getParent == nullptr || s.getNodeProperty == nullptr)
        return {};

    DEVPROPTYPE type = 0;
    std::vector<BYTE> id (1024);
    auto size = (ULONG) id.size();

    if (s.getInterfaceProperty (path.toWideCharPointer(), &instanceIdKey, &type, id.data(), &size, 0) != CR_SUCCESS || type != DEVPROP_TYPE_STRING)
        return {};

    DEVINST node = 0;

    if (s.locateDevNode (&node, reinterpret_cast<DEVINSTID_W> (id.data()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
        return {};

    // The HID collection's own node, then its parents up to the USB device: the first with a
    // location path names the port (a composite device's interface has none of its own).
    for (int depth = 0; depth < 4; ++depth)
    {
        if (auto paths = s.nodeString (node, locationPathsKey); paths.isNotEmpty())
            return paths;

        if (s.getParent (&node, node, 0) != CR_SUCCESS)
            break;
    }

    return {};
}
