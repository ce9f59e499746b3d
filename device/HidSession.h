#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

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

    /** Held around hid_enumerate, hid_free_enumeration and hid_open_path: hidapi keeps its last
        error and its start-up in process-wide state that these calls replace and free, so two
        threads (two engines, or an engine and a device list) must not run them at once. */
    static std::unique_lock<std::mutex> lockProcessWideCalls();

    /** Sets the character type locale from the environment, or to C.UTF-8 when that is not a
        UTF-8 one: hidapi's hidraw backend converts the kernel's UTF-8 device strings with
        mbstowcs, which fails on any non-ASCII character in the C locale. Called first thing in
        main, before any thread starts; does nothing on Windows, whose strings come as UTF-16. */
    static void setLocaleForDeviceStrings();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidSession)
};
