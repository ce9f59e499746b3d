/* Test scaffolding only, never shipped: a cfgmgr32.dll for Wine 8.0 that supplies the four
   configuration-manager calls hidapi's Windows backend needs and Wine 8.0 lacks or stubs.
   Each is answered through SetupAPI, which Wine does implement; CM_Get_Parent and
   CM_Get_DevNode_PropertyW are forwarded to Wine's setupapi (cfgmgr32_shim.def).

   Loaded only by the programs under test, through a per-program DllOverrides entry, so Wine's
   own processes keep the builtin cfgmgr32. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <setupapi.h>
#include <devpropdef.h>

#include <wchar.h>

typedef DWORD CONFIGRET;
typedef DWORD DEVINST;

#define CR_SUCCESS 0x00
#define CR_FAILURE 0x13
#define CR_INVALID_POINTER 0x03
#define CR_NO_SUCH_DEVNODE 0x0D
#define CR_BUFFER_SMALL 0x1A
#define CR_NO_SUCH_VALUE 0x25
#define CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES 0x1

/* DEVPKEY_Device_InstanceId: {78c34fc8-104a-4aca-9ea4-524d52996e57}, 256 */
static const DEVPROPKEY instanceIdKey = {
    { 0x78c34fc8, 0x104a, 0x4aca, { 0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57 } }, 256
};

/* Calls back for each present interface of the class with its path and device; stops when the
   callback returns FALSE. */
typedef BOOL (*InterfaceVisitor) (const wchar_t* path, HDEVINFO set, SP_DEVINFO_DATA* device, void* context);

static CONFIGRET forEachInterface (const GUID* interfaceClass, ULONG flags, InterfaceVisitor visit, void* context)
{
    DWORD setFlags = DIGCF_DEVICEINTERFACE;
    if (! (flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES))
        setFlags |= DIGCF_PRESENT;

    HDEVINFO set = SetupDiGetClassDevsW (interfaceClass, NULL, NULL, setFlags);
    if (set == INVALID_HANDLE_VALUE)
        return CR_FAILURE;

    SP_DEVICE_INTERFACE_DATA iface = { .cbSize = sizeof (iface) };
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces (set, NULL, interfaceClass, index, &iface); ++index)
    {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW (set, &iface, NULL, 0, &needed, NULL);
        if (needed == 0)
            continue;

        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = HeapAlloc (GetProcessHeap(), 0, needed);
        if (detail == NULL)
            break;
        detail->cbSize = sizeof (*detail);
        SP_DEVINFO_DATA device = { .cbSize = sizeof (device) };
        BOOL goOn = TRUE;
        if (SetupDiGetDeviceInterfaceDetailW (set, &iface, detail, needed, NULL, &device))
            goOn = visit (detail->DevicePath, set, &device, context);
        HeapFree (GetProcessHeap(), 0, detail);
        if (! goOn)
            break;
    }

    SetupDiDestroyDeviceInfoList (set);
    return CR_SUCCESS;
}

/* --- The interface list and its size ------------------------------------------------------- */

typedef struct
{
    wchar_t* buffer; /* NULL: only count */
    ULONG capacity;
    ULONG used; /* characters, without the list's final terminator */
} ListContext;

static BOOL appendPath (const wchar_t* path, HDEVINFO set, SP_DEVINFO_DATA* device, void* context)
{
    (void) set;
    (void) device;
    ListContext* list = context;
    ULONG length = (ULONG) wcslen (path) + 1;
    if (list->buffer != NULL && list->used + length < list->capacity)
        memcpy (list->buffer + list->used, path, length * sizeof (wchar_t));
    list->used += length;
    return TRUE;
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW (ULONG* length, GUID* interfaceClass, WCHAR* deviceId, ULONG flags)
{
    if (length == NULL || interfaceClass == NULL)
        return CR_INVALID_POINTER;
    if (deviceId != NULL && *deviceId != 0)
        return CR_FAILURE; /* not needed by the programs under test */

    ListContext list = { NULL, 0, 0 };
    CONFIGRET result = forEachInterface (interfaceClass, flags, appendPath, &list);
    *length = list.used + 1;
    return result;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW (GUID* interfaceClass, WCHAR* deviceId, WCHAR* buffer, ULONG capacity, ULONG flags)
{
    if (buffer == NULL || interfaceClass == NULL || capacity == 0)
        return CR_INVALID_POINTER;
    if (deviceId != NULL && *deviceId != 0)
        return CR_FAILURE;

    ListContext list = { buffer, capacity, 0 };
    CONFIGRET result = forEachInterface (interfaceClass, flags, appendPath, &list);
    if (result != CR_SUCCESS)
        return result;
    if (list.used + 1 > capacity)
        return CR_BUFFER_SMALL;
    buffer[list.used] = 0;
    return CR_SUCCESS;
}

/* --- An interface's instance id -------------------------------------------------------------- */

typedef struct
{
    const wchar_t* path;
    wchar_t id[512];
    BOOL found;
} InstanceIdContext;

static BOOL matchPath (const wchar_t* path, HDEVINFO set, SP_DEVINFO_DATA* device, void* context)
{
    InstanceIdContext* wanted = context;
    if (_wcsicmp (path, wanted->path) != 0)
        return TRUE;
    wanted->found = SetupDiGetDeviceInstanceIdW (set, device, wanted->id, sizeof (wanted->id) / sizeof (wchar_t), NULL);
    return FALSE;
}

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW (const WCHAR* interfacePath, const DEVPROPKEY* key, DEVPROPTYPE* type, BYTE* buffer, ULONG* size, ULONG flags)
{
    (void) flags;
    if (interfacePath == NULL || key == NULL || type == NULL || size == NULL)
        return CR_INVALID_POINTER;
    if (memcmp (key, &instanceIdKey, sizeof (*key)) != 0)
        return CR_NO_SUCH_VALUE; /* the only property the programs under test ask for */

    /* Wine 8.0's SetupDiOpenDeviceInterfaceW is a stub, so the path is found by enumerating the
       HID class ({4d1e55b2-f16f-11cf-88cb-001111000030}). */
    static const GUID hidClass = { 0x4d1e55b2, 0xf16f, 0x11cf, { 0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };
    InstanceIdContext wanted = { interfacePath, { 0 }, FALSE };
    forEachInterface (&hidClass, 0, matchPath, &wanted);
    if (! wanted.found)
        return CR_NO_SUCH_DEVNODE;

    ULONG needed = (ULONG) ((wcslen (wanted.id) + 1) * sizeof (wchar_t));
    *type = DEVPROP_TYPE_STRING;
    if (buffer == NULL || *size < needed)
    {
        *size = needed;
        return CR_BUFFER_SMALL;
    }
    memcpy (buffer, wanted.id, needed);
    *size = needed;
    return CR_SUCCESS;
}

/* --- A device node from its instance id ------------------------------------------------------ */

CONFIGRET WINAPI CM_Locate_DevNodeW (DEVINST* node, WCHAR* deviceId, ULONG flags)
{
    (void) flags;
    if (node == NULL || deviceId == NULL)
        return CR_INVALID_POINTER;

    /* Kept for the process: the node stays valid for the CM_Get_* calls that follow. */
    static HDEVINFO nodes = INVALID_HANDLE_VALUE;
    if (nodes == INVALID_HANDLE_VALUE)
        nodes = SetupDiCreateDeviceInfoList (NULL, NULL);
    if (nodes == INVALID_HANDLE_VALUE)
        return CR_FAILURE;

    SP_DEVINFO_DATA device = { .cbSize = sizeof (device) };
    if (! SetupDiOpenDeviceInfoW (nodes, deviceId, NULL, 0, &device))
        return CR_NO_SUCH_DEVNODE;
    *node = device.DevInst;
    return CR_SUCCESS;
}
