/*
 * Counts live sessions under one mutex and runs hid_exit when the count returns to zero, holding a
 * second mutex that callers of hidapi's process-wide functions also take.
 */
#include "HidSession.h"

#include <hidapi.h>

#include <clocale>
#include <cstring>
#include <mutex>

#if ! JUCE_WINDOWS
 #include <langinfo.h>
#endif

namespace
{
    std::mutex sessionLock;
    std::mutex processWideCallLock;
    int sessions = 0;
} // namespace

HidSession::HidSession()
{
    const std::lock_guard<std::mutex> lock (sessionLock);
    ++sessions;
}

HidSession::~HidSession()
{
    // Under the lock, so that no session can start using hidapi while it is being shut down.
    const std::lock_guard<std::mutex> lock (sessionLock);

    if (--sessions == 0)
    {
        // Lock order is sessionLock, then this one: a thread that ended the last session while
        // already holding this lock would deadlock on itself.
        const auto calls = lockProcessWideCalls();
        hid_exit();
    }
}

int HidSession::getActiveCount()
{
    const std::lock_guard<std::mutex> lock (sessionLock);
    return sessions;
}

std::unique_lock<std::mutex> HidSession::lockProcessWideCalls()
{
    return std::unique_lock<std::mutex> (processWideCallLock);
}

void HidSession::setLocaleForDeviceStrings()
{
#if ! JUCE_WINDOWS
    if (std::setlocale (LC_CTYPE, "") == nullptr || std::strcmp (nl_langinfo (CODESET), "UTF-8") != 0)
        std::setlocale (LC_CTYPE, "C.UTF-8");
#endif
}
