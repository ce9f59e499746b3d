#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Windows build only. JUCE 7 on Windows repaints on the display's vertical blank, which it
    waits for with IDXGIOutput::WaitForVBlank; Wine does not implement that call, so under Wine
    a window would never repaint after its first paint. When, and only when, the program runs
    under Wine, this drives every window's pending repaints from a 60 Hz timer instead.
    On real Windows start() does nothing. */
class WineRepaintDriver final : private juce::Timer,
                                private juce::DeletedAtShutdown
{
public:
    /** Call once on the message thread after JUCE is up. */
    static void start();

    static bool isRunningUnderWine();

private:
    WineRepaintDriver();
    ~WineRepaintDriver() override;

    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WineRepaintDriver)
};
