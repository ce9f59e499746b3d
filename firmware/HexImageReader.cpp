#include "HexImageReader.h"

namespace
{
    constexpr int recordTypeEndOfFile = 1;
    constexpr int lastRecordType = 5;
} // namespace

HexImageReader::HexImageReader (const void* imageData, size_t imageSize, int maxRecordBytesToAllow)
    : data (imageData), size (imageSize), maxRecordBytes (maxRecordBytesToAllow)
{
}

bool HexImageReader::load()
{
    stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    lineCount = 0;
    recordLineCount = 0;
    problem = {};

    while (! stream->isExhausted())
    {
        if (readLine() && lineLength > 0 && bytes()[lineStart] == ':')
            ++recordLineCount;

        ++lineCount;

        if (problem.reason.isEmpty())
        {
            const auto reason = checkLine (stream->isExhausted());

            if (reason.isNotEmpty())
                problem = { lineCount, reason };
        }
    }

    if (lineCount == 0)
        problem = { 0, "the image is empty" };

    return true;
}

juce::String HexImageReader::checkLine (bool isLastLine) const
{
    const auto* line = bytes() + lineStart;

    if (lineLength == 0)
        return "empty line";

    if (line[0] != ':')
        return "not a record: the line does not begin with ':'";

    if (lineLength % 2 == 0)
        return "odd number of hex digits";

    for (size_t i = 1; i < lineLength; ++i)
        if (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) line[i]) < 0)
            return "'" + juce::String::charToString ((juce::juce_wchar) line[i]) + "' is not a hex digit";

    const auto count = (int) (lineLength - 1) / 2;
    const auto byteAt = [line] (int i)
    {
        return (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) line[1 + 2 * i]) << 4)
             | juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) line[2 + 2 * i]);
    };

    if (count < 5)
        return "too short for a record";

    if (byteAt (0) + 5 != count)
        return "the length byte says " + juce::String (byteAt (0)) + " data bytes, the line holds " + juce::String (count - 5);

    int sum = 0;

    for (int i = 0; i < count; ++i)
        sum += byteAt (i);

    if ((sum & 0xff) != 0)
        return "checksum mismatch";

    const auto type = byteAt (3);

    if (type > lastRecordType)
        return "unknown record type " + juce::String (type);

    if (count > maxRecordBytes)
        return "a record of " + juce::String (count) + " bytes does not fit one command (at most " + juce::String (maxRecordBytes) + ")";

    if (type == recordTypeEndOfFile && ! isLastLine)
        return "end-of-file record before the last line";

    if (type != recordTypeEndOfFile && isLastLine)
        return "the last line is not the end-of-file record";

    return {};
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

    // Pairs after the colon; a lone trailing digit is ignored. A record is sent whole or not at all.
    if ((int) (lineLength - 1) / 2 > capacity)
        return 0;

    int written = 0;

    for (size_t i = 1; i + 1 < lineLength; i += 2)
    {
        const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) line[i]);
        const auto low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) line[i + 1]);
        out[written++] = (juce::uint8) (((high & 0x0f) << 4) | (low & 0x0f));
    }

    ++recordsRead;
    return (juce::uint16) written;
}

void HexImageReader::unreadLastRecord()
{
    jassert (stream != nullptr && recordsRead > 0);
    stream->setPosition ((juce::int64) lineStart);
    lineLength = 0;
    --recordsRead;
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
