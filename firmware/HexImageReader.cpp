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
        if (stream->readNextLine().startsWithChar (':'))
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
    if (stream == nullptr || stream->isExhausted())
        return 0;

    line = stream->readNextLine();

    if (! line.startsWithChar (':'))
        return 0;

    auto chars = line.getCharPointer();
    ++chars; // the colon
    int written = 0;

    // Pairs after the colon; a lone trailing digit is ignored.
    while (written < capacity && ! chars.isEmpty())
    {
        const auto high = juce::CharacterFunctions::getHexDigitValue (chars.getAndAdvance());

        if (chars.isEmpty())
            break;

        const auto low = juce::CharacterFunctions::getHexDigitValue (chars.getAndAdvance());
        out[written++] = (juce::uint8) (((high & 0x0f) << 4) | (low & 0x0f));
    }

    ++recordsRead;
    return (juce::uint16) written;
}

bool HexImageReader::isExhausted() const
{
    return stream != nullptr && stream->isExhausted();
}
