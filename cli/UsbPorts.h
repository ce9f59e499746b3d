#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    The physical USB port a HID node sits in, as the system names it: "1-2.3" on Linux, the
    location path on Windows, the stand-in's own per device; empty where the system gives none.
    Which back end a program has is chosen where it is linked, as its hidapi is.
*/
class UsbPorts final
{
public:
    UsbPorts();
    ~UsbPorts();

    /** path: as hidapi lists it. */
    juce::String portOf (const juce::String& path) const;

private:
    struct State; // the back end's
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UsbPorts)
};
