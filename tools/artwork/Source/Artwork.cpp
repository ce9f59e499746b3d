/*
 * Draws the updater's background, icon and logo in code and turns the results into PNG bytes or
 * C++ source text. renderBackground works pixel by pixel and blends in a separate motif layer,
 * while the icon and the preview are drawn with Graphics. The logo is built as one Path, which
 * serialisePath turns into bytes and createLogoSource into an array definition matching the text
 * of createLogoHeader. Fonts::load has to succeed before createLogoPath or renderPreview is
 * called, since both draw with its typefaces. renderPreview combines a finished background and
 * logo with sample text, so it comes last.
 */
#include "Artwork.h"

namespace artwork
{

using namespace juce;

namespace
{

const Colour accent (0xff49b8f0);

// Eases from 0 at edge0 to 1 at edge1 and stays flat outside them. With edges 0.55 and 1.2, x =
// 0.875 gives t = 0.5 and a result of 0.5. The edges must differ, because their difference is the
// divisor.
float smoothStep (float edge0, float edge1, float x)
{
    const auto t = jlimit (0.0f, 1.0f, (x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// The normal points to the right-hand side of travel as seen on screen, where y grows downwards: a
// step to the right gives (0, 1), a step down gives (-1, 0). The two points must not coincide, or
// the division is by a zero length.
Point<float> unitNormal (Point<float> from, Point<float> to)
{
    auto d = to - from;
    d /= d.getDistanceFromOrigin();
    return { -d.y, d.x };
}

// Mitred sideways offset, so traces of one bus stay evenly spaced through their bends.
std::vector<Point<float>> offsetPolyline (const std::vector<Point<float>>& points, float distance)
{
    // The route needs at least two points, since the first normal already reads points[1].
    std::vector<Point<float>> result;

    for (size_t i = 0; i < points.size(); ++i)
    {
        Point<float> n;

        if (i == 0)
            n = unitNormal (points[0], points[1]);
        else if (i == points.size() - 1)
            n = unitNormal (points[i - 1], points[i]);
        else
        {
            const auto n1 = unitNormal (points[i - 1], points[i]);
            auto mid = n1 + unitNormal (points[i], points[i + 1]);
            mid /= mid.getDistanceFromOrigin();
            // Lengthens the averaged normal so that its part along n1 is exactly 1, which keeps
            // both neighbouring segments at the full distance. A 45 degree bend gives a length of
            // about 1.08, a right angle about 1.41. A route that turns straight back has no mitre,
            // as its two normals cancel out.
            n = mid / (mid.x * n1.x + mid.y * n1.y);
        }

        result.push_back (points[i] + n * distance);
    }

    return result;
}

struct Bus
{
    // Path of the first trace; the others lie beside it, on the right-hand side of travel. The
    // last point is where the pads go.
    std::vector<Point<float>> route;
    int traces;
};

void drawBus (Graphics& g, const Bus& bus, const AffineTransform& transform)
{
    constexpr float spacing = 16.0f, padRadius = 6.5f, lineWidth = 3.0f;

    for (int i = 0; i < bus.traces; ++i)
    {
        auto points = offsetPolyline (bus.route, spacing * (float) i);

        // Transformed before the pad is worked out, so that dir below is the direction of the
        // trace as it is finally drawn.
        for (auto& p : points)
            p = p.transformedBy (transform);

        // Alternate pad positions so neighbouring pads don't touch.
        const auto last = points.size() - 1;
        auto dir = points[last] - points[last - 1];
        dir /= dir.getDistanceFromOrigin();
        // Odd traces have their pad pulled back by 24 pixels. A pad measures 13 pixels plus its 3
        // pixel outline, 16 in all, which is the whole spacing between two traces. The last
        // segment has to be longer than 24 + 6.5 pixels, or the shortened trace would double back.
        const auto pad = points[last] - dir * (float) (i % 2) * 24.0f;
        // The trace stops at the ring's outline, which leaves the middle of the pad open.
        points[last] = pad - dir * padRadius;

        Path trace;
        trace.startNewSubPath (points[0]);

        for (size_t j = 1; j < points.size(); ++j)
            trace.lineTo (points[j]);

        g.strokePath (trace, PathStrokeType (lineWidth, PathStrokeType::mitered, PathStrokeType::butt));
        g.drawEllipse (Rectangle<float> (padRadius * 2.0f, padRadius * 2.0f).withCentre (pad), lineWidth);
    }
}

// Faint grid and circuit traces, drawn at full strength and faded by a mask afterwards.
Image renderMotifs (int width, int height)
{
    Image layer (Image::ARGB, width, height, true, SoftwareImageType());

    {
        // Lives in its own scope, so that drawing has ended before the layer is returned.
        Graphics g (layer);

        // Every fourth line, 160 pixels apart, is the stronger one. The lines are two pixels wide
        // and start on even positions, so at half size each falls on one whole pixel.
        for (int x = 0, i = 0; x < width; x += 40, ++i)
        {
            g.setColour (Colours::white.withAlpha (i % 4 == 0 ? 0.07f : 0.04f));
            g.fillRect (x, 0, 2, height);
        }

        for (int y = 0, i = 0; y < height; y += 40, ++i)
        {
            g.setColour (Colours::white.withAlpha (i % 4 == 0 ? 0.07f : 0.04f));
            g.fillRect (0, y, width, 2);
        }

        // Fixed pixel positions that do not follow width and height; only the turned copies do.
        // Routes start outside the edge at -10, so that no line end shows there.
        const std::vector<Bus> buses {
            { { { 84.0f, -10.0f }, { 84.0f, 130.0f }, { 60.0f, 154.0f }, { 60.0f, 290.0f } }, 3 },
            { { { -10.0f, 404.0f }, { 40.0f, 404.0f }, { 72.0f, 436.0f }, { 72.0f, 560.0f } }, 4 },
            { { { 30.0f, 810.0f }, { 30.0f, 700.0f }, { 62.0f, 668.0f }, { 62.0f, 600.0f } }, 2 },
            { { { 180.0f, -10.0f }, { 180.0f, 6.0f }, { 200.0f, 26.0f }, { 330.0f, 26.0f } }, 2 },
            { { { 300.0f, 810.0f }, { 300.0f, 790.0f }, { 320.0f, 770.0f }, { 420.0f, 770.0f } }, 2 },
        };

        // Point symmetry balances the two sides without looking mirrored.
        const auto flipped = AffineTransform::rotation (MathConstants<float>::pi, (float) width * 0.5f, (float) height * 0.5f);

        g.setColour (accent.withAlpha (0.30f));

        for (const auto& bus : buses)
        {
            // Each bus is drawn as listed and again after the half turn, which takes (x, y) to
            // (width - x, height - y).
            drawBus (g, bus, {});
            drawBus (g, bus, flipped);
        }

        // A few vias, kept clear of the traces.
        const Point<float> vias[] { { 18.0f, 60.0f }, { 110.0f, 180.0f }, { 22.0f, 360.0f }, { 90.0f, 330.0f }, { 106.0f, 620.0f }, { 240.0f, 84.0f }, { 150.0f, 770.0f } };

        for (const auto& via : vias)
        {
            g.fillEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (via));
            g.fillEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (via.transformedBy (flipped)));
        }
    }

    return layer;
}

// Keeps the order of the points, and with it the winding direction that createLogoPath depends on.
// The list must not be empty; the closing edge is added here, so the first point is not repeated.
Path polygon (const std::vector<Point<float>>& points)
{
    Path p;
    p.startNewSubPath (points.front());

    for (size_t i = 1; i < points.size(); ++i)
        p.lineTo (points[i]);

    p.closeSubPath();
    return p;
}

// Starts at the top corner and goes round in steps of 60 degrees, clockwise on screen, or
// anticlockwise when reversed. Both orders give the same outline and differ only in winding.
std::vector<Point<float>> hexagon (Point<float> centre, float radius, bool reversed)
{
    std::vector<Point<float>> points;

    for (int i = 0; i < 6; ++i)
    {
        const auto angle = MathConstants<float>::pi * (-0.5f + (float) (reversed ? -i : i) / 3.0f);
        points.push_back (centre + Point<float> (std::cos (angle), std::sin (angle)) * radius);
    }

    return points;
}

} // namespace

//==============================================================================
String Fonts::load (const File& directory)
{
    // Returns an empty string on success and the error text otherwise.
    auto loadFace = [&directory] (const char* name, Typeface::Ptr& face) -> String {
        MemoryBlock data;

        if (! directory.getChildFile (name).loadFileAsData (data) || data.isEmpty())
            return "cannot read " + directory.getChildFile (name).getFullPathName();

        face = Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        return face != nullptr ? String() : "cannot load " + String (name);
    };

    auto error = loadFace ("Lato-Regular.ttf", regular);
    // The bold face is tried only once the regular one has loaded. If bold then fails, regular
    // stays set although an error is returned.
    return error.isNotEmpty() ? error : loadFace ("Lato-Bold.ttf", bold);
}

//==============================================================================
Image renderBackground()
{
    constexpr int w = backgroundWidth, h = backgroundHeight;
    const auto motifs = renderMotifs (w, h);
    // Not cleared on creation, since the loop below writes every pixel.
    Image image (Image::ARGB, w, h, false, SoftwareImageType());

    const Image::BitmapData motifPixels (motifs, Image::BitmapData::readOnly);
    const Image::BitmapData pixels (image, Image::BitmapData::writeOnly);

    // Computed in float and ordered-dithered, since 8-bit gradients this dark band; a 2 x 2
    // pattern averages out exactly when the updater draws the image at half size.
    static constexpr int bayer[2][2] { { 0, 2 }, { 3, 1 } };
    const Colour top (0xff212b36), middle (0xff171e26), bottom (0xff0e1318), glow (0xff4f7aa3);

    auto channel = [] (Colour c, int index) {
        return (float) (index == 0 ? c.getRed() : index == 1 ? c.getGreen()
                                                             : c.getBlue());
    };

    for (int y = 0; y < h; ++y)
    {
        const auto fy = (float) y / (float) (h - 1);
        const auto upper = fy < 0.5f;
        // Each half of the height runs its own blend from 0 to 1: fy = 0.25 is halfway from top to
        // middle, fy = 0.75 halfway from middle to bottom. At 0.5 the second half starts at t = 0
        // with the middle colour, so there is no step.
        const auto t = upper ? fy * 2.0f : fy * 2.0f - 1.0f;
        const auto from = upper ? top : middle, to = upper ? middle : bottom;

        for (int x = 0; x < w; ++x)
        {
            // Soft cool light behind the logo band, an ellipse twice as wide as tall.
            const auto gx = ((float) x - (float) w * 0.5f) / 640.0f, gy = ((float) y - 120.0f) / 320.0f;
            // Strength is 0.30 at the centre and falls to about 0.009 at 640 pixels sideways or
            // 320 up or down.
            const auto glowAlpha = 0.30f * std::exp (-3.5f * (gx * gx + gy * gy));

            // Motifs fade towards the middle, where the logo and the status box sit.
            const auto mx = ((float) x - (float) w * 0.5f) / ((float) w * 0.5f), my = ((float) y - (float) h * 0.52f) / ((float) h * 0.52f);
            // Within distance 0.55 the motifs vanish. The middle of a side edge lies at about 1
            // and shows roughly 0.77 of them; the corners lie beyond 1.2 and show them in full.
            const auto motifFade = smoothStep (0.55f, 1.2f, std::sqrt (mx * mx + my * my));

            const auto vx = ((float) x - (float) w * 0.5f) / 780.0f, vy = ((float) y - (float) h * 0.45f) / 780.0f;
            // Full brightness up to 312 pixels from its centre, falling to 0.55 of it at 780 and
            // beyond.
            const auto vignette = 1.0f - 0.45f * smoothStep (0.4f, 1.0f, std::sqrt (vx * vx + vy * vy));

            const auto motif = *reinterpret_cast<const PixelARGB*> (motifPixels.getPixelPointer (x, y));
            const auto motifAlpha = (float) motif.getAlpha() / 255.0f * motifFade;
            const uint8 motifRgb[] { motif.getRed(), motif.getGreen(), motif.getBlue() };
            // One of 0.125, 0.375, 0.625 or 0.875. Added before the floor below, it turns a value
            // of 20.5 into 21 on two pixels of each 2 x 2 block and 20 on the other two, which
            // averages 20.5.
            const auto threshold = ((float) bayer[y % 2][x % 2] + 0.5f) / 4.0f;

            uint8 out[3];

            for (int i = 0; i < 3; ++i)
            {
                auto v = channel (from, i) + (channel (to, i) - channel (from, i)) * t;
                v += (channel (glow, i) - v) * glowAlpha;
                // PixelARGB holds colours already multiplied by their alpha, so the motif is
                // scaled by the fade alone. White at alpha 0.07 is stored as about 18; at half
                // fade over a value of 30 this gives 30 * 0.965 + 9, about 38.
                v = v * (1.0f - motifAlpha) + (float) motifRgb[i] * motifFade;
                out[i] = (uint8) jlimit (0, 255, (int) std::floor (v * vignette + threshold));
            }

            reinterpret_cast<PixelARGB*> (pixels.getPixelPointer (x, y))->setARGB (255, out[0], out[1], out[2]);
        }
    }

    return image;
}

//==============================================================================
Image renderIcon()
{
    constexpr auto size = (float) iconSize;
    // Cleared to transparent, which is what remains outside the tile's rounded corners.
    Image image (Image::ARGB, iconSize, iconSize, true, SoftwareImageType());
    Graphics g (image);

    const auto tile = Rectangle<float> (size, size).reduced (8.0f);
    Path tilePath;
    tilePath.addRoundedRectangle (tile, 52.0f);
    g.setGradientFill (ColourGradient (Colour (0xff2e3e4f), 0.0f, tile.getY(), Colour (0xff10161d), 0.0f, tile.getBottom(), false));
    g.fillPath (tilePath);

    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.22f), 0.0f, tile.getY(),
                                       Colours::white.withAlpha (0.03f), 0.0f, tile.getBottom(), false));
    // The 4 pixel stroke is centred on its outline, so an inset of 2 puts its outer edge on the
    // tile's edge; the radius shrinks by the same 2.
    g.drawRoundedRectangle (tile.reduced (2.0f), 50.0f, 4.0f);

    const Colour metal (0xffb9c8d6);
    const auto chip = Rectangle<float> (132.0f, 132.0f).withCentre ({ size * 0.5f, size * 0.5f });

    // Three pins a side: few enough to survive being shrunk to 32 pixels.
    g.setColour (metal);

    for (int i = 0; i < 3; ++i)
    {
        const auto along = chip.getX() + 30.0f + 36.0f * (float) i;
        const auto pin = Rectangle<float> (16.0f, 24.0f), sidePin = Rectangle<float> (24.0f, 16.0f);
        // Pins reach 2 pixels under the chip's edge. The chip is filled after them and covers the
        // joins.
        g.fillRoundedRectangle (pin.withCentre ({ along + 6.0f, chip.getY() - 10.0f }), 3.0f);
        g.fillRoundedRectangle (pin.withCentre ({ along + 6.0f, chip.getBottom() + 10.0f }), 3.0f);
        // A horizontal position serves as a vertical one here, which works because the chip is
        // square and centred in a square icon.
        g.fillRoundedRectangle (sidePin.withCentre ({ chip.getX() - 10.0f, along + 6.0f }), 3.0f);
        g.fillRoundedRectangle (sidePin.withCentre ({ chip.getRight() + 10.0f, along + 6.0f }), 3.0f);
    }

    g.fillRoundedRectangle (chip, 16.0f);
    g.setGradientFill (ColourGradient (Colour (0xff1b2632), 0.0f, chip.getY(), Colour (0xff0a0f14), 0.0f, chip.getBottom(), false));
    // The inset leaves 8 pixels of the metal fill showing as a frame.
    g.fillRoundedRectangle (chip.reduced (8.0f), 10.0f);

    // Upward arrow: firmware going into the unit.
    const auto cx = size * 0.5f;
    Path arrow;
    arrow.startNewSubPath (cx, 78.0f);
    arrow.lineTo (cx + 42.0f, 124.0f);
    arrow.lineTo (cx + 15.0f, 124.0f);
    arrow.lineTo (cx + 15.0f, 176.0f);
    arrow.lineTo (cx - 15.0f, 176.0f);
    arrow.lineTo (cx - 15.0f, 124.0f);
    arrow.lineTo (cx - 42.0f, 124.0f);
    arrow.closeSubPath();
    g.setGradientFill (ColourGradient (accent.brighter (0.35f), 0.0f, 78.0f, accent.darker (0.15f), 0.0f, 176.0f, false));
    g.fillPath (arrow, {});

    return image;
}

//==============================================================================
Path createLogoPath (const Fonts& fonts)
{
    // Emblem: a hexagonal "Q" - a ring with a tail breaking out at the lower right.
    const auto radius = logoHeight * 0.5f;
    // A hexagon standing on a corner is twice its radius tall and the square root of 3 times its
    // radius wide.
    const auto emblemWidth = radius * std::sqrt (3.0f);
    const Point<float> centre (emblemWidth * 0.5f, radius);
    const auto stroke = 2.7f;
    // Unit vector towards the lower-right corner. Its x, about 0.866, is also the ratio of a
    // hexagon's side distance to its corner distance, so shrinking the radius by stroke / 0.866
    // makes the ring 2.7 thick measured across its sides.
    const auto down30 = Point<float> (std::cos (MathConstants<float>::pi / 6.0f), 0.5f);

    Path logo;
    logo.setUsingNonZeroWinding (true);
    logo.addPath (polygon (hexagon (centre, radius, false)));
    // Opposite winding cuts the inner hexagon out under the non-zero rule.
    logo.addPath (polygon (hexagon (centre, radius - stroke / down30.x, true)));

    // The tail runs out through the lower-right corner.
    const auto across = Point<float> (-down30.y, down30.x) * (stroke * 0.5f);
    const auto tailStart = centre + down30 * (radius * 0.3f);
    const auto tailEnd = centre + down30 * (radius * 1.22f);
    // This point order winds the same way as the outer hexagon. Reversed, the tail would cancel
    // the ring where the two overlap and leave a gap there.
    logo.addPath (polygon ({ tailStart - across, tailEnd - across, tailEnd + across, tailStart + across }));

    // Wordmark: Lato Bold capitals, widely tracked, fitted into the remaining width.
    const auto font = Font (fonts.bold).withHeight (100.0f).withExtraKerningFactor (0.16f);

    Path capital, word;
    {
        GlyphArrangement glyphs;
        // The H is measured alone because it has a flat top and stands on the baseline. The
        // baseline is at y = 0, so its top is negative.
        glyphs.addLineOfText (font, "H", 0.0f, 0.0f);
        glyphs.createPath (capital);
    }
    {
        GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "QUORVENHALL", 0.0f, 0.0f);
        glyphs.createPath (word);
    }

    const auto gap = 6.0f;
    const auto wordBounds = word.getBounds();
    const auto scale = (logoWidth - emblemWidth - gap) / wordBounds.getWidth();
    // With a capTop of -20 and the emblem's centre at 15, the baseline lands at 25 and the
    // capitals span 5 to 25, centred on 15.
    const auto capTop = capital.getBounds().getY() * scale;

    // Centre the capitals (not the Q's descender) on the emblem.
    word.applyTransform (AffineTransform::translation (-wordBounds.getX(), 0.0f)
                             .scaled (scale)
                             .translated (emblemWidth + gap, centre.y - capTop * 0.5f));
    logo.addPath (word);

    const auto bounds = logo.getBounds();
    logo.applyTransform (AffineTransform::translation (-bounds.getX(), -bounds.getY()));
    return logo;
}

MemoryBlock serialisePath (const Path& path)
{
    MemoryOutputStream out;
    path.writePathToStream (out);
    // These two bytes are part of the block, so they are also counted in logoPathDataSize once
    // createLogoSource writes it out.
    out.writeByte (0);
    out.writeByte (0);
    return out.getMemoryBlock();
}

String createLogoSource (const MemoryBlock& pathData)
{
    String s;
    // The generated source must include its header: a const at namespace scope is private to its
    // file in C++ unless an extern declaration comes first.
    s << "// QUORVENHALL logo outline (juce::Path stream data), written by tools/artwork.\n"
      << "#include \"LogoPathData.h\"\n\n"
      << "const unsigned char logoPathData[] =\n{\n";

    const auto* bytes = static_cast<const uint8*> (pathData.getData());

    for (size_t i = 0; i < pathData.getSize(); ++i)
    {
        if (i % 16 == 0)
            s << "    ";

        // Padded to two digits, so byte 10 is written as 0x0a.
        s << "0x" << String::toHexString (bytes[i]).paddedLeft ('0', 2);

        if (i + 1 < pathData.getSize())
            s << (i % 16 == 15 ? ",\n" : ", ");
    }

    s << "\n};\n\n"
      << "const int logoPathDataSize = (int) sizeof (logoPathData);\n";
    return s;
}

String createLogoHeader()
{
    // The array is declared without a length, so code including the header cannot use sizeof on it
    // and needs logoPathDataSize.
    return "#pragma once\n\n"
           "// QUORVENHALL logo outline as juce::Path stream data; LogoPathData.cpp is written by tools/artwork.\n"
           "extern const unsigned char logoPathData[];\n"
           "extern const int logoPathDataSize;\n";
}

MemoryBlock encodePng (const Image& image)
{
    MemoryOutputStream out;
    PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

//==============================================================================
Image renderPreview (const Image& background, const Path& logo, const Fonts& fonts)
{
    Image image (Image::ARGB, 600, 400, true, SoftwareImageType());
    Graphics g (image);
    // Set before drawImage, which scales the background to 600 x 400.
    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    g.drawImage (background, image.getBounds().toFloat());

    const auto bounds = logo.getBounds();
    // The height follows the logo's proportions: an outline of 400 by 40 gets an area of 500 by
    // 50.
    const auto logoArea = Rectangle<float> (50.0f, 20.0f, 500.0f, 500.0f * bounds.getHeight() / bounds.getWidth());
    auto fitted = logo;
    fitted.applyTransform (fitted.getTransformToScaleToFit (logoArea, true));
    // Drawn before the white fill, which then covers the part of the shadow under the letters.
    DropShadow (Colour (0xff555555), 10, {}).drawForPath (g, fitted);
    g.setColour (Colours::white);
    g.fillPath (fitted);

    g.setFont (Font (fonts.regular).withHeight (20.0f));
    g.drawText ("QUORVENHALL ZEL FIRMWARE UPDATER", Rectangle<int> (0, 125, 600, 20), Justification::centred);

    const auto box = Rectangle<float> (50.0f, 150.0f, 500.0f, 225.0f);
    g.setColour (Colour (0x99000000));
    g.fillRoundedRectangle (box, 8.0f);

    g.setColour (Colours::white);
    g.setFont (Font (fonts.regular).withHeight (15.0f));
    g.drawMultiLineText ("ZEL unit found on USB (bootloader 1.2).\n"
                         "Firmware file: zel-2.4.1.bin (118 KB)\n"
                         "Writing block 212 of 472...",
                         70, 180, 460);

    const auto bar = Rectangle<float> (70.0f, 282.0f, 460.0f, 14.0f);
    g.setColour (Colour (0xff555555));
    g.fillRoundedRectangle (bar, 4.0f);
    g.setColour (Colour (0xffaaaaaa));
    // Matches the sample text above: 212 of 472 blocks is about 0.45.
    g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * 0.45f), 4.0f);

    g.setFont (Font (fonts.regular).withHeight (14.0f));
    const char* labels[] = { "Open firmware...", "Update", "Quit" };

    for (int i = 0; i < 3; ++i)
    {
        // Three buttons of 140 with gaps of 20 span 70 to 530, the same width as the progress bar.
        const auto button = Rectangle<float> (70.0f + 160.0f * (float) i, 320.0f, 140.0f, 32.0f);
        g.setColour (Colour (0xff333333));
        g.fillRoundedRectangle (button, 4.0f);
        g.setColour (Colour (0xffcccccc));
        g.drawText (labels[i], button, Justification::centred);
    }

    return image;
}

} // namespace artwork
