// A JUCE window of the updater's size with nothing in it, built as the updater is: the yardstick
// for the updater window's memory (qhzel_update_bench).

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    class BareWindowApplication final : public juce::JUCEApplication
    {
    public:
        BareWindowApplication() = default;

        const juce::String getApplicationName() override { return "Bare window"; }
        const juce::String getApplicationVersion() override { return "1"; }

        void initialise (const juce::String&) override
        {
            window = std::make_unique<juce::DocumentWindow> ("Bare window", juce::Colours::darkgrey, juce::DocumentWindow::closeButton);
            window->setUsingNativeTitleBar (true);
            window->setContentOwned (new juce::Component(), false);
            window->setSize (600, 400);
            window->centreWithSize (600, 400);
            window->setVisible (true);
        }

        void shutdown() override { window.reset(); }

    private:
        std::unique_ptr<juce::DocumentWindow> window;
    };
} // namespace

START_JUCE_APPLICATION (BareWindowApplication)
