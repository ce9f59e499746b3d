#pragma once

#include <juce_core/juce_core.h>

/**
    One updater per device: a lock on a device path that at most one process holds, taken at once
    or not at all, and given up when it is released, destroyed, or its process ends in any way
    (the system drops it with the process, so a crashed updater blocks nobody).

    Linux: flock on a lock file named from the path in the user's runtime folder, and on the
    device node itself, which updaters of other users and other tools see too. A path that names
    no file (a device a process simulates for itself) needs no lock: no other process can reach
    it. Windows: a named mutex, held by the process while it exists.

    A lock that cannot be made (no usable runtime folder, a node this user cannot open) does not
    stop an update: only a lock that another process holds does.
*/
class DeviceLock final
{
public:
    DeviceLock() = default;
    ~DeviceLock();

    /** Takes the lock on this device, at once; false when another process holds it. A lock
        already held by this object is released first. */
    bool acquire (const juce::String& devicePath);

    void release();

    /** The lock file's name for a device path: no separator, no dot, so no path can lead it out
        of the lock folder. */
    static juce::String lockFileNameFor (const juce::String& devicePath);

    /** The folder that holds the lock files, created if need be; empty when none is safe. */
    static juce::File getLockFolder();

private:
#if JUCE_WINDOWS
    void* mutex = nullptr;
#else
    int lockFile = -1;
    int deviceNode = -1;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceLock)
};
