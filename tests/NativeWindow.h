#pragma once

/**
    Asks the X server itself, on a connection of the test's own, about a window a test made:
    whether it exists and is viewable (mapped, with its ancestors). The tests' windows are judged
    by the server, not by JUCE's account of them. Kept apart from JUCE's headers: Xlib's macros
    clash with them.
*/
namespace NativeWindow
{
    bool isViewable (void* nativeHandle);
}
