// zel-flash: the updater's firmware update, run from a terminal.

#include "CommandLine.h"
#include "ConsoleReporter.h"
#include "DeviceList.h"
#include "FlashSession.h"
#include "resources/ZelProduct.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace
{
    constexpr int deviceVendorId = ZelProduct::vendorId;
    constexpr int deviceProductId = ZelProduct::productId;

    constexpr int exitUpdated = 0;
    constexpr int exitFailed = 1;
    constexpr int exitUsage = 2;
    constexpr int exitInterrupted = 130;

    volatile std::sig_atomic_t stopRequested = 0;

    void requestStop (int)
    {
        stopRequested = 1;
    }

    void catchStopSignals()
    {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset (&action.sa_mask);
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGTERM, &action, nullptr);

        // A reader that goes away (zel-flash | head) must not cut a firmware write short.
        std::signal (SIGPIPE, SIG_IGN);
    }

    int listDevices()
    {
        const DeviceList devices (deviceVendorId, deviceProductId);

        if (devices.getEntries().isEmpty())
            std::puts ("No ZEL bootloader found (USB HID 04D8:F061).");
        else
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

    int flash (const CommandLine& commandLine)
    {
        catchStopSignals();

        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ConsoleReporter reporter (stdout, stderr, isatty (STDOUT_FILENO) != 0);
        FlashSession session (reporter, deviceVendorId, deviceProductId, commandLine.shouldWait());

        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds (commandLine.getWaitSeconds());
        const auto hasDeadline = commandLine.shouldWait() && commandLine.getWaitSeconds() > 0;

        session.start();

        while (session.getState() == FlashSession::State::running)
        {
            if (stopRequested != 0)
            {
                session.stop();
                reporter.error ("interrupted");
                return exitInterrupted;
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            session.poll (hasDeadline && Clock::now() >= deadline);
        }

        session.stop();
        reporter.finishLine();

        switch (session.getState())
        {
            case FlashSession::State::succeeded:
                std::puts ("Your Quorvenhall ZEL is up-to-date!");
                return exitUpdated;

            case FlashSession::State::unanswered:
                reporter.error ("There was no response from device");
                return exitFailed;

            case FlashSession::State::failed:
                reporter.error ("update failed: " + describeFailure (session));
                return exitFailed;

            case FlashSession::State::noAccess:
                reporter.error (session.hasShownAccessHint() ? juce::String ("gave up: the device could not be opened (see above)")
                                                             : FlashSession::describeNoAccess (session.getUnopenablePath()));
                return exitFailed;

            case FlashSession::State::noDevice:
            case FlashSession::State::running:
                break;
        }

        reporter.error ("no device found");
        return exitFailed;
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const CommandLine commandLine (arguments);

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

        case CommandLine::Mode::flash:
            break;
    }

    return flash (commandLine);
}
