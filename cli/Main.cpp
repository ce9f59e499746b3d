// zel-flash: the updater's firmware update, run from a terminal.

#include "CommandLine.h"
#include "ConsolePlatform.h"
#include "ConsoleReporter.h"
#include "DeviceList.h"
#include "FlashSession.h"
#include "FrameTrace.h"
#include "ImageFile.h"
#include "JsonEvents.h"
#include "device/HidSession.h"
#include "resources/ZelProduct.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>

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

    juce::String describeFailure (const FlashSession& session)
    {
        const auto& outcome = session.getOutcome();

        if (outcome.kind == AttemptOutcome::Kind::wrongBootInformation)
            return session.getLastStatus() + " the device's boot information is "
                 + juce::String::toHexString (outcome.bootInformation, 2) + ", not 06 01";

        return session.getLastStatus();
    }

    juce::String describeDisconnection (const AttemptOutcome& outcome)
    {
        const auto when = outcome.totalRecords > 0 ? "during programming, after " + juce::String (outcome.recordsWritten) + " of "
                                                         + juce::String (outcome.totalRecords) + " records"
                                                   : juce::String ("before programming began");

        return "the ZEL was disconnected " + when + ". Reconnect it in its bootloader (ON/STBY and GAIN "
               "pressed together) and run zel-flash again.";
    }

    struct Result
    {
        juce::String outcome; // the JSON name
        int exitCode = exitFailed;
        double seconds = 0.0;
        juce::String reason; // the message on standard error, when it failed
    };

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

    Result updateOne (const Run& run, const juce::String& path, const juce::String& shownPath, const juce::String& serial, bool keepTrying)
    {
        if (run.trace != nullptr)
            run.trace->beginDevice (shownPath, serial);

        if (run.json != nullptr)
            run.json->setDevice (shownPath, serial);

        FlashSession::Settings settings;
        settings.vendorId = deviceVendorId;
        settings.productId = deviceProductId;
        settings.keepTrying = keepTrying;
        settings.devicePath = path;
        settings.imageData = run.image != nullptr ? run.image->getData() : nullptr;
        settings.imageSize = run.image != nullptr ? run.image->getSize() : 0;
        settings.trace = run.trace;
        settings.json = run.json;

        FlashSession session (run.reporter, settings);
        const auto startedAt = Clock::now();
        auto& reporter = run.reporter;
        Result result;

        session.start();

        // Sleeps until a message: the engine's ticks (which also bring a stop request or the
        // deadline to notice) and its outcome, which comes at once.
        while (session.getState() == FlashSession::State::running && ! ConsolePlatform::stopRequested())
        {
            juce::dispatchNextMessageOnSystemQueue (false);
            session.poll (run.hasDeadline && Clock::now() >= run.deadline);
            reportLogProblem (run);
        }

        session.stop();
        reporter.finishLine();

        switch (session.getState())
        {
            case FlashSession::State::succeeded:
                if (run.json == nullptr)
                    std::puts ("Your Quorvenhall ZEL is up-to-date!");

                result = { "succeeded", exitUpdated, 0.0, {} };
                break;

            case FlashSession::State::unanswered:
                if (const auto& outcome = session.getOutcome(); outcome.deviceLost)
                    result = { "disconnected", exitFailed, 0.0, describeDisconnection (outcome) };
                else
                    result = { "commandUnanswered", exitFailed, 0.0, "There was no response from device" };
                break;

            case FlashSession::State::failed:
                result = { session.getOutcome().kind == AttemptOutcome::Kind::invalidImage ? "invalidImage" : "wrongBootInformation", exitFailed,
                           0.0, "update failed: " + describeFailure (session) };
                break;

            case FlashSession::State::noAccess:
                result = { "noAccess", exitFailed, 0.0,
                           session.hasShownAccessHint() ? juce::String ("gave up: the device could not be opened (see above)")
                                                        : FlashSession::describeNoAccess (session.getUnopenablePath()) };
                break;

            case FlashSession::State::noDevice:
                result = { "noDevice", exitFailed, 0.0, "no device found" };
                break;

            case FlashSession::State::busy:
                result = { "busy", exitFailed, 0.0, "another updater is writing to this ZEL" };
                break;

            case FlashSession::State::running:
                result = { "interrupted", exitInterrupted, 0.0, "interrupted" };
                break;
        }

        if (result.reason.isNotEmpty())
            reporter.error (result.reason);

        result.seconds = std::chrono::duration<double> (Clock::now() - startedAt).count();

        if (run.trace != nullptr)
            run.trace->endDevice (result.outcome, result.seconds);

        reportLogProblem (run);

        if (run.json != nullptr)
            run.json->outcome (result.outcome, session.getRecordsWritten(), session.getTotalRecords(), result.seconds, result.reason);

        return result;
    }

    /** The listed bootloaders; with --wait, once at least one is listed or the limit is reached. */
    juce::Array<DeviceList::Entry> waitForDevices (const Run& run)
    {
        for (;;)
        {
            const DeviceList devices (deviceVendorId, deviceProductId);

            if (! devices.getEntries().isEmpty() || ! run.commandLine.shouldWait() || ConsolePlatform::stopRequested()
                || (run.hasDeadline && Clock::now() >= run.deadline))
                return devices.getEntries();

            juce::Thread::sleep (100);
        }
    }

    int updateAll (const Run& run)
    {
        const auto devices = waitForDevices (run);

        if (ConsolePlatform::stopRequested())
            return endEarly (run, "interrupted", "interrupted", exitInterrupted);

        if (devices.isEmpty())
            return endEarly (run, "noDevice", "no device found", exitFailed);

        juce::Array<Result> results;

        for (const auto& device : devices)
        {
            if (run.json == nullptr)
                std::printf ("Device %d of %d: %s, serial %s\n", results.size() + 1, devices.size(),
                             DeviceList::printable (device.path).toRawUTF8(), DeviceList::printable (device.serial).quoted().toRawUTF8());

            results.add (updateOne (run, device.path, device.path, device.serial, false));

            if (results.getLast().exitCode == exitInterrupted)
                break;
        }

        if (run.json == nullptr)
        {
            // One row per device; the widths follow the longest entry of each column.
            juce::StringArray paths { "device" }, serials { "serial" }, outcomes { "outcome" }, times { "time" };

            for (int i = 0; i < results.size(); ++i)
            {
                paths.add (DeviceList::printable (devices[i].path));
                serials.add (DeviceList::printable (devices[i].serial));
                outcomes.add (results[i].outcome);
                times.add (ConsoleReporter::formatElapsed (results[i].seconds));
            }

            const auto width = [] (const juce::StringArray& column)
            {
                int w = 0;

                for (const auto& s : column)
                    w = juce::jmax (w, s.length());

                return w + 2;
            };

            juce::String table ("\nSummary:\n");

            for (int row = 0; row < paths.size(); ++row)
                table << "  " << paths[row].paddedRight (' ', width (paths)) << serials[row].paddedRight (' ', width (serials))
                      << outcomes[row].paddedRight (' ', width (outcomes)) << times[row] << "\n";

            std::fputs (table.toRawUTF8(), stdout);
            std::fflush (stdout);
        }

        for (const auto& result : results)
            if (result.exitCode == exitInterrupted)
                return exitInterrupted;

        for (const auto& result : results)
            if (result.exitCode != exitUpdated)
                return exitFailed;

        return exitUpdated;
    }

    int flash (const CommandLine& commandLine, const ImageFile* image, JsonEvents* json, Clock::time_point startedAt)
    {
        ConsolePlatform::catchStopSignals();

        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ConsoleReporter reporter (stdout, stderr, ConsolePlatform::isTerminal (stdout), commandLine.wantsJson());

        // Without it the engine's timer never runs and the update would hang at its first step.
        if (! ConsolePlatform::messageLoopAvailable())
            return endEarly (json, startedAt, "noMessageLoop",
                             "cannot run the update: no window could be made for the message loop (on Windows, start it "
                             "in a desktop session; under Wine, with an X display)",
                             exitFailed);

        FrameTrace trace (commandLine.isVerbose() ? stderr : nullptr, startedAt);

        if (commandLine.getLogFile().isNotEmpty())
        {
            juce::String problem;

            if (! trace.openLog (commandLine.getLogFile(), problem))
                return endEarly (json, startedAt, "logUnwritable", problem, exitFailed);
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
        juce::String serial;

        if (commandLine.getSerial().isNotEmpty())
        {
            // Looked for as long as the engine would search for a device, or as --wait says.
            const auto searchEnd = startedAt + std::chrono::milliseconds (BootLoader::connectTicks * BootLoader::timerPeriodMs);

            for (;;)
            {
                const DeviceList devices (deviceVendorId, deviceProductId);

                if (const auto* entry = devices.findSerial (commandLine.getSerial()))
                {
                    path = shownPath = entry->path;
                    serial = entry->serial;
                    break;
                }

                if (ConsolePlatform::stopRequested())
                    return endEarly (run, "interrupted", "interrupted", exitInterrupted);

                const auto now = Clock::now();

                if (commandLine.shouldWait() ? (run.hasDeadline && now >= run.deadline) : now >= searchEnd)
                    return endEarly (run, "noDevice", "no device found with serial " + DeviceList::printable (commandLine.getSerial()).quoted(), exitFailed);

                juce::Thread::sleep (100);
            }
        }
        else
        {
            const DeviceList devices (deviceVendorId, deviceProductId);

            if (path.isNotEmpty())
            {
                if (const auto* entry = devices.findPath (path))
                    serial = entry->serial;
            }
            else if (devices.getEntries().size() >= 2)
            {
                // Picking one silently could update the wrong unit.
                return endEarly (run, "severalDevices",
                                 "several ZEL bootloaders are connected; choose one with --device PATH or\n"
                                 "--serial SERIAL, or update them all with --all:\n"
                                     + devices.describe().trimEnd(),
                                 exitUsage);
            }
            else if (devices.getEntries().size() == 1)
            {
                shownPath = devices.getEntries().getFirst().path;
                serial = devices.getEntries().getFirst().serial;
            }
        }

        return updateOne (run, path, shownPath, serial, commandLine.shouldWait()).exitCode;
    }
} // namespace

int main (int argc, char* argv[])
{
    HidSession::setLocaleForDeviceStrings();

    const auto startedAt = Clock::now();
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

    if (commandLine.getImageFile().isNotEmpty())
    {
        image = std::make_unique<ImageFile>();
        juce::String problem;

        if (! image->load (commandLine.getImageFile(), problem))
            return endEarly (json.get(), startedAt, "invalidImage", problem, exitFailed);

        if (commandLine.getMode() == CommandLine::Mode::checkImage)
        {
            std::printf ("%s: a valid image of %d records", commandLine.getImageFile().toRawUTF8(), image->getFileRecordCount());

            if (image->getSplitRecordCount() > 0)
                std::printf (", %d of them split to fit one command (%d records sent)", image->getSplitRecordCount(), image->getRecordCount());

            std::puts ("");
            return exitUpdated;
        }

        // Appending the trace to the image would spoil the file that is being written.
        const auto log = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.getLogFile());

        if (commandLine.getLogFile().isNotEmpty() && image->getFile() != juce::File() && ConsolePlatform::isSameFile (log, image->getFile()))
        {
            endEarly (json.get(), startedAt, "badUsage", "--log names the image file " + commandLine.getImageFile(), exitUsage);
            std::fputs (CommandLine::getUsage().toRawUTF8(), stderr);
            return exitUsage;
        }
    }

    return flash (commandLine, image.get(), json.get(), startedAt);
}
