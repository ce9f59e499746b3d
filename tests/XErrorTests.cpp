// Kept apart from JUCE's headers: Xlib's macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

// Another client's window can vanish between two requests about it, as when a window test runs
// beside other programs. The error that follows must not end the test process, as Xlib's own
// handler would: the process runs under the handler the updater itself runs under.
TEST (XErrors, AWindowThatVanishedEndsNothing)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    const auto root = DefaultRootWindow (display);
    const auto gone = XCreateSimpleWindow (display, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow (display, gone);
    XSync (display, False);

    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    EXPECT_EQ (XQueryTree (display, gone, &rootReturn, &parent, &children, &count), 0);
    XSync (display, False);
    XCloseDisplay (display);
}
