#pragma once

#include <juce_core/juce_core.h>

/**
    Holds hidapi in use while it lives. hidapi starts itself at its first call, and hid_exit ends
    it for the whole process, so it is called only when the last session ends: whoever enumerates
    or opens devices holds a session, and none needs to know of the others.
*/
class HidSession final
{
public:
    HidSession();
    ~HidSession();

    /** Sessions alive in the process now. */
    static int getActiveCount();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidSession)
};
