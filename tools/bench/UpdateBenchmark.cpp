// Figures for the update and the window; prints them, asserts nothing.
//
// - zel-flash-standin, run as a user would (process start and exit included), at several answer
//   latencies: the update's time over the latency floor, its CPU time, and how often each of its
//   threads wakes while it runs.
// - The engine alone in this process: the exchanges of an update, and what its threads cost once
//   the attempt is over.
// - With an X display: the updater window's memory beside a bare JUCE window built the same way.
// - Reading and checking a 20 MB image file as zel-flash does.
// - zel-flash-standin --all on 1 to 127 devices at once: the time beside one's, the spread of the
//   units' first frames and the listings per run.
// - A stand-in unit's arrival to its first frame (the watcher's word, or a look every 200 ms),
//   and a unit pulled mid-update to its outcome (zel-flash-standin, this build and another).

#include "cli/DeviceList.h"
#include "cli/DeviceWatcher.h"
#include "cli/ImageFile.h"
#include "device/BootLoader.h"
#include "device/FrameCodec.h"
#include "firmware/HexImageReader.h"
#include "resources/ZelProduct.h"

#include <devicesim/SimulatedBootloader.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. spawn() reads it to hand a child this process's
// environment.
extern char** environ;

namespace
{
    using Sim = zel::devicesim::SimulatedBootloader;
    using Clock = std::chrono::steady_clock;

    constexpr int vendorId = ZelProduct::vendorId;
    constexpr int productId = ZelProduct::productId;
    // How long printIdle() lets the message loop run. The rates are divided by the time that
    // really passed, not by this figure.
    constexpr int idleMeasureMs = 2000;

    double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

    // Takes a copy, so sorting leaves the caller's order alone. No values give 0.0; {3, 1, 2}
    // gives 2, and {4, 1, 2, 3} gives the mean of the middle two, 2.5.
    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }

    //==============================================================================
    // Threads of a process, as /proc tells them.

    struct ThreadSample
    {
        std::string name;
        long wakeups = 0; // voluntary context switches: each is a sleep that ended
        // User and system time since the thread began, so a cost over an interval is the
        // difference of two samples.
        double cpuSeconds = 0.0;
    };

    // A file that cannot be opened gives an empty string, which sampleThreads() relies on for
    // threads that end while it is reading them.
    std::string readFirstLine (const std::filesystem::path& file)
    {
        std::ifstream in (file);
        std::string line;
        std::getline (in, line);
        return line;
    }

    /** The threads of a process by id. Linux keeps 15 characters of a thread's name and JUCE
        names none longer than that, so the engine's worker keeps the program's name: it is
        called "worker" here, and the main thread "main". */
    std::map<int, ThreadSample> sampleThreads (int pid)
    {
        std::map<int, ThreadSample> threads;
        const auto programName = readFirstLine (std::filesystem::path ("/proc") / std::to_string (pid) / "comm");
        std::error_code error;
        const auto taskDir = std::filesystem::path ("/proc") / std::to_string (pid) / "task";

        // With the error code, a process that has already gone gives an empty listing here instead
        // of an exception on opening the directory.
        for (const auto& entry : std::filesystem::directory_iterator (taskDir, error))
        {
            ThreadSample sample;
            sample.name = readFirstLine (entry.path() / "comm");
            std::ifstream status (entry.path() / "status");

            // The match must be at position 0: the "nonvoluntary_ctxt_switches:" line contains the
            // same words further in. atol skips the blank before the number.
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    sample.wakeups = std::atol (line.c_str() + std::strlen ("voluntary_ctxt_switches:"));

            // utime and stime, fields 14 and 15 of stat, after the name in parentheses.
            const auto stat = readFirstLine (entry.path() / "stat");
            // The name may itself hold spaces or parentheses, so the last ')' is the one that ends
            // it; counting fields from the start of the line would go wrong.
            const auto close = stat.rfind (')');

            if (close != std::string::npos)
            {
                std::vector<std::string> fields;
                // Skips ") " to land on field 3, the first one after the name. Field n of stat is
                // thus fields[n - 3]: 14 becomes index 11 and 15 becomes index 12.
                size_t pos = close + 2;

                while (pos < stat.size())
                {
                    // After the last field find() returns npos, which min() turns into the end of
                    // the line; pos then lies past the end and the loop stops.
                    const auto end = std::min (stat.find (' ', pos), stat.size());
                    fields.push_back (stat.substr (pos, end - pos));
                    pos = end + 1;
                }

                // The kernel counts in clock ticks: at 100 ticks per second, 12 user and 3 system
                // ticks make 0.15 s. A shorter line leaves the time at 0.
                if (fields.size() > 12)
                    sample.cpuSeconds = (std::atof (fields[11].c_str()) + std::atof (fields[12].c_str())) / (double) sysconf (_SC_CLK_TCK);
            }

            const auto tid = std::atoi (entry.path().filename().c_str());

            // On Linux the main thread's id equals the process id. This is tested first because
            // the main thread normally carries the program's name too and would otherwise be taken
            // for a worker.
            if (tid == pid)
                sample.name = "main";
            else if (sample.name == programName)
                sample.name = "worker";

            // An empty name means that the thread ended between the listing and the read, so its
            // figures are dropped.
            if (! sample.name.empty())
                threads[tid] = sample;
        }

        return threads;
    }

    /** Wake-ups per second of each thread of a running process, from samples taken while it runs. */
    class WakeupSampler final
    {
    public:
        // Sampling starts at construction, on a thread of its own, so the caller is free to block
        // in a wait for the process.
        explicit WakeupSampler (int pidToWatch) : pid (pidToWatch), sampler ([this] { run(); }) {}

        ~WakeupSampler() { stop(); }

        // May be called repeatedly: runZelFlash() calls it and the destructor calls it again, when
        // the thread is no longer joinable. The join is also what lets rates() read the spans
        // without a lock, so call this before rates().
        void stop()
        {
            done = true;

            if (sampler.joinable())
                sampler.join();
        }

        /** Per thread name: wake-ups per second over the time the thread was seen. */
        std::map<std::string, double> rates() const
        {
            std::map<std::string, double> result;

            for (const auto& [tid, span] : spans)
            {
                const auto seconds = std::chrono::duration<double> (span.lastAt - span.firstAt).count();

                // A thread seen once has a span of zero, and a very short one would make a rate
                // out of a few wake-ups, so spans up to 0.1 s are left out. Threads sharing a name
                // are added together: two workers at 500/s each show as 1000/s.
                if (seconds > 0.1)
                    result[span.last.name == span.first.name ? span.last.name : span.first.name]
                        += (double) (span.last.wakeups - span.first.wakeups) / seconds;
            }

            return result;
        }

    private:
        struct Span
        {
            // Only the two ends are kept, since the counters run upwards and the rate needs just
            // their difference. For a thread that ends early, last stays at its final sighting, so
            // the rate covers its own lifetime and not the whole run.
            ThreadSample first, last;
            Clock::time_point firstAt, lastAt;
        };

        void run()
        {
            while (! done)
            {
                // One time for the whole pass, shared by the threads found in it.
                const auto now = Clock::now();

                for (const auto& [tid, sample] : sampleThreads (pid))
                {
                    // try_emplace leaves an existing entry as it is, so first is written once, at
                    // the first sighting, while last is overwritten at each pass.
                    auto [it, isNew] = spans.try_emplace (tid);

                    if (isNew)
                    {
                        it->second.first = sample;
                        it->second.firstAt = now;
                    }

                    it->second.last = sample;
                    it->second.lastAt = now;
                }

                // stop() may have to wait for this sleep to end, which is why runZelFlash() reads
                // the clock before calling it.
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
            }
        }

        const int pid;
        std::atomic<bool> done { false };
        std::map<int, Span> spans;
        // Declared last because members are constructed in order of declaration: the thread uses
        // pid, done and spans as soon as it starts, so they must exist before it.
        std::thread sampler;
    };

    //==============================================================================
    struct ChildRun
    {
        bool ok = false;
        double wallSeconds = 0.0;
        double cpuSeconds = 0.0;
        std::map<std::string, double> wakeupsPerSecond;
        int enumerations = -1;          // --all: hid_enumerate calls of the run, from the stand-in
        double firstFrameSpread = -1.0; // --all: the last unit's first frame after the first unit's, s
    };

    /** A program of this build, or the one an environment variable names (to measure another
        build with the same benchmark). */
    std::string program (const char* variable, const char* builtHere)
    {
        const auto* other = std::getenv (variable);
        // A variable that is set but empty counts as not set.
        return other != nullptr && *other != 0 ? other : builtHere;
    }

    // Starts the program at path with this process's environment plus the extra entries and
    // returns its process id, or -1 if it could not be started. The caller has to wait for the
    // child, or it stays behind as a zombie.
    pid_t spawn (const std::string& path, const std::vector<std::string>& extraEnvironment, std::vector<std::string> arguments = {})
    {
        std::vector<std::string> environment;

        // An inherited ZEL_STANDIN is left out, so that the child sees just the scenario given by
        // the caller and not two entries of the same name. 12 is the length of the prefix with its
        // '='.
        for (auto** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "ZEL_STANDIN=", 12) != 0)
                environment.emplace_back (*e);

        environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());

        std::vector<char*> envp;

        // The pointers are taken once the vector has its final size: a later insertion could move
        // the strings and leave the pointers dangling. The same goes for argv below, where the
        // path is inserted first.
        for (auto& e : environment)
            envp.push_back (e.data());

        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Standard output and error of the child go to /dev/null, so that its messages do not mix
        // with the figures printed here.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        // By convention argv[0] is the program itself; the caller passes the real arguments alone.
        arguments.insert (arguments.begin(), path);
        std::vector<char*> argv;

        for (auto& a : arguments)
            argv.push_back (a.data());

        // Both arrays must end in a null pointer, since posix_spawn takes no count.
        argv.push_back (nullptr);
        pid_t pid = -1;

        // posix_spawn returns an error number instead of setting errno, and after a failure the
        // content of pid is unspecified, hence the explicit -1.
        if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        return pid;
    }

    /** The stand-in's count of one kind of call, from its ZEL_STANDIN_CALLS_FILE. */
    int readCallCount (const std::string& file, const std::string& kind)
    {
        std::ifstream in (file);
        std::string name;
        int count = 0;

        while (in >> name >> count)
            if (name == kind)
                return count;

        return -1;
    }

    /** From a --log trace of --all: the last device's first frame written after the first one's. */
    double readFirstFrameSpread (const std::string& file)
    {
        std::ifstream in (file);
        std::string line;
        std::map<std::string, double> firstFrame;

        while (std::getline (in, line))
        {
            const auto open = line.find ("  [");
            const auto close = line.find ("]  -> ");

            if (open == std::string::npos || close == std::string::npos || close < open)
                continue;

            const auto tag = line.substr (open + 3, close - open - 3);

            if (firstFrame.count (tag) == 0)
                firstFrame[tag] = std::atof (line.c_str());
        }

        if (firstFrame.empty())
            return -1.0;

        double first = 1.0e9, last = 0.0;

        for (const auto& [tag, at] : firstFrame)
            first = std::min (first, at), last = std::max (last, at);

        return last - first;
    }

    /** One update by zel-flash-standin against a stand-in answering after latencyUs; with
        devices > 0, zel-flash --all on that many, traced to a log and its calls counted. */
    ChildRun runZelFlash (int latencyUs, int devices = 0)
    {
        ChildRun result;
        const auto folder = juce::File::createTempFile ("qhzel-bench");
        folder.createDirectory();
        const auto log = folder.getChildFile ("trace.log").getFullPathName().toStdString();
        const auto calls = folder.getChildFile ("calls").getFullPathName().toStdString();

        const auto startedAt = Clock::now();
        const auto scenario = "ZEL_STANDIN=latency-us:" + std::to_string (latencyUs) + (devices > 0 ? ",devices:" + std::to_string (devices) : "");
        const auto pid = spawn (program ("QHZEL_BENCH_ZEL_FLASH", QHZEL_BENCH_ZEL_FLASH), { scenario, "ZEL_STANDIN_CALLS_FILE=" + calls },
                                devices > 0 ? std::vector<std::string> { "--all", "--log", log } : std::vector<std::string> {});

        if (pid < 0)
            return result;

        WakeupSampler sampler (pid);
        int status = 0;
        rusage usage {};

        while (wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR)
        {
        }

        result.wallSeconds = secondsSince (startedAt);
        sampler.stop();
        result.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        result.cpuSeconds = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6
                          + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1e6;
        result.wakeupsPerSecond = sampler.rates();

        if (devices > 0)
        {
            result.enumerations = readCallCount (calls, "enumerate");
            result.firstFrameSpread = readFirstFrameSpread (log);
        }

        folder.deleteRecursively();
        return result;
    }

    // Needs exchanges above 0, since the floor is a divisor; main() makes sure of that with the
    // count from benchmarkEngine(). The first failed run ends the whole section, so no median is
    // printed for a latency with a failed run.
    void benchmarkZelFlash (int exchanges, int runs)
    {
        std::printf ("zel-flash-standin, whole update, median of %d runs (process start and exit included):\n", runs);

        for (const auto latencyUs : { 500, 1000, 2000, 4000 })
        {
            std::vector<double> walls, cpus;
            std::map<std::string, std::vector<double>> wakeups;

            for (int i = 0; i < runs; ++i)
            {
                const auto run = runZelFlash (latencyUs);

                if (! run.ok)
                {
                    std::printf ("  latency %.1f ms: zel-flash failed\n", latencyUs / 1000.0);
                    return;
                }

                walls.push_back (run.wallSeconds);
                cpus.push_back (run.cpuSeconds);

                // A thread adds a value just for the runs in which it was seen long enough, so the
                // medians of different names may rest on different numbers of runs.
                for (const auto& [name, rate] : run.wakeupsPerSecond)
                    wakeups[name].push_back (rate);
            }

            // The time an update would take if nothing but the device's answers cost any: 2000
            // exchanges at 500 µs make 1.0 s, so an update of 1.1 s is 1.100x the floor.
            const auto floorSeconds = exchanges * latencyUs / 1.0e6;
            const auto wall = median (walls);
            std::printf ("  latency %.1f ms: update %.3f s, floor %.3f s, over the floor %.3fx, CPU %.3f s per update\n",
                         latencyUs / 1000.0, wall, floorSeconds, wall / floorSeconds, median (cpus));
            std::printf ("  latency %.1f ms: device answers %.0f/s; wake-ups/s:", latencyUs / 1000.0, exchanges / wall);

            for (const auto& [name, rates] : wakeups)
                std::printf (" %s %.0f;", name.c_str(), median (rates));

            std::printf ("\n");
        }
    }

    /** zel-flash --all on 1 to 127 stand-in devices at 1 ms: the time of each beside one's, the
        last unit's first frame after the first unit's, and the listings of a run. */
    void benchmarkAll (int runs)
    {
        std::printf ("zel-flash-standin --all, latency 1 ms, median of %d runs (process start and exit included):\n", runs);
        double one = 0.0;

        for (const auto devices : { 1, 8, 32, 64, 127 })
        {
            std::vector<double> walls, cpus, spreads, enumerations;

            for (int i = 0; i < runs; ++i)
            {
                const auto run = runZelFlash (1000, devices);

                if (! run.ok)
                {
                    std::printf ("  %d devices: zel-flash failed\n", devices);
                    return;
                }

                walls.push_back (run.wallSeconds);
                cpus.push_back (run.cpuSeconds);
                spreads.push_back (run.firstFrameSpread);
                enumerations.push_back (run.enumerations);
            }

            const auto wall = median (walls);
            one = devices == 1 ? wall : one;
            std::printf ("  %d device%s: %.3f s, %.2fx the time of one, CPU %.3f s, last unit's first frame %.1f ms after the first's, "
                         "%.0f enumerations per run\n",
                         devices, devices == 1 ? "" : "s", wall, wall / one, median (cpus), median (spreads) * 1000.0, median (enumerations));
        }
    }

    //==============================================================================
    struct BenchOwner final : public BootLoaderOwner
    {
        void showStatusText (const juce::String&) override {}
        void progressChanged (int, int) override {}

        void attemptEnded (const AttemptOutcome& outcome) override
        {
            // The time is taken inside the callback, so that the polling of runUntil(), in steps
            // of 5 ms, does not add to the update's time.
            if (outcome.succeeded())
                succeededAt = Clock::now();

            succeeded = outcome.succeeded();
            failed = ! outcome.succeeded();
        }

        // benchmarkEngine() polls these two flags: both are false while the attempt runs, and one
        // of them turns true when it ends.
        bool succeeded = false;
        bool failed = false;
        Clock::time_point succeededAt;
    };

    // Runs the message loop in 5 ms slices until the condition holds, and returns false on a
    // timeout. The condition is tested ahead of the deadline, so one met during the last slice
    // still counts, and one that already holds returns without running the loop.
    bool runUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    /** CPU per second of each of this process's threads (and the whole process), and their
        wake-ups per second, while the message loop runs on idly as it would in the app. */
    void printIdle (const char* label)
    {
        // The counters run from each thread's start, so the idle cost is the difference between
        // this sample and the one after the loop.
        const auto before = sampleThreads (getpid());
        const auto wall0 = Clock::now();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (idleMeasureMs);

        const auto seconds = secondsSince (wall0);
        const auto after = sampleThreads (getpid());

        std::printf ("%s, idle for %.1f s:", label, seconds);

        for (const auto& [tid, sample] : after)
        {
            if (tid == getpid())
                continue; // this thread runs the benchmark's own loop

            // A thread that started in between has no earlier sample and counts from zero; one
            // that ended in between is not in the later sample and is not printed.
            const auto it = before.find (tid);
            const auto wakeups = sample.wakeups - (it != before.end() ? it->second.wakeups : 0);
            const auto cpu = sample.cpuSeconds - (it != before.end() ? it->second.cpuSeconds : 0.0);
            // The CPU figure is milliseconds of CPU per second of wall time: 0.02 s spent over 2 s
            // gives 10 ms/s.
            std::printf (" %s %.0f wake-ups/s %.1f ms/s CPU;", sample.name.c_str(), wakeups / seconds, cpu * 1000.0 / seconds);
        }

        const bool workerAlive = std::any_of (after.begin(), after.end(), [] (const auto& t) { return t.second.name == "worker"; });
        std::printf ("%s\n", workerAlive ? "" : " (the worker has ended)");
    }

    /** The engine alone: a whole update at 0 and 1 ms; returns the exchanges of an update. */
    int benchmarkEngine()
    {
        auto& sim = Sim::instance();
        int exchanges = 0;

        for (auto latencyMs : { 0, 1 })
        {
            sim.configure ({ .latencyUs = (latencyMs) *1000 });

            BenchOwner owner;
            const auto startedAt = Clock::now();
            auto bootLoader = std::make_unique<BootLoader> (owner, vendorId, productId, ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());

            if (! runUntil ([&] { return owner.succeeded || owner.failed; }, 300000) || owner.failed)
            {
                std::printf ("engine, latency %d ms: update did not succeed\n", latencyMs);
                return 0;
            }

            // Every command but the finish is answered.
            exchanges = 0;

            for (const auto& c : sim.log().commands)
                exchanges += c.code != Sim::codeFinish ? 1 : 0;

            const auto wallMs = std::chrono::duration<double, std::milli> (owner.succeededAt - startedAt).count();
            std::printf ("engine, latency %d ms: update %.1f ms for %d exchanges", latencyMs, wallMs, exchanges);

            if (latencyMs > 0)
                std::printf (", over the floor %.3fx\n", wallMs / (exchanges * latencyMs));
            else
                std::printf (" (%.3f ms per exchange)\n", wallMs / exchanges);

            const auto label = "engine, latency " + std::to_string (latencyMs) + " ms, after the update";
            printIdle (label.c_str());
        }

        sim.configure ({ .bootInfo = { 5, 0 } });
        BenchOwner owner;
        auto bootLoader = std::make_unique<BootLoader> (owner, vendorId, productId, ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());

        if (runUntil ([&] { return owner.failed; }, 10000))
            printIdle ("engine, after a failed check-device");
        else
            std::printf ("engine, failed check-device: no failure reported\n");

        sim.configure();
        return exchanges;
    }

    //==============================================================================
    long residentKilobytes (int pid)
    {
        // Linux gives VmRSS in kB. The result is -1 if the process is gone, and also if it has
        // exited but not been waited for, since a zombie's status has no such line.
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::atol (line.c_str() + 6);

        return -1;
    }

    /** The resident size of a window program once it has settled, in kB; -1 if it did not. */
    long settledWindowKilobytes (const std::string& path)
    {
        const auto pid = spawn (path, { "ZEL_STANDIN=absent" });

        if (pid < 0)
            return -1;

        // Settled: unchanged for a second, at least two seconds after the start.
        const auto startedAt = Clock::now();
        // As last starts at -1, the first reading always counts as a change and starts the
        // one-second wait.
        long last = -1, settled = -1;
        auto sameSince = Clock::now();

        // A size still changing after 15 s is given up, and settled stays -1.
        while (secondsSince (startedAt) < 15.0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const auto now = residentKilobytes (pid);

            // The program has ended early; waiting longer would not bring a size.
            if (now < 0)
                break;

            if (now != last)
            {
                last = now;
                sameSince = Clock::now();
            }
            else if (secondsSince (sameSince) >= 1.0 && secondsSince (startedAt) >= 2.0)
            {
                settled = now;
                break;
            }
        }

        // The child has not been waited for yet, so its id cannot have passed to another process,
        // even if it has already exited. The wait below then clears it away.
        kill (pid, SIGTERM);
        int status = 0;
        waitpid (pid, &status, 0);
        return settled;
    }

    void benchmarkWindowMemory (int runs)
    {
        if (std::getenv ("DISPLAY") == nullptr)
        {
            std::printf ("window RSS: n/a (no DISPLAY; source tools/private-x-server.sh first)\n");
            return;
        }

        std::vector<double> app, bare;

        // Each call waits for its program to end, so the two windows are never open together and
        // neither affects the other's figure.
        for (int i = 0; i < runs; ++i)
        {
            app.push_back ((double) settledWindowKilobytes (program ("QHZEL_BENCH_WINDOW", QHZEL_BENCH_WINDOW)));
            bare.push_back ((double) settledWindowKilobytes (program ("QHZEL_BENCH_BARE_WINDOW", QHZEL_BENCH_BARE_WINDOW)));
        }

        const auto a = median (app), b = median (bare);

        if (a <= 0 || b <= 0)
        {
            std::printf ("window RSS: a window did not settle\n");
            return;
        }

        std::printf ("window RSS (median of %d): updater %.1f MB, bare JUCE window %.1f MB, %.2fx\n", runs, a / 1024.0, b / 1024.0, a / b);
    }

    /** An image of about the given size in 32-byte data records, as several toolchains write them,
        under an extended linear address per 64 KiB block. */
    juce::String largeImage (size_t bytes)
    {
        juce::MemoryOutputStream text;
        juce::Random random (1);

        const auto line = [&text] (int address, int type, const juce::uint8* data, int length) {
            juce::uint8 record[40] { (juce::uint8) length, (juce::uint8) (address >> 8), (juce::uint8) address, (juce::uint8) type };
            std::copy (data, data + length, record + 4);
            int sum = 0;

            for (int i = 0; i < 4 + length; ++i)
                sum += record[i];

            record[4 + length] = (juce::uint8) -sum;
            text << ":" << juce::String::toHexString (record, length + 5, 0).toUpperCase() << "\r\n";
        };

        for (int address = 0; text.getDataSize() < bytes; address += 32)
        {
            if ((address & 0xffff) == 0)
            {
                const juce::uint8 upper[] = { (juce::uint8) (address >> 24), (juce::uint8) (address >> 16) };
                line (0, 4, upper, 2);
            }

            juce::uint8 data[32];

            for (auto& b : data)
                b = (juce::uint8) random.nextInt (256);

            line (address & 0xffff, 0, data, 32);
        }

        line (0, 1, nullptr, 0);
        return text.toString();
    }

    // The highest resident size so far, which Linux gives in KiB. It never falls, so a difference
    // of two readings shows growth only beyond the earlier peak.
    long peakMemoryKiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    bool benchmarkLargeImage()
    {
        const auto file = juce::File::createTempFile (".hex");
        const auto text = largeImage ((size_t) 20 << 20);

        if (! file.replaceWithText (text, false, false, nullptr))
        {
            std::printf ("20 MB image: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return false;
        }

        const auto memoryBefore = peakMemoryKiB();
        const auto startedAt = Clock::now();
        ImageFile image;
        juce::String problem;
        const auto loaded = image.load (file.getFullPathName().toStdString(), problem);
        const auto readAndCheckedAt = Clock::now();
        file.deleteFile();

        if (! loaded)
        {
            std::printf ("20 MB image: refused: %s\n", problem.toRawUTF8());
            return false;
        }

        // The engine's own check and split, as at the check-device answer.
        HexImageReader reader (image.getData(), image.getSize(), FrameCodec::maxRecordLength);
        const auto engineStartedAt = Clock::now();
        reader.load();
        const auto engineCheckedAt = Clock::now();

        const auto ms = [] (Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli> (b - a).count(); };
        std::printf ("20 MB image: %.1f MB, %d records to send, %d split\n", (double) image.getSize() / 1.0e6, image.getRecordCount(),
                     image.getSplitRecordCount());
        std::printf ("20 MB image: zel-flash read and check %.1f ms\n", ms (startedAt, readAndCheckedAt));
        std::printf ("20 MB image: engine check and split %.1f ms\n", ms (engineStartedAt, engineCheckedAt));
        std::printf ("20 MB image: peak memory grew by %.1f MB\n", (double) (peakMemoryKiB() - memoryBefore) / 1024.0);
        return reader.isValid();
    }
    //==============================================================================
    /** A stand-in unit plugged in, to the first frame an engine on its path writes: learnt from
        the watcher, or (as before) from a look every 200 ms. */
    double arrivalMs (bool watched)
    {
        auto& sim = Sim::instance();
        sim.configure();
        sim.unplug();

        BenchOwner owner;
        std::unique_ptr<BootLoader> engine;

        auto look = [&] {
            if (engine != nullptr)
                return;

            const DeviceList devices (vendorId, productId);

            if (devices.getEntries().isEmpty())
                return;

            BootLoader::Options options;
            options.devicePath = devices.getEntries().getFirst().path;
            engine = std::make_unique<BootLoader> (owner, vendorId, productId, ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize(), options);
        };

        struct Look final : public juce::Timer
        {
            std::function<void()> onTick;
            void timerCallback() override { onTick(); }
        } timer;

        std::unique_ptr<DeviceWatcher> watcher;

        if (watched)
            watcher = std::make_unique<DeviceWatcher> (vendorId, productId, [&] (const juce::Array<DeviceWatcher::Change>&) { look(); });
        else
            timer.onTick = look, timer.startTimer (200);

        // Plugged in at a moment unrelated to the looks.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50 + juce::Random::getSystemRandom().nextInt (200));
        const auto pluggedAt = Clock::now();
        sim.configure(); // a new device

        if (! runUntil ([&] { return sim.counts().writes > 0; }, 5000))
            return -1.0;

        const auto firstFrame = sim.log().writes.front().time;
        timer.stopTimer();
        engine.reset();
        watcher.reset();
        sim.configure();
        return std::chrono::duration<double, std::milli> (firstFrame - pluggedAt).count();
    }

    void benchmarkArrival (int runs)
    {
        for (const auto watched : { false, true })
        {
            std::vector<double> figures;

            for (int i = 0; i < runs; ++i)
                figures.push_back (arrivalMs (watched));

            std::printf ("stand-in unit plugged in to its first frame, %s: median %.1f ms, longest %.1f ms (%d runs)\n",
                         watched ? "the watcher's word" : "a look every 200 ms (before)", median (figures),
                         *std::max_element (figures.begin(), figures.end()), runs);
        }
    }

    /** zel-flash-standin with its unit pulled at the 300th program command, about 0.3 s into
        the run at 1 ms an answer: the time to the end of the run, this build's and another's
        (QHZEL_BENCH_ZEL_FLASH_BEFORE). */
    void benchmarkRemoval (int runs)
    {
        for (const auto* variable : { "QHZEL_BENCH_ZEL_FLASH_BEFORE", "QHZEL_BENCH_ZEL_FLASH" })
        {
            const auto path = program (variable, std::strcmp (variable, "QHZEL_BENCH_ZEL_FLASH") == 0 ? QHZEL_BENCH_ZEL_FLASH : "");

            if (path.empty())
                continue;

            std::vector<double> pulled;

            for (int i = 0; i < runs; ++i)
            {
                const auto startedAt = Clock::now();
                const auto pid = spawn (path, { "ZEL_STANDIN=latency-us:1000,unplug-after:300" });
                int status = 0;

                while (pid > 0 && waitpid (pid, &status, 0) < 0 && errno == EINTR)
                {
                }

                pulled.push_back (secondsSince (startedAt));
            }

            std::printf ("zel-flash-standin, unit pulled at program command 300: run ends %.3f s after its start (median of %d)%s\n",
                         median (pulled), runs, std::strcmp (variable, "QHZEL_BENCH_ZEL_FLASH") == 0 ? "" : ", the build before");
        }
    }
} // namespace

int main (int argc, char* argv[])
{
    // Optional arguments: runs per figure (default 5); "all": only the figures of --all.
    const auto runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const auto onlyAll = argc > 2 && std::strcmp (argv[2], "all") == 0;

    juce::ScopedJuceInitialiser_GUI juce;

    if (onlyAll)
    {
        benchmarkAll (runs);
        return 0;
    }

    if (argc > 2 && std::strcmp (argv[2], "hotplug") == 0)
    {
        benchmarkArrival (std::max (runs, 9));
        benchmarkRemoval (runs);
        return 0;
    }

    const auto exchanges = benchmarkEngine();

    if (exchanges == 0)
        return 1;

    benchmarkZelFlash (exchanges, runs);
    benchmarkAll (runs);
    benchmarkWindowMemory (std::min (runs, 3));
    return benchmarkLargeImage() ? 0 : 1;
}
