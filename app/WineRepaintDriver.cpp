#include "WineRepaintDriver.h"

bool WineRepaintDriver::isRunningUnderWine()
{
    // Every Wine exports this from its ntdll; Windows' ntdll never has it.
    juce::DynamicLibrary ntdll ("ntdll.dll");
    return ntdll.getFunction ("wine_get_version") != nullptr;
}

void WineRepaintDriver::start()
{
    static bool started = false;

    if (! started && isRunningUnderWine())
    {
        started = true;
        new WineRepaintDriver(); // owned by JUCE's DeletedAtShutdown list
    }
}

WineRepaintDriver::WineRepaintDriver()
{
    startTimerHz (60);
}

WineRepaintDriver::~WineRepaintDriver()
{
    stopTimer();
}

void WineRepaintDriver::timerCallback()
{
    // What the vertical-blank callback would do: hand queued repaints to Windows, then paint.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}
