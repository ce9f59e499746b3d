/*
 * Hides the differences between the Windows and POSIX consoles from the callers. Two variables at
 * file level carry state between calls: the stop handlers raise a flag that stopRequested() polls,
 * and flush() keeps the first failure of standard output for standardOutputError(). The rest
 * passes questions and bytes straight to the system.
 */
#include "ConsolePlatform.h"

#include <csignal>

#if defined(_WIN32)
 #include <fcntl.h>
 #include <io.h>
 #include <windows.h>
 // After windows.h, whose macros it uses.
 #include <shellapi.h>

namespace juce
{
    // The window JUCE's message loop on Windows posts to; null when it could not be created.
    extern HWND juce_messageWindowHandle;
}
#else
 #include <sys/ioctl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <atomic>
#include <cerrno>

namespace
{
    // A signal handler may portably write little more than this type. Nothing resets it, so a stop
    // request is final.
    volatile std::sig_atomic_t stopFlag = 0;
    std::atomic<int> outputError { 0 };

#if defined(_WIN32)
    BOOL WINAPI onConsoleEvent (DWORD)
    {
        stopFlag = 1;
        // TRUE marks Ctrl+C as handled; otherwise the default handler would end the process.
        return TRUE;
    }
#else
    void onStopSignal (int)
    {
        stopFlag = 1;
    }
#endif
} // namespace

juce::StringArray ConsolePlatform::arguments (int argc, char* argv[])
{
    juce::StringArray result;

#if defined(_WIN32)
    juce::ignoreUnused (argc, argv);
    SetConsoleOutputCP (CP_UTF8);
    int count = 0;

    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            result.add (juce::String (wide[i]));

        // The strings and their array are one block, released only after juce::String has copied
        // each of them.
        LocalFree (wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        result.add (juce::String::fromUTF8 (argv[i]));
#endif

    return result;
}

bool ConsolePlatform::isTerminal (std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty (_fileno (stream)) != 0;
#else
    return isatty (fileno (stream)) != 0;
#endif
}

int ConsolePlatform::columns (std::FILE* stream)
{
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info {};
    const auto handle = (HANDLE) _get_osfhandle (_fileno (stream));

    // Measures the visible window, not the buffer behind it, which may be wider. Both edges are
    // inclusive: 0 to 79 makes 80.
    if (GetConsoleScreenBufferInfo (handle, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size {};

    if (ioctl (fileno (stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return (int) size.ws_col;
#endif

    return 80;
}

void ConsolePlatform::catchStopSignals()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);

    // A reader that goes away (zel-flash | head) must not cut a firmware write short.
    std::signal (SIGPIPE, SIG_IGN);
#endif
}

void ConsolePlatform::ignoreBrokenPipe()
{
#if ! defined(_WIN32)
    std::signal (SIGPIPE, SIG_IGN);
#endif
}

bool ConsolePlatform::stopRequested()
{
    return stopFlag != 0;
}

void ConsolePlatform::flush (std::FILE* stream)
{
    if (std::fflush (stream) != 0 && stream == stdout)
    {
        auto none = 0;
        // Replaces only a 0, so the first error is kept. EIO is used when errno is 0, which would
        // otherwise read as success.
        outputError.compare_exchange_strong (none, errno != 0 ? errno : EIO);
    }
}

int ConsolePlatform::standardOutputError()
{
    flush (stdout);

    // An earlier write may have failed without flush() seeing it; the stream still remembers the
    // failure, but its errno is lost.
    if (outputError.load() == 0 && std::ferror (stdout))
        return EIO;

    return outputError.load();
}

int ConsolePlatform::readStandardInput (void* buffer, int count)
{
#if defined(_WIN32)
    // Bytes as they come: text mode would turn CR LF into LF and stop at a Ctrl+Z.
    static const auto binary = _setmode (_fileno (stdin), _O_BINARY);
    juce::ignoreUnused (binary);
#endif

    // Blocks until count bytes, the end or an error. A negative count would turn into a huge size.
    return (int) std::fread (buffer, 1, (size_t) count, stdin);
}

bool ConsolePlatform::isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b || a.getLinkedTarget() == b.getLinkedTarget())
        return true;

#if defined(_WIN32)
    return false;
#else
    // Hard links and other paths to one file.
    struct stat first {}, second {};
    // Device and inode together identify a file. Both paths must exist, since stat fails
    // otherwise.
    return stat (a.getFullPathName().toRawUTF8(), &first) == 0 && stat (b.getFullPathName().toRawUTF8(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

std::FILE* ConsolePlatform::openForAppending (const juce::File& file)
{
#if defined(_WIN32)
    return _wfopen (file.getFullPathName().toWideCharPointer(), L"ab");
#else
    return std::fopen (file.getFullPathName().toRawUTF8(), "ab");
#endif
}

bool ConsolePlatform::messageLoopAvailable()
{
#if defined(_WIN32)
    return juce::juce_messageWindowHandle != nullptr;
#else
    return true;
#endif
}
