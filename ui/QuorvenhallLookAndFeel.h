#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The application's appearance: flat dark buttons with light captions, a grey progress bar
    with moving stripes while no value is known, white check boxes, and Lato for every font.
*/
class QuorvenhallLookAndFeel final : public juce::LookAndFeel_V3
{
public:
    QuorvenhallLookAndFeel();
    ~QuorvenhallLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics& g,
                         juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawToggleButton (juce::Graphics& g,
                           juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    int getAlertWindowButtonHeight() override;

    void drawProgressBar (juce::Graphics& g,
                          juce::ProgressBar& progressBar,
                          int width,
                          int height,
                          double progress,
                          const juce::String& textToShow) override;

    /** drawProgressBar with the millisecond counter given, so the stripes' phase can be chosen. */
    void drawProgressBarAt (juce::Graphics& g,
                            juce::ProgressBar& progressBar,
                            int width,
                            int height,
                            double progress,
                            const juce::String& textToShow,
                            juce::uint32 millisecondCounter);

private:
    juce::Typeface::Ptr latoTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvenhallLookAndFeel)
};
