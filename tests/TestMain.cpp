#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Never called: it only marks this process as an application, as START_JUCE_APPLICATION does
    // in the updater. JUCE then sets up Xlib as in the apps: XInitThreads, and an error handler
    // that ignores an error instead of ending the process (as Xlib's own does when another
    // client's window vanishes between two requests about it).
    juce::JUCEApplicationBase* noApplication() { return nullptr; }
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::JUCEApplicationBase::createInstance = &noApplication;

    // Timers, components and graphics need JUCE's message thread: this one.
    juce::ScopedJuceInitialiser_GUI juce;

    // The window system, and with it the error handler, from the start to the end.
    juce::Desktop::getInstance().getDisplays();
    return RUN_ALL_TESTS();
}
