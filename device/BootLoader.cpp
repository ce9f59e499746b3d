#include "BootLoader.h"

#include "RealEngineTime.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace
{
    // What the device's address is after an erase, as a record.
    constexpr juce::uint8 addressAfterErase[] = { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xfa };

    // Records are checked when the image is read: an address record always has its two bytes.
    bool isAddressRecord (const juce::uint8* record) noexcept
    {
        return record[3] == 0x02 || record[3] == 0x04;
    }

    constexpr juce::uint64 packProgress (int written, int total) noexcept
    {
        return ((juce::uint64) (juce::uint32) written << 32) | (juce::uint32) total;
    }
} // namespace

BootLoader::BootLoader (BootLoaderOwner& ownerToUse, int vendorIdToUse, int productIdToUse, const void* imageData, size_t imageSize)
    : BootLoader (ownerToUse, vendorIdToUse, productIdToUse, imageData, imageSize, Options {})
{
}

BootLoader::BootLoader (BootLoaderOwner& ownerToUse,
                        int vendorIdToUse,
                        int productIdToUse,
                        const void* imageData,
                        size_t imageSize,
                        const Options& optionsToUse)
    : juce::Thread ("Quorvenhall bootloader"),
      image (imageData, imageSize, FrameCodec::maxRecordLength),
      owner (ownerToUse),
      vendorId (vendorIdToUse),
      productId (productIdToUse),
      options (optionsToUse),
      time (optionsToUse.time != nullptr ? *optionsToUse.time : RealEngineTime::getInstance()),
      searchEndsAtMs (time.nowMs() + connectTicks * timerPeriodMs)
{
    port = std::make_unique<HidPort> (time);
    startThread();
    startTimer (timerPeriodMs);
}

BootLoader::~BootLoader()
{
    stopTimer();

    // No timeout: JUCE kills a thread that outlasts it, and a worker killed inside an hidapi call
    // or a step would go on using the port and this object after they are freed. Every step is
    // short and a read waits at most maxReadWaitMs (a failed one on the real clock wakes at the
    // stop request), so this returns promptly.
    stopThread (-1);
    cancelPendingUpdate();

    for (auto* event = pendingEvents.exchange (nullptr); event != nullptr;)
        delete std::exchange (event, event->next);
}

//==============================================================================
void BootLoader::timerCallback()
{
    if (outcomeReported)
        return;

    if (searching)
    {
        auto current = phase.load (std::memory_order_acquire);

        if (current != AttemptPhase::searching)
        {
            searching = false; // the worker has the device and has sent the check
        }
        else if (currentTimeMs() >= searchEndsAtMs)
        {
            searching = false;

            // The worker may open the device at this very moment: one of the two wins.
            if (phase.compare_exchange_strong (current, AttemptPhase::failed, std::memory_order_acq_rel))
            {
                outcome = { openRefused.load() ? AttemptOutcome::Kind::noAccess : AttemptOutcome::Kind::noDevice, {}, 0 };
                pushEvent (new PendingEvent { {}, AttemptPhase::failed });
            }
        }
    }

    handOver();
}

void BootLoader::handleAsyncUpdate()
{
    // The worker ended the attempt: the owner hears of it now, not at the next tick.
    handOver();
}

void BootLoader::handOver()
{
    if (outcomeReported)
        return;

    // The phase first: a text or progress published before a terminal phase is then seen too.
    const auto current = phase.load (std::memory_order_acquire);

    showPendingEvents();

    const auto latestProgress = progress.load();

    if (latestProgress != progressShown)
    {
        progressShown = latestProgress;
        owner.progressChanged ((int) (latestProgress >> 32), (int) (latestProgress & 0xffffffff));
    }

    if (isTerminal (current))
    {
        outcomeReported = true;
        stopTimer();
        owner.attemptEnded (outcome); // may delete this object: nothing may follow
    }
}

void BootLoader::showPendingEvents()
{
    // Taken newest first, shown oldest first; one set meanwhile waits for the next hand-over.
    PendingEvent* oldestFirst = nullptr;

    for (auto* event = pendingEvents.exchange (nullptr); event != nullptr;)
    {
        auto* older = event->next;
        event->next = oldestFirst;
        oldestFirst = event;
        event = older;
    }

    while (oldestFirst != nullptr)
    {
        const std::unique_ptr<PendingEvent> event (std::exchange (oldestFirst, oldestFirst->next));

        if (event->text.isNotEmpty())
            owner.showStatusText (event->text);
        else
            owner.phaseChanged (event->phase);
    }
}

void BootLoader::startChecking()
{
    setStatus ("Checking device...");
    sendCommand (CheckDevice, 30, 200);
}

//==============================================================================
void BootLoader::run()
{
    if (! port->open ((juce::uint16) vendorId, (juce::uint16) productId, options.devicePath))
    {
        // Else the timer's countdown reports the missing device, or the one it may not open.
        if (port->wasBusy())
            endBusy();
        else
            openRefused = port->wasRefused();

        return;
    }

    if (takeConnection())
    {
        while (! threadShouldExit() && ! isTerminal (phase.load()))
        {
            receiveStep (receiveWaitMs());
            dropStaleReports();
            transmitStep();
        }
    }

    port->close();
}

bool BootLoader::takeConnection()
{
    // Too late when the timer has already reported the device missing: nothing may reach the
    // screen then, not even "Device connected".
    auto expected = AttemptPhase::searching;

    if (! phase.compare_exchange_strong (expected, AttemptPhase::checking, std::memory_order_acq_rel))
        return false;

    pushEvent (new PendingEvent { {}, AttemptPhase::checking });
    setStatus ("Device connected");
    startChecking();
    return true;
}

void BootLoader::endBusy()
{
    // Taken from the search first, as a connection is, so that the timer cannot end it too.
    auto expected = AttemptPhase::searching;

    if (phase.compare_exchange_strong (expected, AttemptPhase::checking, std::memory_order_acq_rel))
        endAttempt (AttemptPhase::failed, { AttemptOutcome::Kind::busy, {}, 0 });
}

void BootLoader::dropStaleReports()
{
    // A report already waiting when a command is about to go out cannot answer it: read first,
    // it is ignored, so that an answer that came twice does not pass for the next one. A few at
    // most, so that a device that sends without end cannot hold the command back.
    for (int i = 0; i < 4 && txState == TxState::Idle && retriesLeft > 0; ++i)
        if (! receiveStep (0))
            break;
}

bool BootLoader::receiveStep (int waitMs)
{
    if (isTerminal (phase.load()))
        return false;

    juce::uint8 buffer[256];
    // A failed read takes its wait too, so that a device gone does not spin the loop.
    const auto result = port->read (buffer, waitMs);
    const auto n = (juce::uint16) result;

    if (n != 0)
        codec.decodeBytes (buffer, n);

    if (! codec.rxFrameValid)
        return result > 0;

    codec.rxFrameValid = false;

    // An answer is a frame of the same code as the command in flight. Anything else (a stale or
    // repeated answer, an unsolicited one, an unknown code) changes nothing: trusting it could
    // restart the erase or take a record for written.
    const auto ignored = txState != TxState::AwaitingResponse || codec.rxBuffer[0] != lastCommand;

    if (options.frameTrace != nullptr)
        options.frameTrace->frameRead (codec.rxBuffer, codec.rxLength, ignored);

    if (ignored)
    {
        ++ignoredFrames;
        return true;
    }

    txState = TxState::Idle;
    retriesLeft = 0;
    handleResponse();
    return true;
}

int BootLoader::receiveWaitMs() const
{
    // A frame waiting to go out is written without delay.
    if (txState != TxState::AwaitingResponse)
        return retriesLeft > 0 ? 0 : maxReadWaitMs;

    // After the last transmission the answer is awaited one short pass, as ever.
    if (retriesLeft == 0)
        return 1;

    // Until the answer, or until the next transmission is due (strictly after nextSendTimeMs).
    return (int) juce::jlimit<juce::int64> (0, maxReadWaitMs, nextSendTimeMs + 1 - currentTimeMs());
}

void BootLoader::transmitStep()
{
    if (isTerminal (phase.load()))
        return;

    if (txState == TxState::Idle)
    {
        if (retriesLeft > 0)
        {
            const auto written = writeFrame();
            --retriesLeft;

            if (lastCommand == Finish)
            {
                // No answer is expected: success once the device has taken the frame.
                if (written)
                    endAttempt (AttemptPhase::succeeded, { AttemptOutcome::Kind::succeeded, {}, 0 });
                else
                    endUnanswered();

                return;
            }

            txState = TxState::AwaitingResponse;
            nextSendTimeMs = currentTimeMs() + retryPeriodMs;
        }

        return;
    }

    if (retriesLeft == 0)
    {
        endUnanswered();
        return;
    }

    const auto now = currentTimeMs();

    if (now > nextSendTimeMs)
    {
        nextSendTimeMs = now + retryPeriodMs;
        takeResendFrame();
        writeFrame();
        --retriesLeft;
    }
}

bool BootLoader::writeFrame()
{
    // The frame was checked against the report size when it was built.
    jassert (codec.txLength <= FrameCodec::maxFrameLength);
    const auto accepted = port->write (codec.txBuffer, codec.txLength) >= 0;

    if (options.frameTrace != nullptr)
        options.frameTrace->frameWritten (lastCommand, codec.txBuffer, codec.txLength, accepted);

    return accepted;
}

void BootLoader::endUnanswered()
{
    setStatus ("There was no response from device");
    AttemptOutcome unanswered { AttemptOutcome::Kind::commandUnanswered, {}, lastCommand };

    // The window says the same either way; a front end may tell the user the device went away.
    if (port->seemsGone())
    {
        unanswered.deviceLost = true;
        unanswered.recordsWritten = (int) (progress.load() >> 32);
        unanswered.totalRecords = image.getLineCount(); // 0 before the check answer loads the image
    }

    endAttempt (AttemptPhase::unanswered, unanswered);
}

void BootLoader::endAttempt (AttemptPhase terminalPhase, const AttemptOutcome& endedWith)
{
    jassert (isTerminal (terminalPhase));
    retriesLeft = 0;
    txState = TxState::Idle;
    outcome = endedWith;
    setPhase (terminalPhase);
    triggerAsyncUpdate();
}

juce::int64 BootLoader::currentTimeMs() const
{
    return time.nowMs();
}

//==============================================================================
bool BootLoader::sendCommand (juce::uint8 code, juce::uint16 transmissions, juce::uint16 periodMs)
{
    lastCommand = code;
    resendBodyLength = 0;
    codec.txLength = 0;
    codec.commandBody[0] = code;
    int bodyLength = 1;

    switch (code)
    {
        case CheckDevice:
        case Erase:
            break;

        case Program:
            if (! buildProgramBody (bodyLength))
                return false;
            break;

        case Finish:
            transmissions = 1;
            periodMs = 10;
            break;

        default:
            return false;
    }

    codec.encodeFrame (bodyLength);

    if (codec.txLength > FrameCodec::maxFrameLength)
    {
        setStatus ("Not a valid hex file.");
        return false;
    }

    retryCount = transmissions;
    retryPeriodMs = periodMs;
    retriesLeft = transmissions;
    txState = TxState::Idle;
    return true;
}

bool BootLoader::buildProgramBody (int& bodyLength)
{
    auto* body = codec.commandBody;

    if (rewindImage)
    {
        if (! image.rewind())
        {
            setStatus ("Error in resetting the file pointer");
            return false;
        }

        std::copy (std::begin (addressAfterErase), std::end (addressAfterErase), addressInEffect);
    }

    rewindImage = false;

    if (image.isExhausted())
        return false;

    constexpr int room = FrameCodec::maxBodyLength - 1;
    const auto first = image.readNextRecord (body + 1, room);

    if (first == 0)
    {
        setStatus ("Not a valid hex file.");
        return false;
    }

    bodyLength = 1 + first;

    if (! image.isExhausted())
    {
        const auto second = image.readNextRecord (body + bodyLength, room - first);

        if (second == 0)
        {
            setStatus ("Not a valid hex file.");
            return false;
        }

        // Two records only when both fit one report after escaping; else the second waits for
        // the next command.
        auto fits = FrameCodec::encodedLength (body, bodyLength + second) <= FrameCodec::maxFrameLength;

        if (fits && isAddressRecord (body + bodyLength) && ! isAddressRecord (body + 1))
        {
            // Sent again, it carries the address in effect before it; when that would not fit,
            // the address record waits for the next command instead.
            resendBody[0] = Program;
            std::copy (addressInEffect, addressInEffect + addressRecordLength, resendBody + 1);
            const auto length = 1 + addressRecordLength + bodyLength - 1 + second;

            fits = length <= (int) sizeof (resendBody);

            if (fits)
            {
                std::copy (body + 1, body + bodyLength + second, resendBody + 1 + addressRecordLength);
                fits = FrameCodec::encodedLength (resendBody, length) <= FrameCodec::maxFrameLength;
                resendBodyLength = fits ? length : 0;
            }
        }

        if (fits)
            bodyLength += second;
        else
            image.unreadLastRecord();
    }

    for (int pos = 1; pos < bodyLength; pos += body[pos] + 5)
        if (isAddressRecord (body + pos))
            std::copy (body + pos, body + pos + addressRecordLength, addressInEffect);

    return true;
}

void BootLoader::takeResendFrame()
{
    if (resendBodyLength == 0)
        return;

    std::copy (resendBody, resendBody + resendBodyLength, codec.commandBody);
    codec.encodeFrame (resendBodyLength);
    resendBodyLength = 0;
}

void BootLoader::setStatus (const juce::String& text)
{
    pushEvent (new PendingEvent { text });
}

void BootLoader::setPhase (AttemptPhase newPhase)
{
    // Listed before it is stored: a hand-over that sees the phase finds it in the list.
    pushEvent (new PendingEvent { {}, newPhase });
    phase.store (newPhase, std::memory_order_release);
}

void BootLoader::pushEvent (PendingEvent* event)
{
    event->next = pendingEvents.load();

    while (! pendingEvents.compare_exchange_weak (event->next, event))
    {
    }
}

void BootLoader::publishProgress()
{
    progress = packProgress (image.getRecordsRead(), image.getRecordCount());
}

void BootLoader::handleResponse()
{
    const auto* body = codec.rxBuffer;

    // The two bytes are read whatever the frame's length: without data they are the CRC.
    const juce::uint8 d1 = body[1];
    const juce::uint8 d2 = body[2];

    switch (body[0])
    {
        case CheckDevice:
            if (d1 != 6 || d2 != 1)
            {
                endAttempt (AttemptPhase::failed, { AttemptOutcome::Kind::wrongBootInformation, { d1, d2 }, 0 });
                break;
            }

            // The whole image is checked before anything is erased.
            image.load();

            if (! image.isValid())
            {
                setStatus ("Not a valid hex file.");
                endAttempt (AttemptPhase::failed, { AttemptOutcome::Kind::invalidImage, {}, 0 });
                break;
            }

            setStatus ("Erasing...");
            setPhase (AttemptPhase::erasing);
            sendCommand (Erase, 3, 5000);
            break;

        case Erase:
            setStatus ("Programming...");
            setPhase (AttemptPhase::programming);
            rewindImage = true;

            if (! sendCommand (Program, 3, 5000))
                endAttempt (AttemptPhase::failed, { AttemptOutcome::Kind::invalidImage, {}, 0 });
            break;

        case Program:
            publishProgress();

            if (image.isExhausted())
            {
                // The finish goes out in this same pass; no answer is awaited for it.
                setPhase (AttemptPhase::finishing);
                sendCommand (Finish, 30, 200);
            }
            else if (! sendCommand (Program, retryCount, retryPeriodMs))
                endAttempt (AttemptPhase::failed, { AttemptOutcome::Kind::invalidImage, {}, 0 });
            break;

        default:
            // Only the codes of sent commands reach here; Verify and Finish are never awaited.
            jassertfalse;
            break;
    }
}
