#pragma once

#include "AttemptOutcome.h"
#include "AttemptPhase.h"

#include <juce_core/juce_core.h>

/**
    What a BootLoader needs from whoever runs it: somewhere to show status texts and progress,
    the phase, and the one report that ends an attempt. Every call arrives on the message thread.
*/
class BootLoaderOwner
{
public:
    virtual ~BootLoaderOwner() = default;

    /** Takes a status text for display. */
    virtual void showStatusText (const juce::String& text) = 0;

    /** The attempt moved on. Terminal phases are followed by attemptEnded in the same call. */
    virtual void phaseChanged (AttemptPhase) {}

    /** Records of the image whose program commands the device has answered, out of all. */
    virtual void progressChanged (int recordsWritten, int totalRecords) = 0;

    /** The attempt is over; nothing of it follows. The last call a BootLoader makes: it may
        destroy the calling BootLoader. */
    virtual void attemptEnded (const AttemptOutcome& outcome) = 0;
};
