#include "FlashSession.h"

#include "resources/ZelProduct.h"
#include "DeviceList.h"

FlashSession::FlashSession (ConsoleReporter& reporterToUse, int vendorIdToUse, int productIdToUse, bool shouldKeepTrying)
    : reporter (reporterToUse),
      vendorId (vendorIdToUse),
      productId (productIdToUse),
      keepTrying (shouldKeepTrying)
{
}

FlashSession::~FlashSession()
{
    stop();
}

void FlashSession::start()
{
    reporter.status ("Connecting...");
    startAttempt();
}

void FlashSession::startAttempt()
{
    // hidapi is shut down process-wide when a worker ends, so the old attempt goes first.
    bootLoader.reset();
    noDeviceFailure = false;
    listedAtStart = ! DeviceList (vendorId, productId).getEntries().isEmpty();
    attemptStartedAt = Clock::now();
    bootLoader = std::make_unique<BootLoader> (*this, vendorId, productId, ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize());
}

void FlashSession::stop()
{
    bootLoader.reset();
}

void FlashSession::poll (bool giveUp)
{
    if (state != State::running)
        return;

    if (noDeviceFailure)
        endUnansweredAttempt (giveUp);
    else if (giveUp && ! reachedDevice)
        endUnansweredAttempt (true);
}

void FlashSession::endUnansweredAttempt (bool giveUp)
{
    stop();
    noDeviceFailure = false;

    // Listed before and after an attempt that never opened it: most likely the hidraw node is
    // not accessible to this user. (A device plugged in meanwhile is listed only after.)
    const DeviceList devices (vendorId, productId);
    const auto noAccess = listedAtStart && ! devices.getEntries().isEmpty();
    unopenablePath = noAccess ? devices.getEntries().getFirst().path : juce::String();

    if (! keepTrying || giveUp)
    {
        state = noAccess ? State::noAccess : State::noDevice;
        return;
    }

    if (noAccess && ! accessHintShown)
    {
        accessHintShown = true;
        reporter.error (describeNoAccess (unopenablePath) + "\nStill trying.");
    }

    startAttempt();
}

juce::String FlashSession::describeNoAccess (const juce::String& path)
{
    return "a ZEL bootloader is connected (" + path + ") but could not be opened: this user has no access to its\n"
           "hidraw node. Install the udev rule from dist/linux (70-qh-zel-bootloader.rules) into\n"
           "/etc/udev/rules.d, reload udev with\n"
           "    sudo udevadm control --reload && sudo udevadm trigger\n"
           "and reconnect the ZEL.";
}

void FlashSession::showStatusText (const juce::String& text)
{
    // Every status text comes from a worker that has the device open.
    reachedDevice = true;
    lastStatus = text;
    reporter.status (text);
}

void FlashSession::progressChanged (int recordsWritten, int totalRecords)
{
    const auto elapsed = std::chrono::duration<double> (Clock::now() - attemptStartedAt).count();
    const auto fraction = totalRecords > 0 ? (double) recordsWritten / (double) totalRecords : 0.0;
    reporter.progress (fraction, recordsWritten, totalRecords, elapsed);
}

void FlashSession::attemptEnded (const AttemptOutcome& endedWith)
{
    if (state != State::running)
        return;

    outcome = endedWith;

    // A new attempt is started from poll(), never from inside the engine's callback.
    switch (endedWith.kind)
    {
        case AttemptOutcome::Kind::succeeded:            state = State::succeeded; break;
        case AttemptOutcome::Kind::noDevice:             noDeviceFailure = true; break;
        case AttemptOutcome::Kind::wrongBootInformation: state = State::failed; break;
        case AttemptOutcome::Kind::invalidImage:         state = State::failed; break;
        case AttemptOutcome::Kind::commandUnanswered:    state = State::unanswered; break;
    }
}
