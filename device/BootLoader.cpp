#include "BootLoader.h"

#include "BinaryData.h"

#include <chrono>

namespace
{
    constexpr juce::uint64 postedFlag = juce::uint64 (1) << 63;

    juce::String describeSignedByte (juce::uint8 b)
    {
        return juce::String ((int) (juce::int8) b);
    }
} // namespace

BootLoader::BootLoader (BootLoaderOwner& ownerToUse, int vendorIdToUse, int productIdToUse)
    : BootLoader (ownerToUse,
                  vendorIdToUse,
                  productIdToUse,
                  BinaryData::QH_ZEL_fw_v11_23082022_hex,
                  (size_t) BinaryData::QH_ZEL_fw_v11_23082022_hexSize)
{
}

BootLoader::BootLoader (BootLoaderOwner& ownerToUse, int vendorIdToUse, int productIdToUse, const void* imageData, size_t imageSize)
    : juce::Thread ("Quorvenhall bootloader"),
      image (imageData, imageSize),
      port (std::make_unique<HidPort>()),
      owner (ownerToUse),
      vendorId (vendorIdToUse),
      productId (productIdToUse)
{
    startThread();
    startTimer (timerPeriodMs);
}

BootLoader::~BootLoader()
{
    stopTimer();

    // No timeout: JUCE kills a thread that outlasts it, and a worker killed inside an hidapi call
    // or a step would go on using the port and this object after they are freed. Every step is
    // short and the stop request wakes the worker's wait, so this returns promptly.
    stopThread (-1);
    delete status.exchange (nullptr);
}

//==============================================================================
void BootLoader::timerCallback()
{
    if (connectCountdown > 0)
    {
        if (connected)
        {
            connectCountdown = 0;
            setStatus ("Checking device...");
            postCommand (CheckDevice, 30, 200);
        }
        else if (--connectCountdown == 0)
        {
            owner.updateFailed();
        }
    }

    // Taking the pointer both copies the text and clears its flag, so no text set meanwhile is lost.
    if (std::unique_ptr<juce::String> text { status.exchange (nullptr) })
        owner.showStatusText (*text);

    const auto latestProgress = progress.load();

    if (latestProgress != progressShown && ! (std::isnan (latestProgress) && std::isnan (progressShown)))
    {
        progressShown = latestProgress;
        owner.setProgress (latestProgress);
    }

    if (failed.exchange (false))
        owner.updateFailed();

    if (programmingDone.exchange (false))
    {
        postCommand (Finish, 30, 200);
        finishSent = true;
        return;
    }

    if (finishSent)
    {
        finishSent = false;
        owner.updateSucceeded(); // may delete this object: nothing may follow
    }
}

//==============================================================================
void BootLoader::run()
{
    if (! port->open ((juce::uint16) vendorId, (juce::uint16) productId))
        return; // the timer's countdown reports the missing device

    setStatus ("Device connected");
    connected = true;

    while (! threadShouldExit())
    {
        receiveStep();
        // A command the handler has built goes out before one the timer posted may replace it.
        if (! (txState == Idle && retriesLeft > 0))
            takePostedCommand();

        transmitStep();
        wait (1);
    }

    port->close();
    connected = false;
}

void BootLoader::receiveStep()
{
    juce::uint8 buffer[256];
    const auto n = (juce::uint16) port->read (buffer);

    if (n != 0)
        codec.decodeBytes (buffer, n);

    if (codec.rxFrameValid && ! commandWritten)
    {
        // Nothing has been sent yet, so this cannot be an answer: a frame left from before.
        codec.rxFrameValid = false;
    }
    else if (codec.rxFrameValid)
    {
        // Any valid frame ends the transmissions of the current command.
        txState = Idle;
        retriesLeft = 0;
        codec.rxFrameValid = false;
        handleResponse();
    }
    else if (noResponse)
    {
        noResponse = false;

        if (lastCommand >= CheckDevice && lastCommand <= Verify)
            setStatus ("There was no response from device");
    }
}

void BootLoader::transmitStep()
{
    if (txState == Idle)
    {
        if (retriesLeft > 0)
        {
            port->write (codec.txBuffer, codec.txLength);
            commandWritten = true;
            --retriesLeft;
            txState = AwaitingResponse;
            nextSendTimeMs = currentTimeMs() + retryPeriodMs;
        }

        return;
    }

    if (retriesLeft == 0)
    {
        noResponse = true;
        txState = Idle;
        return;
    }

    const auto now = currentTimeMs();

    if (now > nextSendTimeMs)
    {
        nextSendTimeMs = now + retryPeriodMs;
        port->write (codec.txBuffer, codec.txLength);
        --retriesLeft;
    }
}

juce::int64 BootLoader::currentTimeMs() noexcept
{
    using namespace std::chrono;
    return (juce::int64) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
bool BootLoader::sendCommand (juce::uint8 code, juce::uint16 transmissions, juce::uint16 periodMs)
{
    lastCommand = code;
    codec.txLength = 0;
    codec.commandBody[0] = code;
    int bodyLength = 1;

    switch (code)
    {
        case CheckDevice:
        case Erase:
            break;

        case Program:
        {
            if (rewindImage && ! image.rewind())
            {
                setStatus ("Error in resetting the file pointer");
                return false;
            }

            if (image.isExhausted())
                return false;

            constexpr int room = FrameCodec::maxBodyLength - 1;
            const auto first = image.readNextRecord (codec.commandBody + 1, room);

            if (first == 0)
            {
                imageInvalid = true;
                setStatus ("Not a valid hex file.");
                return false;
            }

            const auto second = image.readNextRecord (codec.commandBody + 1 + first, room - first);

            // A blank line may be passed over; anything else that is no record means a damaged image.
            if (second == 0 && image.lastLineHadContent())
            {
                imageInvalid = true;
                setStatus ("Not a valid hex file.");
                return false;
            }

            bodyLength = 1 + first + second;
            break;
        }

        case Finish:
            transmissions = 1;
            periodMs = 10;
            break;

        default:
            return false;
    }

    codec.encodeFrame (bodyLength);

    retryCount = transmissions;
    retryPeriodMs = periodMs;
    retriesLeft = transmissions; // last: the frame is complete before it can go out
    return true;
}

void BootLoader::postCommand (juce::uint8 code, juce::uint16 transmissions, juce::uint16 periodMs)
{
    postedCommand = postedFlag | (juce::uint64) code | ((juce::uint64) transmissions << 8) | ((juce::uint64) periodMs << 24);
}

void BootLoader::takePostedCommand()
{
    const auto posted = postedCommand.exchange (0);

    if (posted != 0)
        sendCommand ((juce::uint8) (posted & 0xff), (juce::uint16) ((posted >> 8) & 0xffff), (juce::uint16) ((posted >> 24) & 0xffff));
}

void BootLoader::setStatus (const juce::String& text)
{
    delete status.exchange (new juce::String (text));
}

void BootLoader::handleResponse()
{
    const auto* body = codec.rxBuffer;
    const auto d1 = body[1];
    const auto d2 = body[2];

    // Once the whole image is written, a late answer must not erase or rewrite the device while
    // the attempt is being reported as done.
    if (programmingComplete && (body[0] == CheckDevice || body[0] == Erase || body[0] == Program))
        return;

    switch (body[0])
    {
        case CheckDevice:
            if (d1 == 6 && d2 == 1)
            {
                image.load();
                imageInvalid = false;
                setStatus ("Erasing...");
                sendCommand (Erase, 3, 5000);
            }
            else
            {
                failed = true;
            }
            break;

        case Erase:
            setStatus ("Programming...");
            sendCommand (Program, 3, 5000);
            break;

        case Program:
        {
            rewindImage = false;

            const auto lines = image.getLineCount();
            progress = lines > 0 ? (double) image.getRecordsRead() / (double) lines : 0.0;

            if (! sendCommand (Program, retryCount, retryPeriodMs))
            {
                // A bad line part-way through must not pass for a finished image, and neither may
                // a run that a repeated check or erase answer restarted: only a pass that handed
                // out every record since the last rewind completes the programming.
                if (imageInvalid)
                    failed = true;
                else if (image.getRecordsRead() == image.getRecordLineCount())
                    programmingDone = programmingComplete = true;
            }

            rewindImage = true;
            break;
        }

        case Verify:
            setStatus ("CRC: " + describeSignedByte (d1) + "." + describeSignedByte (d2));

            if (d1 == 0 && d2 == 0)
                setStatus ("Verification passed successfully");
            break;

        default:
            break;
    }
}
