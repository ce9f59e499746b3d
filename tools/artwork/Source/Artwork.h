#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{

/** The Lato faces used for the wordmark and the preview, loaded from font files. */
struct Fonts
{
    juce::Typeface::Ptr regular, bold;

    /** Loads the faces from a directory holding Lato-Regular.ttf and Lato-Bold.ttf.
        Returns an empty string on success, otherwise the reason it failed.
    */
    juce::String load (const juce::File& directory);
};

constexpr int backgroundWidth = 1200;
constexpr int backgroundHeight = 800;
constexpr int iconSize = 256;
constexpr float logoWidth = 104.0f;
constexpr float logoHeight = 23.0f;

juce::Image renderBackground();
juce::Image renderIcon();

/** The QUORVENHALL emblem and wordmark, non-zero winding, bounds at (0, 0). */
juce::Path createLogoPath (const Fonts& fonts);

/** The path in Path::writePathToStream format, followed by two zero bytes. */
juce::MemoryBlock serialisePath (const juce::Path& path);

juce::String createLogoSource (const juce::MemoryBlock& pathData);
juce::String createLogoHeader();

juce::MemoryBlock encodePng (const juce::Image& image);

/** An approximation of the updater's 600 x 400 main screen, for eyeballing the artwork. */
juce::Image renderPreview (const juce::Image& background, const juce::Path& logo, const Fonts& fonts);

} // namespace artwork
