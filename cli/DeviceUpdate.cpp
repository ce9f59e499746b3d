/*
 * Wires a FlashSession to the console and, where the run asks for them, to a JSON writer and a
 * trace, then translates the session's last state into one Result. The sinks are built before the
 * session, which holds raw pointers to them. start() stamps the clock and launches the attempt,
 * the caller polls while it runs, and finish() stops the engine, picks the outcome, exit code and
 * reason, and reports them.
 */
#include "DeviceUpdate.h"

#include "ImageFile.h"

DeviceUpdate::DeviceUpdate (const Run& run, ConsoleReporter& reporterToUse, const juce::String& path, const juce::String& shownPathToUse,
                            const juce::String& serialToUse, const juce::String& port, bool keepTrying, const juce::String& tagToUse,
                            bool listed)
    : reporter (reporterToUse),
      shownPath (shownPathToUse),
      serial (serialToUse),
      tag (tagToUse)
{
    if (run.json)
    {
        json = std::make_unique<JsonEvents> (stdout, run.startedAt);
        json->setDevice (shownPath, serial, port);
    }

    if (run.trace != nullptr)
    {
        trace = std::make_unique<DeviceTrace> (*run.trace, tag);
        trace->begin (shownPath, serial, port);
    }

    FlashSession::Settings settings;
    settings.vendorId = run.vendorId;
    settings.productId = run.productId;
    settings.keepTrying = keepTrying;
    settings.devicePath = path;
    settings.listedByCaller = listed;
    // Without an image file both stay empty, and the session then uses the embedded firmware with
    // its own size.
    settings.imageData = run.image != nullptr ? run.image->getData() : nullptr;
    settings.imageSize = run.image != nullptr ? run.image->getSize() : 0;
    // These are borrowed pointers, null when the run did not ask for that output, so both objects
    // must outlive the session.
    settings.trace = trace.get();
    settings.json = json.get();
    session = std::make_unique<FlashSession> (reporter, settings);
}

DeviceUpdate::~DeviceUpdate()
{
    // The engine goes first: its worker may still be calling the trace.
    session.reset();
}

void DeviceUpdate::start()
{
    startedAt = Clock::now();
    session->start();
}

const DeviceUpdate::Result& DeviceUpdate::finish()
{
    // A second call gets the stored result, so the outcome is not reported twice.
    if (finished)
        return result;

    finished = true;
    // stop() destroys the engine but does not set the state itself, so an attempt still under way
    // reads as running in the switch and becomes "interrupted", exit code 130.
    session->stop();
    reporter.finishLine();

    switch (session->getState())
    {
        case FlashSession::State::succeeded:
            result = { "succeeded", exitUpdated, 0.0, {} };
            break;

        case FlashSession::State::unanswered:
            // A removed device and a command without a reply share this state; deviceLost tells
            // them apart.
            if (const auto& outcome = session->getOutcome(); outcome.deviceLost)
                result = { "disconnected", exitFailed, 0.0, describeDisconnection (outcome) };
            else
                result = { "commandUnanswered", exitFailed, 0.0, "There was no response from device" };
            break;

        case FlashSession::State::failed:
            result = { session->getOutcome().kind == AttemptOutcome::Kind::invalidImage ? "invalidImage" : "wrongBootInformation",
                       exitFailed, 0.0, "update failed: " + describeFailure() };
            break;

        case FlashSession::State::noAccess:
            // If the long access hint was already printed while retrying, the reason points back
            // to it instead of repeating it.
            result = { "noAccess", exitFailed, 0.0,
                       session->hasShownAccessHint() ? juce::String ("gave up: the device could not be opened (see above)")
                                                     : FlashSession::describeNoAccess (session->getUnopenablePath()) };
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

    // Filled in after the switch because each case assigns a whole Result, which would reset the
    // counts to 0. A failed or interrupted update thus still tells how many records it wrote.
    result.seconds = std::chrono::duration<double> (Clock::now() - startedAt).count();
    result.records = session->getRecordsWritten();
    result.totalRecords = session->getTotalRecords();

    // Left out in JSON mode, where standard output carries one JSON object per line.
    if (result.exitCode == exitUpdated && json == nullptr)
    {
        if (tag.isEmpty())
            std::puts ("Your Quorvenhall ZEL is up-to-date!");
        else
            reporter.status ("Your Quorvenhall ZEL is up-to-date!");
    }

    // Success alone leaves the reason empty, so every other outcome is also told as an error.
    if (result.reason.isNotEmpty())
        reporter.error (result.reason);

    if (trace != nullptr)
        trace->end (result.outcome, result.seconds);

    if (json != nullptr)
        json->outcome (result.outcome, result.records, result.totalRecords, result.seconds, result.reason);

    return result;
}

juce::String DeviceUpdate::describeFailure() const
{
    const auto& outcome = session->getOutcome();

    // The two bytes are added in hex: 05 01 reads "is 05 01, not 06 01".
    if (outcome.kind == AttemptOutcome::Kind::wrongBootInformation)
        return session->getLastStatus() + " the device's boot information is " + juce::String::toHexString (outcome.bootInformation, 2)
             + ", not 06 01";

    return session->getLastStatus();
}

juce::String DeviceUpdate::describeDisconnection (const AttemptOutcome& outcome)
{
    // A total of 0 is taken as programming not begun. With 120 of 480 records the text says
    // "during programming, after 120 of 480 records".
    const auto when = outcome.totalRecords > 0 ? "during programming, after " + juce::String (outcome.recordsWritten) + " of "
                                                     + juce::String (outcome.totalRecords) + " records"
                                               : juce::String ("before programming began");

    return "the ZEL was disconnected " + when + ". Reconnect it in its bootloader (ON/STBY and GAIN "
                                                "pressed together) and run zel-flash again.";
}
