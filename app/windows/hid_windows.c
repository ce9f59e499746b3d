/* hidapi's Windows backend from Debian's source package, compiled into the updater.
   hidapi.h marks every function __declspec(dllexport); an exe would then export all 23 of
   them. Here none is marked, and hidapi_exports.def exports the classic eighteen by name. */

/* Only while hidapi.h is read: its __declspec(dllexport) becomes an empty attribute. */
#define dllexport
#include <hidapi.h>
#undef dllexport

#undef HID_API_EXPORT
#define HID_API_EXPORT

#include "hid.c"
