#pragma once

#include <juce_core/juce_core.h>

/**
    Reads an Intel HEX image line by line, in place, and hands out each record line as the raw
    bytes its hexadecimal digits spell. Records are not interpreted: the device parses them.
*/
class HexImageReader final
{
public:
    /** Why an image cannot be written, and where. */
    struct Problem
    {
        int line = 0; // 1-based; 0 when the image as a whole is at fault
        juce::String reason;
    };

    static constexpr int noRecordLimit = 1 << 16;

    /** Reads the given bytes, which must stay valid and unchanged while the reader exists.
        Records of more than maxRecordBytes bytes make the image invalid. */
    HexImageReader (const void* imageData, size_t imageSize, int maxRecordBytes = noRecordLimit);

    /**
        (Re)opens the image at its start, counts its lines and record lines and checks every line:
        a record with a matching length byte and checksum, no larger than the limit, and the
        end-of-file record last. Leaves the stream at the end.
    */
    bool load();

    /** After load(): whether every line passed, and the first one that did not. */
    bool isValid() const noexcept { return problem.reason.isEmpty() && stream != nullptr; }
    const Problem& getProblem() const noexcept { return problem; }

    /** Back to the first line, with recordsRead at 0. False when nothing has been loaded. */
    bool rewind();

    /**
        Consumes the next line and writes the bytes of its digit pairs to out. Returns the number
        of bytes written; 0 when the image is exhausted, the line is not a record (no leading
        colon) or the record would not fit capacity, which is never truncated.
    */
    juce::uint16 readNextRecord (juce::uint8* out, int capacity);

    /** Puts the record just read back, so that the next readNextRecord delivers it again. */
    void unreadLastRecord();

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
    juce::String checkLine (bool isLastLine) const;
    const juce::uint8* bytes() const noexcept { return static_cast<const juce::uint8*> (data); }

    const void* data;
    size_t size;
    const int maxRecordBytes;

    std::unique_ptr<juce::MemoryInputStream> stream;
    int lineCount = 0;
    int recordLineCount = 0;
    int recordsRead = 0;
    size_t lineStart = 0, lineLength = 0; // the line most recently read
    Problem problem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HexImageReader)
};
