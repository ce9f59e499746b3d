#include "NativeWindow.h"

#include <X11/Xlib.h>

bool NativeWindow::isViewable (void* nativeHandle)
{
    const auto window = (Window) reinterpret_cast<unsigned long> (nativeHandle);

    if (window == 0)
        return false;

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    // An id that names no window fails the request (an error the process survives, see
    // XErrorTests.cpp) and leaves the attributes unset.
    XWindowAttributes attributes {};
    const auto found = XGetWindowAttributes (display, window, &attributes) != 0;
    XCloseDisplay (display);
    return found && attributes.map_state == IsViewable;
}
