#include "DeviceLock.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdlib>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    // Letters, digits, '-' and '_' as they are, every other byte as %XX; a long path keeps its
    // start and a hash of the whole, within any file system's name limit.
    juce::String escapeForName (const juce::String& path)
    {
        juce::String name;

        for (auto* p = path.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;

            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
                name << (char) c;
            else
                name << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }

        if (name.length() > 160)
            name = name.substring (0, 120) + "~" + juce::String::toHexString (path.hashCode64());

        return name;
    }

#if ! JUCE_WINDOWS
    // An open file locked for this process alone: the descriptor, -1 when it could not be opened
    // (no lock to take), or -2 when another process holds it.
    int openLocked (const char* path, int flags)
    {
        const auto fd = ::open (path, flags | O_CLOEXEC | O_NOCTTY, 0600);

        if (fd < 0)
            return -1;

        while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno == EINTR)
                continue;

            const auto heldElsewhere = errno == EWOULDBLOCK;
            ::close (fd);
            return heldElsewhere ? -2 : -1;
        }

        return fd;
    }

    bool isPrivateFolder (const juce::String& path)
    {
        struct stat info
        {
        };
        return ::lstat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }
#endif
} // namespace

DeviceLock::~DeviceLock()
{
    release();
}

juce::String DeviceLock::lockFileNameFor (const juce::String& devicePath)
{
    return "zel-" + escapeForName (devicePath) + ".lock";
}

#if JUCE_WINDOWS

juce::File DeviceLock::getLockFolder()
{
    return {};
}

bool DeviceLock::acquire (const juce::String& devicePath)
{
    release();

    // Global: users of other sessions on the machine reach the same device. The name may hold
    // no backslash after the namespace.
    const auto name = "Global\\QH-ZEL-Updater-" + escapeForName (devicePath);
    auto* handle = ::CreateMutexW (nullptr, FALSE, name.toWideCharPointer());

    if (handle == nullptr)
        return true; // no lock can be made here; only one that is held stops the update

    // The mutex lives while any process holds a handle to it: one that exists is held.
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
    {
        ::CloseHandle (handle);
        return false;
    }

    mutex = handle;
    return true;
}

void DeviceLock::release()
{
    if (mutex != nullptr)
        ::CloseHandle ((HANDLE) mutex);

    mutex = nullptr;
}

#else

juce::File DeviceLock::getLockFolder()
{
    // The user's runtime folder, or a private one in /tmp; a folder that is not this user's
    // alone (made by someone else, a link) is not used.
    const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
    const auto base = runtime != nullptr && runtime[0] == '/' ? juce::String::fromUTF8 (runtime) + "/qh-zel-updater"
                                                              : "/tmp/qh-zel-updater-" + juce::String ((int) ::geteuid());

    if (::mkdir (base.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};

    return isPrivateFolder (base) ? juce::File (base) : juce::File();
}

bool DeviceLock::acquire (const juce::String& devicePath)
{
    release();

    struct stat node
    {
    };

    if (::stat (devicePath.toRawUTF8(), &node) != 0)
        return true; // not a file: a device of this process alone

    // The lock file first: a second updater of this user then never opens the node.
    if (const auto folder = getLockFolder(); folder != juce::File())
    {
        const auto file = folder.getChildFile (lockFileNameFor (devicePath)).getFullPathName();
        lockFile = openLocked (file.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW);

        if (lockFile == -2)
        {
            lockFile = -1;
            return false;
        }
    }

    // Seen by updaters of other users, whose runtime folders differ.
    deviceNode = openLocked (devicePath.toRawUTF8(), O_RDONLY | O_NONBLOCK);

    if (deviceNode == -2)
    {
        deviceNode = -1;
        release();
        return false;
    }

    return true;
}

void DeviceLock::release()
{
    // Closing the descriptor drops its flock; the lock file stays, as another may hold it now.
    for (auto* fd : { &deviceNode, &lockFile })
    {
        if (*fd >= 0)
            ::close (*fd);

        *fd = -1;
    }
}

#endif
