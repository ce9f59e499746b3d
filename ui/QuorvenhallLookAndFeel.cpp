/*
 * Turns two greys and one embedded typeface into the look of the application's controls. The
 * constructor creates the typeface and fills the colour table; the drawing methods then look
 * colours up with findColour, or receive one as an argument in drawButtonBackground, so a colour
 * set on a single control still wins. They keep nothing between calls: hover, press and toggle
 * states come from the caller or the control, and the progress stripes take their phase from a
 * clock value that drawProgressBar passes in.
 */
#include "QuorvenhallLookAndFeel.h"

#include "resources/EmbeddedFont.h"

namespace
{
    // Lighter and darker shades are scaled from these two: withMultipliedBrightness (1.4f) takes
    // lightGrey's 0xa0 (160) to 224, or 0xe0.
    const juce::Colour darkGrey { 0xff404040 };
    const juce::Colour lightGrey { 0xffa0a0a0 };
} // namespace

QuorvenhallLookAndFeel::QuorvenhallLookAndFeel()
{
    using namespace juce;

    latoTypeface = Typeface::createSystemTypefaceFor (LatoRegular_ttf, (size_t) LatoRegular_ttfSize);

    // On and off share one colour because drawButtonBackground shows the toggle state by scaling
    // the brightness instead.
    setColour (TextButton::buttonColourId, darkGrey);
    setColour (TextButton::buttonOnColourId, darkGrey);
    setColour (TextButton::textColourOffId, lightGrey);
    setColour (TextButton::textColourOnId, lightGrey);
    // Zero alpha leaves the label's background and outline undrawn, so whatever lies behind shows
    // through.
    setColour (Label::backgroundColourId, Colour (0x00000000));
    setColour (Label::textColourId, lightGrey);
    setColour (Label::outlineColourId, Colour (0x00000000));
    setColour (Label::backgroundWhenEditingColourId, darkGrey.withMultipliedBrightness (0.6f));
    setColour (Label::textWhenEditingColourId, lightGrey.withMultipliedBrightness (1.4f));
    setColour (Label::outlineWhenEditingColourId, Colour (0x00000000));
    setColour (TextEditor::highlightColourId, darkGrey);
    setColour (TextEditor::highlightedTextColourId, lightGrey.withMultipliedBrightness (1.4f));
    setColour (CaretComponent::caretColourId, lightGrey.withMultipliedBrightness (1.4f));
    setColour (PopupMenu::backgroundColourId, lightGrey);
    setColour (PopupMenu::textColourId, darkGrey);
    setColour (PopupMenu::highlightedBackgroundColourId, lightGrey.withMultipliedBrightness (0.8f));
    setColour (PopupMenu::highlightedTextColourId, darkGrey.withBrightness (1.4f));
    setColour (AlertWindow::backgroundColourId, darkGrey);
    setColour (AlertWindow::outlineColourId, Colours::black);
    setColour (AlertWindow::textColourId, lightGrey);
    setColour (ToggleButton::textColourId, Colours::white);
    setColour (ToggleButton::tickColourId, Colours::white);
    setColour (ProgressBar::backgroundColourId, Colours::darkgrey);
    setColour (ProgressBar::foregroundColourId, Colours::grey);

    setDefaultSansSerifTypefaceName ("Lato");
}

QuorvenhallLookAndFeel::~QuorvenhallLookAndFeel()
{
    // Releases only this object's reference; the typeface is reference counted, so a font still
    // holding it keeps it alive.
    latoTypeface = nullptr;
}

// The font's name and style are ignored: a request for another family or for bold gets the same
// face.
juce::Typeface::Ptr QuorvenhallLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    return latoTypeface;
}

void QuorvenhallLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                                   juce::Button& button,
                                                   const juce::Colour& backgroundColour,
                                                   bool shouldDrawButtonAsHighlighted,
                                                   bool shouldDrawButtonAsDown)
{
    // Pressed wins over mouse-over, which wins over toggled.
    auto fill = backgroundColour.withMultipliedBrightness (0.8f);

    // Each later test overwrites the fill, which is what sets the priority. From darkGrey's 64,
    // the brightness is about 51 at rest, 38 when toggled or pressed and 90 under the mouse.
    if (button.getToggleState())
        fill = backgroundColour.withMultipliedBrightness (0.6f);

    if (shouldDrawButtonAsHighlighted)
        fill = backgroundColour.withMultipliedBrightness (1.4f);

    if (shouldDrawButtonAsDown)
        fill = backgroundColour.withMultipliedBrightness (0.6f);

    g.setColour (fill);
    g.fillAll();
}

void QuorvenhallLookAndFeel::drawButtonText (juce::Graphics& g,
                                             juce::TextButton& button,
                                             bool shouldDrawButtonAsHighlighted,
                                             bool shouldDrawButtonAsDown)
{
    using namespace juce;

    const auto w = button.getWidth();
    const auto h = button.getHeight();

    g.setFont ((float) h * 0.8f);

    // Here the last match is the toggle state, then mouse-over, then pressed, unlike the
    // background's order. All three brighten by 1.4, so the order shows only on a button whose on
    // and off text colours differ.
    auto colour = button.findColour (TextButton::textColourOffId);

    if (shouldDrawButtonAsDown)
        colour = button.findColour (TextButton::textColourOnId).withMultipliedBrightness (1.4f);

    if (shouldDrawButtonAsHighlighted)
        colour = button.findColour (TextButton::textColourOffId).withMultipliedBrightness (1.4f);

    if (button.getToggleState())
        colour = button.findColour (TextButton::textColourOnId).withMultipliedBrightness (1.4f);

    g.setColour (colour);

    // For a 200 by 40 button, yIndent is 4, fontHeight 32 and cornerSize 20. A free side is
    // indented by 2 + 20 / 2 = 12 and a connected side by 2 + 20 / 4 = 7, so with both sides free
    // the caption gets 176 by 32 pixels.
    const auto yIndent = jmin (4, roundToInt ((float) h * 0.3f));
    const auto fontHeight = roundToInt ((float) h * 0.8f);
    const auto cornerSize = jmin (w, h) / 2;
    const auto leftIndent = jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = w - leftIndent - rightIndent;

    // A very narrow button leaves no room: at 4 by 40 both indents are 3 and the width is -2, so
    // no caption is drawn.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, h - yIndent * 2, Justification::centred, 2);
}

void QuorvenhallLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    using namespace juce;

    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto isOn = button.getToggleState();

    // Drawn on a 22-pixel grid, centred vertically in the button.
    const auto dy = (float) (h - 22) * 0.5f;

    Path box;

    if (isOn)
    {
        // The corner is cut away for the tick's long arm, and the bottom edge has a gap.
        box.startNewSubPath (13.0f, 3.0f);
        box.lineTo (3.0f, 3.0f);
        box.lineTo (3.0f, 17.0f);
        box.lineTo (9.0f, 17.0f);
        box.startNewSubPath (12.0f, 17.0f);
        box.lineTo (17.0f, 17.0f);
        box.lineTo (17.0f, 7.0f);
    }
    else
    {
        box.startNewSubPath (3.0f, 3.0f);
        box.lineTo (3.0f, 17.0f);
        box.lineTo (17.0f, 17.0f);
        box.lineTo (17.0f, 3.0f);
        box.closeSubPath();
    }

    g.setColour (button.findColour (ToggleButton::tickColourId));
    // The path stays in grid units and only the translation centres it: a 30-pixel-high button
    // moves it down by 4.
    g.strokePath (box, PathStrokeType (2.0f, PathStrokeType::mitered, PathStrokeType::butt), AffineTransform::translation (0.0f, dy));

    if (isOn)
    {
        Path tick;
        tick.startNewSubPath (1.5f, 3.0f);
        tick.lineTo (3.0f, 6.0f);
        tick.lineTo (6.0f, 0.0f);

        // The transform is applied to the points before stroking, so the line stays 2.5 thick. The
        // tick's lowest point (3, 6) lands near (10.3, 14.7), above the gap in the bottom edge,
        // and its end (6, 0) near (17.7, 0), past the open corner.
        g.strokePath (tick,
                      PathStrokeType (2.5f, PathStrokeType::mitered, PathStrokeType::butt),
                      AffineTransform::scale (2.4444444f).translated (3.0f, dy));
    }

    g.setColour (button.findColour (ToggleButton::textColourId));
    g.setFont (20.0f);
    // Text starts at 27, clear of the box and tick, and stops 2 pixels short of the right edge.
    g.drawFittedText (button.getButtonText(), 27, 0, w - 29, h, Justification::centredLeft, 10);
}

int QuorvenhallLookAndFeel::getAlertWindowButtonHeight()
{
    return 22;
}

void QuorvenhallLookAndFeel::drawProgressBar (juce::Graphics& g,
                                              juce::ProgressBar& progressBar,
                                              int width,
                                              int height,
                                              double progress,
                                              const juce::String& textToShow)
{
    drawProgressBarAt (g, progressBar, width, height, progress, textToShow, juce::Time::getMillisecondCounter());
}

void QuorvenhallLookAndFeel::drawProgressBarAt (juce::Graphics& g,
                                                juce::ProgressBar& progressBar,
                                                int width,
                                                int height,
                                                double progress,
                                                const juce::String& textToShow,
                                                juce::uint32 millisecondCounter)
{
    using namespace juce;

    const auto background = progressBar.findColour (ProgressBar::backgroundColourId);
    const auto foreground = progressBar.findColour (ProgressBar::foregroundColourId);

    g.fillAll (background);
    g.setColour (foreground);

    // Exactly 1.0 counts as unknown, as do negative values, so a caller passing 1.0 gets stripes
    // and not a full bar.
    if (progress >= 0.0 && progress < 1.0)
    {
        // A one-pixel margin stays on every side: at width 102, progress 0.5 fills 50 pixels
        // starting from x = 1.
        const auto barWidth = jlimit (0.0, (double) (width - 2), progress * (double) (width - 2));
        g.fillRect (1.0f, 1.0f, (float) barWidth, (float) (height - 2));
    }
    else
    {
        // Unknown progress: stripes that drift left one pixel every 15 ms.
        const auto stripeWidth = height * 2;

        // With a zero height the modulo would divide by zero and the loop below would never
        // advance.
        if (stripeWidth > 0)
        {
            // At height 20 the pattern repeats every 40 pixels, so the position returns to 0 every
            // 600 ms and the motion has no visible jump.
            const auto position = (int) ((millisecondCounter / 15) % (uint32) stripeWidth);
            const auto halfStripe = (float) stripeWidth * 0.5f;
            const auto bottom = (float) height - 1.0f;

            Path stripes;

            // Stripes lean left towards the bottom by half a period, so one whose top starts
            // beyond the right edge can still show its foot inside; the loop therefore runs past
            // the width.
            for (auto x = (float) -position; x < (float) (width + stripeWidth); x += (float) stripeWidth)
                stripes.addQuadrilateral (x, 1.0f, x + halfStripe, 1.0f, x, bottom, x - halfStripe, bottom);

            g.fillPath (stripes);
        }
    }

    if (textToShow.isNotEmpty())
    {
        // Picks a colour that stands out against both, since the text may lie across filled and
        // unfilled parts.
        g.setColour (Colour::contrasting (background, foreground));
        g.setFont ((float) height * 0.7f);
        g.drawText (textToShow, Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), Justification::centred, false);
    }
}
