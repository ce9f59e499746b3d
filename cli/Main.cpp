// zel-flash: the updater's firmware update, run from a terminal.

#include "CommandLine.h"
#include "ConsolePlatform.h"
#include "ConsoleReporter.h"
#include "DeviceList.h"
#include "FlashSession.h"
#include "FrameTrace.h"
#include "JsonEvents.h"
#include "device/FrameCodec.h"
#include "firmware/HexImageReader.h"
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

    /** A firmware file given on the command line, mapped rather than read, so that even a
        large one costs no copy. */
    struct ImageFile
    {
        std::unique_ptr<juce::MemoryMappedFile> mapping;
        const void* data = nullptr;
        size_t size = 0;
        int records = 0;
    };

    /** Empty when the file passes the engine's whole-image check, else the line and the reason. */
    juce::String loadImage (const juce::String& path, ImageFile& image)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (! file.existsAsFile())
            return path + ": no such file";

        image.mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly);

        if (image.mapping->getData() == nullptr && file.getSize() > 0)
            return path + ": cannot be read";

        // An empty file maps to nothing; the reader then reports it empty.
        image.data = image.mapping->getData() != nullptr ? image.mapping->getData() : static_cast<const void*> ("");
        image.size = image.mapping->getSize();

        HexImageReader reader (image.data, image.size, FrameCodec::maxRecordLength);
        reader.load();

        if (! reader.isValid())
        {
            const auto& problem = reader.getProblem();
            return path + (problem.line > 0 ? ": line " + juce::String (problem.line) : juce::String()) + ": " + problem.reason;
        }

        image.records = reader.getRecordLineCount();
        return {};
    }

    int listDevices()
    {
        const DeviceList devices (deviceVendorId, deviceProductId);

        if (devices.getEntries().isEmpty())
        {
            std::puts ("No ZEL bootloader found (USB HID 04D8:F061).");
            return exitFailed;
        }

        std::fputs (devices.describe().toRawUTF8(), stdout);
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

    struct Result
    {
        juce::String outcome; // the JSON name
        int exitCode = exitFailed;
        double seconds = 0.0;
    };

    /** Everything one run shares between its devices. */
    struct Run
    {
        const CommandLine& commandLine;
        ConsoleReporter& reporter;
        FrameTrace* trace;
        JsonEvents* json;
        const ImageFile& image;
        Clock::time_point deadline;
        bool hasDeadline;
    };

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
        settings.imageData = run.image.data;
        settings.imageSize = run.image.size;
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
        }

        session.stop();
        reporter.finishLine();

        switch (session.getState())
        {
            case FlashSession::State::succeeded:
                if (run.json == nullptr)
                    std::puts ("Your Quorvenhall ZEL is up-to-date!");

                result = { "succeeded", exitUpdated };
                break;

            case FlashSession::State::unanswered:
                reporter.error ("There was no response from device");
                result = { "commandUnanswered", exitFailed };
                break;

            case FlashSession::State::failed:
                reporter.error ("update failed: " + describeFailure (session));
                result = { session.getOutcome().kind == AttemptOutcome::Kind::invalidImage ? "invalidImage" : "wrongBootInformation", exitFailed };
                break;

            case FlashSession::State::noAccess:
                reporter.error (session.hasShownAccessHint() ? juce::String ("gave up: the device could not be opened (see above)")
                                                             : FlashSession::describeNoAccess (session.getUnopenablePath()));
                result = { "noAccess", exitFailed };
                break;

            case FlashSession::State::noDevice:
                reporter.error ("no device found");
                result = { "noDevice", exitFailed };
                break;

            case FlashSession::State::running:
                reporter.error ("interrupted");
                result = { "interrupted", exitInterrupted };
                break;
        }

        result.seconds = std::chrono::duration<double> (Clock::now() - startedAt).count();

        if (run.trace != nullptr)
            run.trace->endDevice (result.outcome, result.seconds);

        if (run.json != nullptr)
            run.json->outcome (result.outcome, session.getRecordsWritten(), session.getTotalRecords(), result.seconds);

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
        {
            run.reporter.error ("interrupted");
            return exitInterrupted;
        }

        if (devices.isEmpty())
        {
            run.reporter.error ("no device found");
            return exitFailed;
        }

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

    int flash (const CommandLine& commandLine, const ImageFile& image)
    {
        ConsolePlatform::catchStopSignals();

        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        const auto startedAt = Clock::now();
        ConsoleReporter reporter (stdout, stderr, ConsolePlatform::isTerminal (stdout), commandLine.wantsJson());
        FrameTrace trace (commandLine.isVerbose() ? stderr : nullptr, startedAt);
        std::unique_ptr<JsonEvents> json;

        if (commandLine.getLogFile().isNotEmpty())
        {
            juce::String problem;

            if (! trace.openLog (commandLine.getLogFile(), problem))
            {
                reporter.error (problem);
                return exitFailed;
            }
        }

        if (commandLine.wantsJson())
            json = std::make_unique<JsonEvents> (stdout, startedAt);

        const Run run { commandLine,
                        reporter,
                        trace.isActive() ? &trace : nullptr,
                        json.get(),
                        image,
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
                {
                    reporter.error ("interrupted");
                    return exitInterrupted;
                }

                const auto now = Clock::now();

                if (commandLine.shouldWait() ? (run.hasDeadline && now >= run.deadline) : now >= searchEnd)
                {
                    reporter.error ("no device found with serial " + DeviceList::printable (commandLine.getSerial()).quoted());
                    return exitFailed;
                }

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
                reporter.error ("several ZEL bootloaders are connected; choose one with --device PATH or\n"
                                "--serial SERIAL, or update them all with --all:\n"
                                + devices.describe().trimEnd());
                return exitUsage;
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
    const CommandLine commandLine (ConsolePlatform::arguments (argc, argv));

    switch (commandLine.getMode())
    {
        case CommandLine::Mode::help:
            std::fputs (CommandLine::getUsage().toRawUTF8(), stdout);
            return exitUpdated;

        case CommandLine::Mode::version:
            std::puts (ZelProduct::version());
            return exitUpdated;

        case CommandLine::Mode::invalid:
            std::fprintf (stderr, "zel-flash: %s\n%s", commandLine.getError().toRawUTF8(), CommandLine::getUsage().toRawUTF8());
            return exitUsage;

        case CommandLine::Mode::list:
            return listDevices();

        case CommandLine::Mode::checkImage:
        case CommandLine::Mode::flash:
            break;
    }

    // The image is checked whole before any device is looked at.
    ImageFile image;

    if (commandLine.getImageFile().isNotEmpty())
    {
        const auto problem = loadImage (commandLine.getImageFile(), image);

        if (problem.isNotEmpty())
        {
            std::fprintf (stderr, "zel-flash: %s\n", problem.toRawUTF8());
            return exitFailed;
        }

        if (commandLine.getMode() == CommandLine::Mode::checkImage)
        {
            std::printf ("%s: a valid image of %d records\n", commandLine.getImageFile().toRawUTF8(), image.records);
            return exitUpdated;
        }
    }

    return flash (commandLine, image);
}
