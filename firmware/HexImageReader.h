#pragma once

#include <juce_core/juce_core.h>

/**
    Reads an Intel HEX image line by line, in place, and hands out each record line as the raw
    bytes its hexadecimal digits spell. Records are not interpreted: the device parses them.
*/
class HexImageReader final
{
public:
    /** Reads the given bytes, which must stay valid and unchanged while the reader exists. */
    HexImageReader (const void* imageData, size_t imageSize);

    /** (Re)opens the image at its start and counts its lines and record lines; leaves the stream at the end. */
    bool load();

    /** Back to the first line, with recordsRead at 0. False when nothing has been loaded. */
    bool rewind();

    /**
        Consumes the next line and writes the bytes of its digit pairs to out, at most capacity.
        Returns the number of bytes written; 0 when the image is exhausted or the line is not a
        record (no leading colon).
    */
    juce::uint16 readNextRecord (juce::uint8* out, int capacity);

    /** True once a loaded image has been read to its end. */
    bool isExhausted() const;

    /** True when the line the last readNextRecord consumed held anything at all. */
    bool lastLineHadContent() const noexcept { return lineLength > 0; }

    int getLineCount() const noexcept { return lineCount; }

    /** Lines that begin with a colon: what a complete pass hands out. */
    int getRecordLineCount() const noexcept { return recordLineCount; }
    int getRecordsRead() const noexcept { return recordsRead; }

private:
    bool readLine();
    const juce::uint8* bytes() const noexcept { return static_cast<const juce::uint8*> (data); }

    const void* data;
    size_t size;

    std::unique_ptr<juce::MemoryInputStream> stream;
    int lineCount = 0;
    int recordLineCount = 0;
    int recordsRead = 0;
    size_t lineStart = 0, lineLength = 0; // the line most recently read

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HexImageReader)
};
