#include "ConsolePlatform.h"

#include <csignal>

#if defined(_WIN32)
 #include <io.h>
 #include <windows.h>
 // After windows.h, whose macros it uses.
 #include <shellapi.h>
#else
 #include <sys/ioctl.h>
 #include <unistd.h>
#endif

namespace
{
    volatile std::sig_atomic_t stopFlag = 0;

#if defined(_WIN32)
    BOOL WINAPI onConsoleEvent (DWORD)
    {
        stopFlag = 1;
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

bool ConsolePlatform::stopRequested()
{
    return stopFlag != 0;
}
