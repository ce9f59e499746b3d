/*
 * Checks the data built into the program against the source tree and against fixed facts. The
 * first test compares arrays and size constants with the files they come from; the others decode
 * the pictures, the logo path and the font with JUCE, so that a file replaced by a different one
 * fails even though array and file agree.
 */
#include "BinaryData.h"
#include "resources/EmbeddedFont.h"
#include "resources/logo/LogoPathData.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <fstream>
#include <iterator>

#ifndef QHZEL_SOURCE_DIR
 #error "QHZEL_SOURCE_DIR must name the source tree"
#endif

namespace
{
    // Returns the whole file, or an empty string if it cannot be opened, which the caller has to
    // check.
    std::string readSourceFile (const std::string& relativePath)
    {
        // Binary mode keeps each CR LF as two bytes; a text mode that translates line ends would
        // change the sizes compared.
        std::ifstream in (std::string (QHZEL_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }
} // namespace

// Each size constant must match its file byte for byte: readers rely on the constants alone.
TEST (EmbeddedResources, ConstantsMatchTheirFiles)
{
    const struct
    {
        const char* file;
        const char* data;
        int size;
    } cases[] = {
        { "resources/ZEL_changelog.txt", BinaryData::ZEL_changelog_txt, BinaryData::ZEL_changelog_txtSize },
        { "resources/QH_ZEL_fw_v11_23082022.hex", BinaryData::QH_ZEL_fw_v11_23082022_hex, BinaryData::QH_ZEL_fw_v11_23082022_hexSize },
        { "resources/QH_ZEL_fw_v10_220322.hex", BinaryData::QH_ZEL_fw_v10_220322_hex, BinaryData::QH_ZEL_fw_v10_220322_hexSize },
        { "resources/QH_ZEL_fw_v10_220322_BETAONLY.hex", BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hex, BinaryData::QH_ZEL_fw_v10_220322_BETAONLY_hexSize },
        { "resources/background.png", BinaryData::background_png, BinaryData::background_pngSize },
        { "resources/icon.png", BinaryData::icon_png, BinaryData::icon_pngSize },
        { "resources/fonts/Lato-Regular.ttf", LatoRegular_ttf, LatoRegular_ttfSize },
    };

    for (const auto& c : cases)
    {
        const auto file = readSourceFile (c.file);
        // Comparing zero bytes counts as a match, so a file that could not be read has to stop the
        // test here.
        ASSERT_FALSE (file.empty()) << c.file;
        EXPECT_EQ ((size_t) c.size, file.size()) << c.file;
        EXPECT_EQ (0, std::memcmp (file.data(), c.data, file.size())) << c.file;
    }

    // The changelog's four lines have 60, 28, 42 and 18 characters, 148 in all, and three CR LF
    // pairs make 154. With LF alone it would be 151, which the comparison with the file would not
    // notice.
    EXPECT_EQ (BinaryData::ZEL_changelog_txtSize, 154);
    EXPECT_EQ (BinaryData::QH_ZEL_fw_v11_23082022_hexSize, 108657);
}

TEST (EmbeddedResources, PicturesDecodeAtTheirSizes)
{
    const struct
    {
        const char* data;
        int size, width, height;
    } cases[] = {
        { BinaryData::background_png, BinaryData::background_pngSize, 1200, 800 },
        { BinaryData::icon_png, BinaryData::icon_pngSize, 256, 256 },
    };

    for (const auto& c : cases)
    {
        // PNG header: 8-bit RGBA (colour type 6), not interlaced.
        const auto* bytes = reinterpret_cast<const juce::uint8*> (c.data);
        // Byte 28 is the last one read below. The offsets follow from the PNG layout: 8 bytes of
        // signature, 4 of length, 4 of chunk type, then 4 each for width and height, which puts
        // the bit depth at 24.
        ASSERT_GT (c.size, 29);
        EXPECT_EQ (bytes[24], 8);
        EXPECT_EQ (bytes[25], 6);
        EXPECT_EQ (bytes[28], 0);

        const auto image = juce::ImageFileFormat::loadFrom (c.data, (size_t) c.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        EXPECT_TRUE (image.hasAlphaChannel());
    }
}

TEST (EmbeddedResources, LogoIsAWideNonZeroOutline)
{
    ASSERT_GT (logoPathDataSize, 3);
    EXPECT_EQ (logoPathData[0], 'n');
    // JUCE stops reading the path at this end marker, so the two bytes after it play no part.
    EXPECT_EQ (logoPathData[logoPathDataSize - 3], 'e');

    juce::Path logo;
    // False means the stream reads the array in place without copying it.
    juce::MemoryInputStream stream (logoPathData, (size_t) logoPathDataSize, false);
    logo.loadPathFromStream (stream);

    const auto bounds = logo.getBounds();
    // Must hold before the division below.
    ASSERT_GT (bounds.getHeight(), 0.0f);
    EXPECT_NEAR (bounds.getWidth() / bounds.getHeight(), 4.5f, 0.3f);
    // Set by the leading 'n' when the path is loaded.
    EXPECT_TRUE (logo.isUsingNonZeroWinding());
}

TEST (EmbeddedResources, FontIsLatoRegular)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (LatoRegular_ttf, (size_t) LatoRegular_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Lato");
    EXPECT_EQ (typeface->getStyle(), "Regular");
}
