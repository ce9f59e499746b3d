#pragma once

#include <juce_core/juce_core.h>

/**
    What a BootLoader needs from whoever runs it: somewhere to show status texts and progress,
    and the two reports that end an attempt. Every call arrives on the message thread.
*/
class BootLoaderOwner
{
public:
    virtual ~BootLoaderOwner() = default;

    /** Takes a status text for display and repaints. */
    virtual void showStatusText (const juce::String& text) = 0;

    /** The fraction of the image programmed so far. */
    virtual void setProgress (double newProgress) = 0;

    /** The device was programmed and told to finish. May destroy the calling BootLoader. */
    virtual void updateSucceeded() = 0;

    /** The attempt cannot go on. Must not destroy the calling BootLoader. */
    virtual void updateFailed() = 0;
};
