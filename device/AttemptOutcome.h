#pragma once

#include <juce_core/juce_core.h>

/** How an update attempt ended, for front ends that decide by type rather than by text. */
struct AttemptOutcome
{
    enum class Kind
    {
        succeeded,            // the whole image was written and answered, and the finish written
        noDevice,             // no device could be opened within the search time
        wrongBootInformation, // the check-device answer did not carry 6 and 1
        commandUnanswered,    // command went unanswered after all its transmissions
        invalidImage,         // the image failed its check; the device was not erased
        busy,                 // another updater holds the device's lock; nothing was opened or written
        noAccess              // the device is listed but this user may not open it (on Windows:
                              // another program holds it); reported when the search ends
    };

    Kind kind = Kind::noDevice;
    juce::uint8 bootInformation[2] {}; // wrongBootInformation: the two bytes received
    juce::uint8 command = 0;           // commandUnanswered: the code of the command

    // commandUnanswered: reads and writes were failing at the end, as they do once the device is
    // unplugged; the device was lost after answering for this many records of the image.
    bool deviceLost = false;
    int recordsWritten = 0;
    int totalRecords = 0;

    bool succeeded() const noexcept { return kind == Kind::succeeded; }
};
