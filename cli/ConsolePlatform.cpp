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
} // namespace juce
#else
 #include <fcntl.h>
 #include <sys/ioctl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <atomic>
#include <cerrno>

namespace
{
    volatile std::sig_atomic_t stopFlag = 0;
    std::atomic<int> outputError { 0 };

#if defined(_WIN32)
    BOOL WINAPI onConsoleEvent (DWORD)
    {
        stopFlag = 1;
        return TRUE;
    }
#else
    // Set before the handlers: where standard output and error go once the terminal hangs up.
    int nullDevice = -1;
    bool outputIsTerminal = false, errorIsTerminal = false;

    void onStopSignal (int signal)
    {
        stopFlag = 1;

        // Only async-signal-safe calls. A write to a terminal that is gone could fail or wait;
        // to /dev/null it does neither.
        if (signal == SIGHUP && nullDevice >= 0)
        {
            if (outputIsTerminal)
                dup2 (nullDevice, STDOUT_FILENO);

            if (errorIsTerminal)
                dup2 (nullDevice, STDERR_FILENO);
        }
    }
#endif

#if defined(_WIN32)
    juce::String text (const std::string& name)
    {
        return juce::String::fromUTF8 (name.c_str(), (int) name.size());
    }
#endif
} // namespace

std::vector<std::string> ConsolePlatform::arguments (int argc, char* argv[])
{
    std::vector<std::string> result;

#if defined(_WIN32)
    juce::ignoreUnused (argc, argv);
    SetConsoleOutputCP (CP_UTF8);
    int count = 0;

    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            result.push_back (juce::String (wide[i]).toStdString());

        LocalFree (wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        result.emplace_back (argv[i]);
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
    if (nullDevice < 0)
    {
        nullDevice = open ("/dev/null", O_WRONLY | O_CLOEXEC);
        outputIsTerminal = isatty (STDOUT_FILENO) != 0;
        errorIsTerminal = isatty (STDERR_FILENO) != 0;
    }

    // No SA_RESTART: a wait in a system call (a FIFO's open or read) ends at the signal.
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);

    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);

    // Under nohup a hang-up stays ignored, as was asked.
    struct sigaction hangUp
    {
    };

    if (sigaction (SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        sigaction (SIGHUP, &action, nullptr);

    // A reader that goes away (zel-flash | head) must not cut a firmware write short, and a run
    // in the background of a terminal with "stty tostop" must not be stopped at its next line.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGTTOU, SIG_IGN);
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

int ConsolePlatform::openForReading (const std::string& name)
{
#if defined(_WIN32)
    if (name == "-")
    {
        // Bytes as they come: text mode would turn CR LF into LF and stop at a Ctrl+Z.
        _setmode (_fileno (stdin), _O_BINARY);
        return _fileno (stdin);
    }

    return _wopen (text (name).toWideCharPointer(), _O_RDONLY | _O_BINARY);
#else
    if (name == "-")
        return STDIN_FILENO;

    // A FIFO opens only once a writer comes: only a stop request ends that wait.
    for (;;)
    {
        const auto file = open (name.c_str(), O_RDONLY | O_CLOEXEC);

        if (file >= 0 || errno != EINTR || stopRequested())
            return file;
    }
#endif
}

int ConsolePlatform::readSome (int file, void* buffer, int count)
{
#if defined(_WIN32)
    return _read (file, buffer, (unsigned int) count);
#else
    for (;;)
    {
        const auto got = read (file, buffer, (size_t) count);

        if (got >= 0 || errno != EINTR || stopRequested())
            return (int) got;
    }
#endif
}

void ConsolePlatform::close (int file)
{
#if defined(_WIN32)
    if (file != _fileno (stdin))
        _close (file);
#else
    if (file != STDIN_FILENO)
        ::close (file);
#endif
}

bool ConsolePlatform::isDirectory (const std::string& name)
{
#if defined(_WIN32)
    return juce::File::getCurrentWorkingDirectory().getChildFile (text (name)).isDirectory();
#else
    struct stat info
    {
    };
    return stat (name.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
#endif
}

bool ConsolePlatform::isSameFile (const std::string& a, const std::string& b)
{
#if defined(_WIN32)
    const auto first = juce::File::getCurrentWorkingDirectory().getChildFile (text (a));
    const auto second = juce::File::getCurrentWorkingDirectory().getChildFile (text (b));
    return first == second || first.getLinkedTarget() == second.getLinkedTarget();
#else
    // Links, hard links and other paths to one file.
    struct stat first
    {
    }, second {};
    return stat (a.c_str(), &first) == 0 && stat (b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
#endif
}

std::FILE* ConsolePlatform::openForAppending (const std::string& name)
{
#if defined(_WIN32)
    return _wfopen (text (name).toWideCharPointer(), L"ab");
#else
    // A FIFO opens only once a reader comes: only a stop request ends that wait.
    for (;;)
    {
        const auto file = open (name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);

        if (file >= 0)
        {
            if (auto* stream = fdopen (file, "a"))
                return stream;

            const auto error = errno;
            ::close (file);
            errno = error;
            return nullptr;
        }

        if (errno != EINTR || stopRequested())
            return nullptr;
    }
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
