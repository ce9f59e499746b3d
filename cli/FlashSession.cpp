#include "FlashSession.h"

#include "device/UdevRule.h"
#include "resources/ZelProduct.h"
#include "DeviceList.h"

FlashSession::FlashSession (ConsoleReporter& reporterToUse, const Settings& settingsToUse)
    : reporter (reporterToUse),
      settings (settingsToUse)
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
    // One attempt at a time: the old one has closed its device before the next searches.
    bootLoader.reset();
    noDeviceFailure = false;
    juce::String firstPath;
    listedAtStart = isListed (firstPath);
    attemptStartedAt = Clock::now();

    BootLoader::Options options;
    options.devicePath = settings.devicePath;
    options.frameTrace = settings.trace;

    if (settings.imageData != nullptr)
        bootLoader = std::make_unique<BootLoader> (*this, settings.vendorId, settings.productId, settings.imageData, settings.imageSize, options);
    else
        bootLoader = std::make_unique<BootLoader> (*this, settings.vendorId, settings.productId,
                                                   ZelProduct::firmwareImage(), ZelProduct::firmwareImageSize(), options);
}

bool FlashSession::isListed (juce::String& firstPath) const
{
    firstPath = settings.devicePath;

    // One listing per look: the line that listed the path asks for one attempt, and an attempt
    // that never opened a path it had just listed most likely has no access to it.
    if (settings.listedByCaller && settings.devicePath.isNotEmpty())
        return true;

    const DeviceList devices (settings.vendorId, settings.productId);

    if (settings.devicePath.isNotEmpty())
        return devices.findPath (settings.devicePath) != nullptr;

    if (devices.getEntries().isEmpty())
        return false;

    firstPath = devices.getEntries().getFirst().path;
    return true;
}

void FlashSession::stop()
{
    bootLoader.reset();
}

void FlashSession::deviceRemoved()
{
    if (state != State::running || bootLoader == nullptr)
        return;

    // The worker's own phase, not the last one handed over: a search goes on (what it finds is
    // a device that is there), and an attempt that has ended keeps its outcome, which is on its
    // way (a device restarting after the finish leaves just so).
    const auto phase = bootLoader->getPhase();

    if (phase == AttemptPhase::searching || isTerminal (phase))
        return;

    // The worker may stand between writing the finish frame and storing its success (a device
    // that restarts at once is gone by then): it is stopped first, and its own last phase counts.
    bootLoader->stopThread (-1);

    if (bootLoader->getPhase() == AttemptPhase::succeeded)
        endSucceeded();
    else
        endDisconnected();
}

void FlashSession::endSucceeded()
{
    recordsWritten = bootLoader->getRecordsWritten();
    totalRecords = bootLoader->getTotalRecords();
    stop();
    outcome = {};
    outcome.kind = AttemptOutcome::Kind::succeeded;
    outcome.recordsWritten = recordsWritten;
    outcome.totalRecords = totalRecords;
    state = State::succeeded;
}

void FlashSession::endDisconnected()
{
    // The worker's own count: the last one handed over may be a tick old. A device that is
    // gone answers nothing more, so the count stands.
    recordsWritten = bootLoader->getRecordsWritten();
    totalRecords = bootLoader->getTotalRecords();
    stop();
    outcome = {};
    outcome.kind = AttemptOutcome::Kind::commandUnanswered;
    outcome.deviceLost = true;
    outcome.recordsWritten = recordsWritten;
    outcome.totalRecords = totalRecords;
    state = State::unanswered;
}

void FlashSession::poll (bool giveUp)
{
    if (state != State::running)
        return;

    // The first branch handles an attempt that has ended by itself, the second cuts short one
    // still searching. After the first status text reachedDevice stays true, so giving up no
    // longer ends the attempt here and it runs to its own end.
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
    juce::String firstPath;
    const auto listedNow = isListed (firstPath);
    const auto noAccess = listedAtStart && listedNow;
    unopenablePath = noAccess ? firstPath : juce::String();

    if (! settings.keepTrying || giveUp)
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
#if JUCE_WINDOWS
    const auto connected = "a ZEL bootloader is connected (" + DeviceList::printable (path) + ") but could not be opened: ";
    return connected + "another\nprogram may be using it. Close it (the QH ZEL Updater window, say) and reconnect the ZEL.";
#else
    const auto packagedRule = " (it comes with the QH ZEL Updater\npackage) into /etc/udev/rules.d, reload udev with\n";
    const auto installed = UdevRule::findInstalled();
    const auto inTree = UdevRule::findInSourceTree();
    const auto fix = installed.isNotEmpty() ? "The udev rule " + installed + " is installed; reload udev with\n"
                   : inTree.isNotEmpty()    ? "Install the udev rule with\n    sudo cp " + inTree + " /etc/udev/rules.d/\nreload udev with\n"
                                            : "Install the udev rule " + juce::String (UdevRule::fileName) + packagedRule;
    const auto connected = "a ZEL bootloader is connected (" + DeviceList::printable (path) + ") but could not be opened: ";
    const auto reload = "    sudo udevadm control --reload && sudo udevadm trigger\nand reconnect the ZEL.";

    return connected + "this user has no access to its\nhidraw node. " + fix + reload;
#endif
}

void FlashSession::showStatusText (const juce::String& text)
{
    // Every status text comes from a worker that has the device open.
    reachedDevice = true;
    // Kept beyond the engine's life, because the failure reason is built from it after the stop.
    lastStatus = text;
    reporter.status (text);

    if (settings.trace != nullptr)
        settings.trace->status (text);

    if (settings.json != nullptr)
        settings.json->status (text);
}

void FlashSession::phaseChanged (AttemptPhase phase)
{
    if (settings.json != nullptr)
        settings.json->phase (phase);
}

void FlashSession::progressChanged (int written, int total)
{
    // Elapsed time counts from the current attempt, not from the session's start. The fraction for
    // 150 of 600 records is 0.25, and a total of 0 gives 0 instead of a division by zero.
    const auto elapsed = std::chrono::duration<double> (Clock::now() - attemptStartedAt).count();
    const auto fraction = total > 0 ? (double) written / (double) total : 0.0;
    recordsWritten = written;
    totalRecords = total;
    reporter.progress (fraction, written, total, elapsed);

    if (settings.json != nullptr)
        settings.json->progress (written, total);
}

void FlashSession::attemptEnded (const AttemptOutcome& endedWith)
{
    if (state != State::running)
        return;

    outcome = endedWith;

    // A new attempt is started from poll(), never from inside the engine's callback.
    switch (endedWith.kind)
    {
        case AttemptOutcome::Kind::succeeded: state = State::succeeded; break;
        case AttemptOutcome::Kind::noDevice: noDeviceFailure = true; break;
        case AttemptOutcome::Kind::wrongBootInformation: state = State::failed; break;
        case AttemptOutcome::Kind::invalidImage: state = State::failed; break;
        case AttemptOutcome::Kind::commandUnanswered: state = State::unanswered; break;
        case AttemptOutcome::Kind::busy: state = State::busy; break;
        case AttemptOutcome::Kind::noAccess: noDeviceFailure = true; break;
    }
}
