#include "FlashSession.h"

#include "BinaryData.h"
#include "DeviceList.h"

namespace
{
    // Progress is records sent over all lines of the image, as the engine counts it.
    int countImageLines()
    {
        HexImageReader reader (BinaryData::QH_ZEL_fw_v11_23082022_hex, (size_t) BinaryData::QH_ZEL_fw_v11_23082022_hexSize);
        return reader.load() ? reader.getLineCount() : 0;
    }

    // After these texts the engine may sit idle without calling updateFailed (a bad first record
    // is reported only by its text).
    bool isDeadEnd (const juce::String& text)
    {
        return text == "There was no response from device"
            || text == "Error in resetting the file pointer"
            || text == "Not a valid hex file.";
    }
} // namespace

FlashSession::FlashSession (ConsoleReporter& reporterToUse, int vendorIdToUse, int productIdToUse, bool shouldKeepTrying)
    : reporter (reporterToUse),
      vendorId (vendorIdToUse),
      productId (productIdToUse),
      keepTrying (shouldKeepTrying),
      imageLines (countImageLines())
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
    unansweredFailure = false;
    listedAtStart = ! DeviceList (vendorId, productId).getEntries().isEmpty();
    attemptStartedAt = Clock::now();
    bootLoader = std::make_unique<BootLoader> (*this, vendorId, productId);
}

void FlashSession::stop()
{
    bootLoader.reset();
}

void FlashSession::poll (bool giveUp)
{
    if (state != State::running)
        return;

    if (unansweredFailure)
        endUnansweredAttempt (giveUp);
    else if (giveUp && ! reachedDevice)
        endUnansweredAttempt (true);
}

void FlashSession::endUnansweredAttempt (bool giveUp)
{
    stop();
    unansweredFailure = false;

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

    if (isDeadEnd (text))
        state = State::stalled;
}

void FlashSession::setProgress (double newProgress)
{
    const auto elapsed = std::chrono::duration<double> (Clock::now() - attemptStartedAt).count();
    const auto records = juce::roundToInt (juce::jlimit (0.0, 1.0, newProgress) * imageLines);
    reporter.progress (newProgress, records, imageLines, elapsed);
}

void FlashSession::updateSucceeded()
{
    if (state != State::running)
        return;

    bootLoader.reset(); // the caller: it touches nothing of itself after this call
    state = State::succeeded;
}

void FlashSession::updateFailed()
{
    if (state != State::running)
        return;

    // The BootLoader must outlive this call: anything that replaces it waits for poll().
    if (reachedDevice)
        state = State::failed;
    else
        unansweredFailure = true;
}
