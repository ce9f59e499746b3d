#include "ui/QuorvenhallLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
    using juce::Colour;

    struct Canvas
    {
        Canvas (int w, int h) : image (juce::Image::ARGB, w, h, true), g (image) {}

        juce::uint32 at (int x, int y) const { return image.getPixelAt (x, y).getARGB(); }

        juce::Image image;
        juce::Graphics g;
    };

    bool similar (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
            && std::abs (a.getBlue() - b.getBlue()) <= 2 && a.getAlpha() == b.getAlpha();
    }

    class LookAndFeelTest : public ::testing::Test
    {
    protected:
        QuorvenhallLookAndFeel laf;
    };
} // namespace

// Flat fills: pressed wins over mouse-over, which wins over toggled.
TEST_F (LookAndFeelTest, ButtonFillsByState)
{
    const struct
    {
        bool toggled, highlighted, down;
        juce::uint32 fill;
    } cases[] = {
        { false, false, false, 0xff333333 },
        { false, true, false, 0xff5a5a5a },
        { false, false, true, 0xff262626 },
        { false, true, true, 0xff262626 },
        { true, false, false, 0xff262626 },
        { true, true, false, 0xff5a5a5a },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button ("b");
        button.setLookAndFeel (&laf);
        button.setSize (150, 30);
        button.setToggleState (c.toggled, juce::dontSendNotification);

        Canvas canvas (150, 30);
        laf.drawButtonBackground (canvas.g, button, button.findColour (juce::TextButton::buttonColourId), c.highlighted, c.down);

        // Square corners: the very corner pixels are filled too.
        for (auto [x, y] : { std::pair { 0, 0 }, { 149, 29 }, { 75, 15 } })
            EXPECT_EQ (canvas.at (x, y), c.fill) << c.toggled << c.highlighted << c.down;

        button.setLookAndFeel (nullptr);
    }
}

// The caption of a 150 x 30 button stays inside x 9, y 4, 132 x 22; connected on the left, from x 5.
TEST_F (LookAndFeelTest, ButtonCaptionLayout)
{
    const struct
    {
        int flags;
        juce::Rectangle<int> area;
    } cases[] = {
        { 0, { 9, 4, 132, 22 } },
        { juce::Button::ConnectedOnLeft, { 5, 4, 136, 22 } },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button ("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
        button.setLookAndFeel (&laf);
        button.setSize (150, 30);
        button.setConnectedEdges (c.flags);

        Canvas canvas (150, 30);
        laf.drawButtonText (canvas.g, button, false, false);

        int inside = 0, outside = 0, minX = 150;

        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 150; ++x)
                if (juce::Colour (canvas.at (x, y)).getAlpha() > 0)
                {
                    (c.area.contains (x, y) ? inside : outside) += 1;
                    minX = std::min (minX, x);
                }

        EXPECT_GT (inside, 100);
        EXPECT_EQ (outside, 0);
        EXPECT_LE (minX, c.area.getX() + 4); // a long caption is squeezed to fill its width
        button.setLookAndFeel (nullptr);
    }

    // Too narrow for any text: nothing but the background would show.
    juce::TextButton narrow ("X");
    narrow.setLookAndFeel (&laf);
    narrow.setSize (2, 30);
    Canvas canvas (2, 30);
    laf.drawButtonText (canvas.g, narrow, false, false);
    EXPECT_EQ (canvas.at (0, 15), 0u);
    EXPECT_EQ (canvas.at (1, 15), 0u);
    narrow.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, ProgressBarAtHalf)
{
    double progress = 0.5;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&laf);

    Canvas canvas (475, 25);
    laf.drawProgressBarAt (canvas.g, bar, 475, 25, 0.5, {}, 0);

    EXPECT_EQ (canvas.at (0, 12), 0xff555555u); // frame
    EXPECT_EQ (canvas.at (10, 0), 0xff555555u);
    EXPECT_EQ (canvas.at (10, 24), 0xff555555u);
    EXPECT_EQ (canvas.at (1, 1), 0xff808080u);
    EXPECT_EQ (canvas.at (236, 23), 0xff808080u); // bar ends at x 237.5
    EXPECT_EQ (canvas.at (238, 12), 0xff555555u);
    EXPECT_EQ (canvas.at (474, 12), 0xff555555u);

    // Progress 0 draws the background only.
    Canvas empty (475, 25);
    laf.drawProgressBarAt (empty.g, bar, 475, 25, 0.0, {}, 0);
    EXPECT_EQ (empty.at (1, 12), 0xff555555u);

    bar.setLookAndFeel (nullptr);
}

// Unknown progress (-1, exactly 1.0, NaN): stripes with a period of twice the height, one pixel per 15 ms.
TEST_F (LookAndFeelTest, StripesMoveLeftOnePixelEvery15ms)
{
    double progress = -1.0;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&laf);

    auto draw = [&] (double value, juce::uint32 t) {
        Canvas c (475, 25);
        laf.drawProgressBarAt (c.g, bar, 475, 25, value, {}, t);
        return c.image;
    };

    for (auto value : { -1.0, 1.0, std::nan ("") })
    {
        const juce::uint32 t = 123450;
        const auto now = draw (value, t);
        const auto later = draw (value, t + 15);
        const auto period = draw (value, t + 750);

        int foreground = 0;

        for (int y = 0; y < 25; ++y)
        {
            for (int x = 0; x < 474; ++x)
            {
                // Equal up to the rounding of anti-aliased edges.
                ASSERT_TRUE (similar (now.getPixelAt (x, y), period.getPixelAt (x, y))) << value;
                ASSERT_TRUE (similar (later.getPixelAt (x, y), now.getPixelAt (x + 1, y))) << value << " at " << x << "," << y;
                foreground += now.getPixelAt (x, y).getARGB() == 0xff808080 ? 1 : 0;
            }
        }

        // Not a full bar: about half of the inner area is striped.
        EXPECT_GT (foreground, 475 * 23 / 4) << value;
        EXPECT_LT (foreground, 475 * 23 * 3 / 4) << value;
        EXPECT_EQ (now.getPixelAt (100, 0).getARGB(), 0xff555555u) << value;
    }

    // A bar of no height draws no stripes and divides by nothing.
    juce::Image none (juce::Image::ARGB, 10, 1, true);
    juce::Graphics g (none);
    laf.drawProgressBarAt (g, bar, 10, 0, -1.0, {}, 1000);

    bar.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, ToggleBoxAndTick)
{
    const struct
    {
        int height;
        int dy;
    } cases[] = { { 22, 0 }, { 30, 4 }, { 20, -1 } };

    for (const auto& c : cases)
    {
        for (auto on : { false, true })
        {
            juce::ToggleButton toggle;
            toggle.setLookAndFeel (&laf);
            toggle.setSize (100, c.height);
            toggle.setToggleState (on, juce::dontSendNotification);

            Canvas canvas (100, c.height);
            laf.drawToggleButton (canvas.g, toggle, false, false);

            const auto white = [&] (int x, int y) { return canvas.at (x, y + c.dy) == 0xffffffffu; };

            EXPECT_TRUE (white (3, 10)) << c.height << on; // left edge
            EXPECT_TRUE (white (10, 3)) << c.height << on; // top edge, left of the cut
            EXPECT_TRUE (white (5, 17)) << c.height << on; // bottom edge, left of the gap
            EXPECT_EQ (white (17, 5), ! on) << c.height;   // right edge, cut away when on
            EXPECT_EQ (white (10, 17), ! on) << c.height;  // the gap in the bottom edge
            EXPECT_EQ (white (10, 14), on) << c.height;    // the tick's lowest point

            toggle.setLookAndFeel (nullptr);
        }
    }
}

TEST_F (LookAndFeelTest, ColoursAndSizes)
{
    EXPECT_EQ (laf.getAlertWindowButtonHeight(), 22);

    const std::pair<int, juce::uint32> colours[] = {
        { juce::TextButton::buttonColourId, 0xff404040 },
        { juce::TextButton::textColourOffId, 0xffa0a0a0 },
        { juce::Label::backgroundWhenEditingColourId, 0xff262626 },
        { juce::Label::textWhenEditingColourId, 0xffe0e0e0 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff808080 },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::AlertWindow::outlineColourId, 0xff000000 },
        { juce::ProgressBar::backgroundColourId, 0xff555555 },
        { juce::ProgressBar::foregroundColourId, 0xff808080 },
    };

    for (const auto& [id, argb] : colours)
        EXPECT_EQ (laf.findColour (id).getARGB(), argb) << std::hex << id;
}
