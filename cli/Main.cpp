// zel-flash: the updater's firmware update, run from a terminal.

#include "ArgumentBytes.h"
#include "CommandLine.h"
#include "ConsolePlatform.h"
#include "ConsoleReporter.h"
#include "DeviceList.h"
#include "DeviceUpdate.h"
#include "DeviceWatcher.h"
#include "FrameTrace.h"
#include "ImageFile.h"
#include "JsonEvents.h"
#include "ProductionLine.h"
#include "device/HidSession.h"
#include "resources/ZelProduct.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace juce
{
    // JUCE's own step of its message loop: dispatches what is waiting, or sleeps until a message
    // comes. runDispatchLoopUntil would instead poll, sleeping 1 ms between passes.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int deviceVendorId = ZelProduct::vendorId;
    constexpr int deviceProductId = ZelProduct::productId;

    constexpr int exitUpdated = 0;
    constexpr int exitFailed = 1;
    constexpr int exitUsage = 2;
    constexpr int exitOutputLost = 3;
    constexpr int exitInterrupted = 130;

    int listDevices (bool tabSeparated)
    {
        const DeviceList devices (deviceVendorId, deviceProductId);

        if (devices.getEntries().isEmpty())
        {
            if (! tabSeparated)
                std::puts ("No ZEL bootloader found (USB HID 04D8:F061).");

            return exitFailed;
        }

        std::fputs ((tabSeparated ? devices.describeTabSeparated() : devices.describe()).toRawUTF8(), stdout);
        return exitUpdated;
    }

    /** Everything one run shares between its devices. */
    struct Run
    {
        const CommandLine& commandLine;
        ConsoleReporter& reporter;
        FrameTrace* trace;
        JsonEvents* json;
        const ImageFile* image; // nullptr: the built-in firmware
        Clock::time_point startedAt;
        Clock::time_point deadline;
        bool hasDeadline;
    };

    /** A run that ends before any device is written: the message on standard error and, with
        --json, one outcome line that carries it. */
    int endEarly (JsonEvents* json, Clock::time_point startedAt, const juce::String& outcome, const juce::String& reason, int exitCode)
    {
        std::fprintf (stderr, "zel-flash: %s\n", reason.toRawUTF8());
        std::fflush (stderr);

        if (json != nullptr)
            json->outcome (outcome, 0, 0, std::chrono::duration<double> (Clock::now() - startedAt).count(), reason);

        return exitCode;
    }

    int endEarly (const Run& run, const juce::String& outcome, const juce::String& reason, int exitCode)
    {
        run.reporter.finishLine();
        return endEarly (run.json, run.startedAt, outcome, reason, exitCode);
    }

    /** A log that could not be written is named once, and the update goes on. */
    void reportLogProblem (const Run& run)
    {
        if (run.trace == nullptr)
            return;

        const auto problem = run.trace->takeLogProblem();

        if (problem.isEmpty())
            return;

        run.reporter.error ("warning: " + problem);

        if (run.json != nullptr)
            run.json->warning (problem);
    }

    DeviceUpdate::Run deviceRun (const Run& run)
    {
        DeviceUpdate::Run shared;
        shared.vendorId = deviceVendorId;
        shared.productId = deviceProductId;
        shared.image = run.image;
        shared.trace = run.trace;
        shared.json = run.json != nullptr;
        shared.startedAt = run.startedAt;
        return shared;
    }

    int updateOne (const Run& run, const juce::String& path, const juce::String& shownPath, const DeviceList::Entry& entry, bool keepTrying)
    {
        DeviceUpdate update (deviceRun (run), run.reporter, path, shownPath, entry.serial, entry.port, keepTrying, {});

        // A node removed mid-update ends the attempt at once, not after its command's schedule.
        const DeviceWatcher watcher (deviceVendorId, deviceProductId, [&update, shownPath] (const juce::Array<DeviceWatcher::Change>& changes) {
            for (const auto& change : changes)
                if (! change.arrived && change.path == shownPath)
                    update.deviceRemoved();
        });

        update.start();

        // Sleeps until a message: the engine's ticks (which also bring a stop request or the
        // deadline to notice) and its outcome, which comes at once.
        while (update.isRunning() && ! ConsolePlatform::stopRequested())
        {
            juce::dispatchNextMessageOnSystemQueue (false);
            update.poll (run.hasDeadline && Clock::now() >= run.deadline);
            reportLogProblem (run);
        }

        const auto exitCode = update.finish().exitCode;
        reportLogProblem (run);
        return exitCode;
    }

    int updateAll (const Run& run)
    {
        ProductionLine::Settings settings;
        settings.run = deviceRun (run);
        settings.station = run.commandLine.shouldWait();
        settings.idleSeconds = run.commandLine.getWaitSeconds();
        settings.settleSeconds = run.commandLine.getSettleSeconds();
        settings.terminal = ConsolePlatform::isTerminal (stdout);
        settings.afterEachMessage = [&run] { reportLogProblem (run); };

        ProductionLine line (settings);
        return line.run();
    }

    int flash (const CommandLine& commandLine, const ImageFile* image, JsonEvents* json, Clock::time_point startedAt)
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ConsoleReporter reporter (stdout, stderr, ConsolePlatform::isTerminal (stdout), commandLine.wantsJson());

        // Without it the engine's timer never runs and the update would hang at its first step.
        if (! ConsolePlatform::messageLoopAvailable())
            return endEarly (json, startedAt, "noMessageLoop",
                             "cannot run the update: no window could be made for the message loop (on Windows, start it "
                             "in a desktop session; under Wine, with an X display)",
                             exitFailed);

        FrameTrace trace (commandLine.isVerbose() ? stderr : nullptr, startedAt);

        if (! commandLine.getLogFile().empty())
        {
            juce::String problem;

            // A FIFO waits for its reader; Ctrl+C then ends the run as at any other wait.
            if (! trace.openLog (commandLine.getLogFile(), problem))
                return ConsolePlatform::stopRequested() ? endEarly (json, startedAt, "interrupted", "interrupted", exitInterrupted)
                                                        : endEarly (json, startedAt, "logUnwritable", problem, exitFailed);
        }

        const Run run { commandLine,
                        reporter,
                        trace.isActive() ? &trace : nullptr,
                        json,
                        image,
                        startedAt,
                        startedAt + std::chrono::seconds (juce::jmax (0, commandLine.getWaitSeconds())),
                        commandLine.shouldWait() && commandLine.getWaitSeconds() > 0 };

        if (commandLine.shouldUpdateAll())
            return updateAll (run);

        auto path = commandLine.getDevicePath();
        auto shownPath = path;
        DeviceList::Entry chosen;

        if (commandLine.getSerial().isNotEmpty() || commandLine.getPort().isNotEmpty() || path.isNotEmpty())
        {
            // Looked for as long as the engine would search for a device, or as --wait says; looked
            // at again when the watcher tells of an arrival (or, where it scans, after its scan).
            const auto bySerial = commandLine.getSerial().isNotEmpty();
            const auto byPort = commandLine.getPort().isNotEmpty();
            const auto searchEnd = startedAt + std::chrono::milliseconds (BootLoader::connectTicks * BootLoader::timerPeriodMs);
            auto arrived = true;
            const DeviceWatcher watcher (deviceVendorId, deviceProductId, [&arrived] (const juce::Array<DeviceWatcher::Change>& changes) {
                for (const auto& change : changes)
                    arrived = arrived || change.arrived;
            });

            if (commandLine.isVerbose())
                run.reporter.error ("watching for bootloaders: " + watcher.describe());

            for (;;)
            {
                if (std::exchange (arrived, false))
                {
                    const DeviceList devices (deviceVendorId, deviceProductId);

                    if (const auto* entry = bySerial ? devices.findSerial (commandLine.getSerial())
                                          : byPort   ? devices.findPort (commandLine.getPort())
                                                     : devices.findPath (path))
                    {
                        path = shownPath = entry->path;
                        chosen = *entry;
                        break;
                    }
                }

                if (ConsolePlatform::stopRequested())
                    return endEarly (run, "interrupted", "interrupted", exitInterrupted);

                const auto now = Clock::now();

                if (commandLine.shouldWait() ? (run.hasDeadline && now >= run.deadline) : now >= searchEnd)
                    return endEarly (run, "noDevice",
                                     bySerial ? "no device found with serial " + DeviceList::printable (commandLine.getSerial()).quoted()
                                     : byPort ? "no device found in port " + DeviceList::printable (commandLine.getPort()).quoted()
                                              : "no device found at " + DeviceList::printable (path).quoted(),
                                     exitFailed);

                // The watcher's word comes as a message (its scan's too, where it has no other);
                // short slices, so that an arrival is looked at within a few milliseconds.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            }
        }
        else
        {
            const DeviceList devices (deviceVendorId, deviceProductId);

            if (devices.getEntries().size() >= 2)
            {
                // Picking one silently could update the wrong unit.
                return endEarly (run, "severalDevices",
                                 "several ZEL bootloaders are connected; choose one with --device PATH,\n"
                                 "--serial SERIAL or --port PORT, or update them all with --all:\n"
                                     + devices.describe().trimEnd(),
                                 exitUsage);
            }

            if (devices.getEntries().size() == 1)
            {
                chosen = devices.getEntries().getFirst();
                shownPath = chosen.path;
            }
        }

        return updateOne (run, path, shownPath, chosen, commandLine.shouldWait());
    }
} // namespace

namespace
{
    int run (int argc, char* argv[])
    {
        HidSession::setLocaleForDeviceStrings();

        const auto startedAt = Clock::now();
        // Before anything can wait: opening a FIFO given as the image or the log waits for its
        // other end, and Ctrl+C, SIGTERM or a hang-up must end that wait with an outcome.
        ConsolePlatform::catchStopSignals();

        const CommandLine commandLine (ConsolePlatform::arguments (argc, argv));
        std::unique_ptr<JsonEvents> json;

        if (commandLine.wantsJson())
            json = std::make_unique<JsonEvents> (stdout, startedAt);

        switch (commandLine.getMode())
        {
            case CommandLine::Mode::help:
                std::fputs (CommandLine::getUsage().toRawUTF8(), stdout);
                return exitUpdated;

            case CommandLine::Mode::version:
                std::puts (ZelProduct::version());
                return exitUpdated;

            case CommandLine::Mode::invalid:
                endEarly (json.get(), startedAt, "badUsage", commandLine.getError(), exitUsage);
                std::fputs (CommandLine::getUsage().toRawUTF8(), stderr);
                return exitUsage;

            case CommandLine::Mode::list:
                return listDevices (commandLine.wantsTabSeparatedList());

            case CommandLine::Mode::checkImage:
            case CommandLine::Mode::flash:
                break;
        }

        // The image is read once and checked whole before any device is looked at.
        std::unique_ptr<ImageFile> image;

        if (! commandLine.getImageFile().empty())
        {
            image = std::make_unique<ImageFile>();
            juce::String problem;

            if (! image->load (commandLine.getImageFile(), problem))
                return ConsolePlatform::stopRequested() ? endEarly (json.get(), startedAt, "interrupted", "interrupted", exitInterrupted)
                                                        : endEarly (json.get(), startedAt, "invalidImage", problem, exitFailed);

            if (commandLine.getMode() == CommandLine::Mode::checkImage)
            {
                std::printf ("%s: a valid image of %d records", ArgumentBytes::shown (commandLine.getImageFile()).toRawUTF8(),
                             image->getFileRecordCount());

                if (image->getSplitRecordCount() > 0)
                    std::printf (", %d of them split to fit one command (%d records sent)", image->getSplitRecordCount(), image->getRecordCount());

                std::puts ("");
                return exitUpdated;
            }

            // Appending the trace to the image would spoil the file that is being written.
            if (! commandLine.getLogFile().empty() && ! image->getFileName().empty()
                && ConsolePlatform::isSameFile (commandLine.getLogFile(), image->getFileName()))
            {
                endEarly (json.get(), startedAt, "badUsage", "--log names the image file " + ArgumentBytes::shown (commandLine.getImageFile()), exitUsage);
                std::fputs (CommandLine::getUsage().toRawUTF8(), stderr);
                return exitUsage;
            }
        }

        return flash (commandLine, image.get(), json.get(), startedAt);
    }
} // namespace

int main (int argc, char* argv[])
{
    // A reader that goes away must not end the process in the middle of a write to the device.
    ConsolePlatform::ignoreBrokenPipe();

    const auto exitCode = run (argc, argv);

    // Whatever went wrong with it, a report that did not reach its reader is never passed off as
    // a run that told everything.
    if (const auto error = ConsolePlatform::standardOutputError(); error != 0)
    {
        std::fprintf (stderr, "zel-flash: cannot write standard output (%s): its report is incomplete; the run itself %s\n",
                      std::strerror (error), exitCode == exitUpdated ? "succeeded" : ("ended with exit status " + juce::String (exitCode)).toRawUTF8());
        std::fflush (stderr);
        return exitCode == exitUpdated || exitCode == exitFailed ? exitOutputLost : exitCode;
    }

    return exitCode;
}
