/*
 * Builds a fresh main screen in each test and checks the state its constructor leaves behind: the
 * geometry and stacking of its parts, the first step of the wizard, the look and feel set for the
 * whole process, and the painted pixels. No test clicks or changes step, so an expected value that
 * fails here points to construction or painting.
 */
#include "BinaryData.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

namespace
{
    // Compared as a whole string, so the spelling and the space before the first line break are
    // part of the expected value.
    const juce::String step1Text = "Welcome to the Quorvenhall ZEL firmware updater. \nPlease follow instrucions bellow:\n\n"
                                   "1. Turn on Quorvenhall ZEL.\n2. Connect Quorvenhall ZEL\nto the computer with the USB cable.\n"
                                   "3. Be sure that you have only one ZEL\nconnected to the computer.\n4. Click \"START\" button.\n";

    // Scale 1 makes one pixel of the snapshot one unit of the layout, so positions from the layout
    // can be used to pick pixels.
    juce::Image render (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }
} // namespace

TEST (MainScreen, LayoutAtConstruction)
{
    MainComponent main;

    EXPECT_EQ (main.getWidth(), 600);
    EXPECT_EQ (main.getHeight(), 400);

    EXPECT_EQ (main.getMainButton().getBounds(), juce::Rectangle<int> (225, 358, 150, 30));
    EXPECT_EQ (main.getChangelogButton().getBounds(), juce::Rectangle<int> (450, 358, 125, 30));
    // The bar lies inside the status box: x 60 to 535 within 50 to 550, y 280 to 305 within 150 to
    // 375.
    EXPECT_EQ (main.getProgressBar().getBounds(), juce::Rectangle<int> (60, 280, 475, 25));
    EXPECT_EQ (main.getTextArea(), juce::Rectangle<float> (50.0f, 150.0f, 500.0f, 225.0f));

    // Children from bottom to top; the status box's element for screen readers lies under the
    // controls, over the box it describes.
    ASSERT_EQ (main.getNumChildComponents(), 4);
    EXPECT_EQ (main.getChildComponent (0), &main.getStatusBox());
    EXPECT_EQ (main.getChildComponent (1), &main.getMainButton());
    EXPECT_EQ (main.getChildComponent (2), &main.getChangelogButton());
    EXPECT_EQ (main.getChildComponent (3), &main.getProgressBar());
    EXPECT_EQ (main.getStatusBox().getBounds(), juce::Rectangle<int> (50, 150, 500, 225));

    // The logo spans x 50 to 550 from y 20, keeping its proportions.
    const auto logo = main.getLogoPath().getBounds();
    EXPECT_NEAR (logo.getX(), 50.0f, 0.01f);
    EXPECT_NEAR (logo.getRight(), 550.0f, 0.01f);
    EXPECT_NEAR (logo.getY(), 20.0f, 0.01f);
}

TEST (MainScreen, EntersStepOne)
{
    MainComponent main;

    EXPECT_EQ (main.getStep(), 1);
    EXPECT_EQ (main.getStatusText(), step1Text);
    EXPECT_EQ (main.getMainButton().getButtonText(), "START");
    EXPECT_TRUE (main.getMainButton().isVisible());
    EXPECT_EQ (main.getChangelogButton().getButtonText(), "SHOW CHANGELOG");
    EXPECT_TRUE (main.getChangelogButton().isVisible());
    EXPECT_FALSE (main.getProgressBar().isVisible());
    EXPECT_EQ (main.getBootLoader(), nullptr);
    // The bar's value before an attempt; it is not seen, as the bar is hidden in step 1.
    EXPECT_EQ (main.getProgress(), 0.5);
}

TEST (MainScreen, InstallsLatoLookAndFeelForEverything)
{
    MainComponent main;

    auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_NE (dynamic_cast<QuorvenhallLookAndFeel*> (&laf), nullptr);

    const auto lato = laf.getTypefaceForFont (juce::Font ("Lato", 12.0f, juce::Font::plain));
    ASSERT_NE (lato, nullptr);
    EXPECT_EQ (lato->getName(), "Lato");

    // Compared by address: other family names and bold must give the very same typeface object,
    // not merely one that is also called Lato.
    for (const auto& name : { juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultMonospacedFontName(),
                              juce::Font::getDefaultSerifFontName(), juce::String ("Courier") })
        EXPECT_EQ (laf.getTypefaceForFont (juce::Font (name, 20.0f, juce::Font::bold)).get(), lato.get()) << name;
}

// The status box is black at 60 % over the picture; outside it the picture shows unchanged.
TEST (MainScreen, PaintsStatusBoxOverBackground)
{
    MainComponent main;
    const auto shot = render (main);

    // The 1200 x 800 picture is halved here to get the expected pixels; the tolerance of 6 below
    // leaves room for differences in resampling.
    auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize)
                          .rescaled (600, 400, juce::Graphics::highResamplingQuality);

    // A point in the box away from the text: 60 % black over the picture.
    const auto inBox = shot.getPixelAt (60, 360);
    const auto under = background.getPixelAt (60, 360);
    // Black at 60 % leaves 40 % of each channel: 200 becomes 80, and 74 to 86 passes.
    EXPECT_NEAR (inBox.getRed(), under.getRed() * 0.4, 6.0);
    EXPECT_NEAR (inBox.getGreen(), under.getGreen() * 0.4, 6.0);
    EXPECT_NEAR (inBox.getBlue(), under.getBlue() * 0.4, 6.0);

    // A corner far from logo, title, box and buttons: the picture itself.
    const auto corner = shot.getPixelAt (10, 390);
    // Row 390 is below the buttons, which end at 388, and column 10 is left of the box.
    EXPECT_NEAR (corner.getRed(), background.getPixelAt (10, 390).getRed(), 6.0);
}
