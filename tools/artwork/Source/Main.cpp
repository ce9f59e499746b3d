/*
 * Command-line tool that regenerates the artwork under a repository root or, with --check, reports
 * which files differ from what it would generate. The run function renders and encodes all the
 * outputs in memory and checks the logo before it touches the first one, so a missing font or a
 * bad logo leaves the existing files as they were. The exit code is 0 on success, 1 on a failure
 * or a stale file, and 2 for wrong usage.
 */
#include "Artwork.h"

#include <iostream>

namespace
{

using namespace juce;

constexpr const char* fontDirectory = "/usr/share/fonts/truetype/lato";

struct Output
{
    String relativePath;
    MemoryBlock data;
};

// Holds the UTF-8 bytes without the terminating zero, which would otherwise end up in the written
// file.
MemoryBlock textBlock (const String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The logo must survive the round trip through the stream format the updater reads.
bool verifyLogo (const Path& logo, const MemoryBlock& data)
{
    Path loaded;
    loaded.loadPathFromData (data.getData(), data.getSize());
    const auto expected = logo.getBounds(), actual = loaded.getBounds();

    // The winding rule must survive too: under the even-odd rule the logo's tail would punch holes
    // where it crosses the ring. The bounds must match exactly, while the size may differ from the
    // nominal 104 x 23 by less than 0.5.
    return loaded.isUsingNonZeroWinding()
        && actual == expected
        && std::abs (actual.getWidth() - artwork::logoWidth) < 0.5f
        && std::abs (actual.getHeight() - artwork::logoHeight) < 0.5f;
}

int usage()
{
    std::cerr << "usage: qh_artwork <repo-root> [--preview <out.png>]\n"
                 "       qh_artwork --check <repo-root>\n";
    return 2;
}

int run (const StringArray& args)
{
    const auto check = args[0] == "--check";
    const auto rootArg = check ? args[1] : args[0];
    const auto previewIndex = args.indexOf ("--preview");

    // Indexing a StringArray past its end gives an empty string, so a missing argument is caught
    // here as well.
    if (rootArg.isEmpty() || (previewIndex >= 0 && args[previewIndex + 1].isEmpty()))
        return usage();

    const auto root = File::getCurrentWorkingDirectory().getChildFile (rootArg);

    if (! root.isDirectory())
    {
        std::cerr << "not a directory: " << root.getFullPathName() << "\n";
        return 1;
    }

    artwork::Fonts fonts;

    if (const auto error = fonts.load (File (fontDirectory)); error.isNotEmpty())
    {
        std::cerr << error << " (install fonts-lato)\n";
        return 1;
    }

    const auto background = artwork::renderBackground();
    const auto logo = artwork::createLogoPath (fonts);
    const auto logoData = artwork::serialisePath (logo);

    if (! verifyLogo (logo, logoData))
    {
        std::cerr << "logo path does not round-trip or has the wrong size\n";
        return 1;
    }

    const std::vector<Output> outputs {
        { "resources/background.png", artwork::encodePng (background) },
        { "resources/icon.png", artwork::encodePng (artwork::renderIcon()) },
        { "resources/logo/LogoPathData.h", textBlock (artwork::createLogoHeader()) },
        { "resources/logo/LogoPathData.cpp", textBlock (artwork::createLogoSource (logoData)) },
    };

    auto result = 0;

    for (const auto& output : outputs)
    {
        const auto file = root.getChildFile (output.relativePath);
        MemoryBlock existing;
        // A file that is missing or can't be read counts as different, so it is reported or
        // written like a changed one.
        const auto same = file.loadFileAsData (existing) && existing == output.data;

        if (check)
        {
            if (! same)
            {
                std::cerr << output.relativePath << " is out of date; rerun tools/artwork\n";
                result = 1;
            }

            continue;
        }

        // Unchanged files are left alone so their timestamps don't trigger rebuilds.
        if (! same && ! (file.getParentDirectory().createDirectory() && file.replaceWithData (output.data.getData(), output.data.getSize())))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            // Stops at the first failure; files written before it stay in place.
            return 1;
        }

        std::cout << output.relativePath << ": " << output.data.getSize() << " bytes" << (same ? " (unchanged)" : "") << "\n";
    }

    if (previewIndex >= 0)
    {
        // Resolved against the working directory, not the repository root, and written in check
        // mode as well.
        const auto previewFile = File::getCurrentWorkingDirectory().getChildFile (args[previewIndex + 1]);
        const auto png = artwork::encodePng (artwork::renderPreview (background, logo, fonts));

        if (! previewFile.replaceWithData (png.getData(), png.getSize()))
        {
            std::cerr << "cannot write " << previewFile.getFullPathName() << "\n";
            return 1;
        }
    }

    if (check)
        return result;

    const auto bounds = logo.getBounds();
    std::cout << "logo: " << bounds.getWidth() << " x " << bounds.getHeight()
              << ", aspect " << bounds.getWidth() / bounds.getHeight() << "\n";
    return result;
}

} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.isEmpty())
        return usage();

    const auto result = run (args);
    // Runs after run has returned, when its images, paths and typefaces have already been
    // destroyed.
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
