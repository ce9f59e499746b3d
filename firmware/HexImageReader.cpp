#include "HexImageReader.h"

HexImageReader::HexImageReader (const void* imageData, size_t imageSize)
    : data (imageData), size (imageSize)
{
}

bool HexImageReader::load()
{
    stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    lineCount = 0;
    recordLineCount = 0;

    while (! stream->isExhausted())
    {
        if (readLine() && lineLength > 0 && bytes()[lineStart] == ':')
            ++recordLineCount;

        ++lineCount;
    }

    return true;
}

bool HexImageReader::rewind()
{
    if (stream == nullptr)
        return false;

    recordsRead = 0;
    return stream->setPosition (0);
}

juce::uint16 HexImageReader::readNextRecord (juce::uint8* out, int capacity)
{
    lineLength = 0;

    if (stream == nullptr || stream->isExhausted() || ! readLine())
        return 0;

    const auto* line = bytes() + lineStart;

    if (lineLength == 0 || line[0] != ':')
        return 0;

    int written = 0;

    // Pairs after the colon; a lone trailing digit is ignored.
    for (size_t i = 1; i + 1 < lineLength && written < capacity; i += 2)
    {
        const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) line[i]);
        const auto low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) line[i + 1]);
        out[written++] = (juce::uint8) (((high & 0x0f) << 4) | (low & 0x0f));
    }

    ++recordsRead;
    return (juce::uint16) written;
}

bool HexImageReader::isExhausted() const
{
    return stream != nullptr && stream->isExhausted();
}

bool HexImageReader::readLine()
{
    // Byte by byte, as InputStream::readNextLine splits lines, but without decoding them as text:
    // the image is ASCII, and anything else must not change where a line ends.
    auto pos = (size_t) stream->getPosition();

    if (pos >= size)
        return false;

    const auto* image = bytes();
    lineStart = pos;

    while (pos < size && image[pos] != '\n' && image[pos] != '\r' && image[pos] != 0)
        ++pos;

    lineLength = pos - lineStart;

    if (pos < size)
        pos += (image[pos] == '\r' && pos + 1 < size && image[pos + 1] == '\n') ? 2 : 1;

    stream->setPosition ((juce::int64) pos);
    return true;
}
