#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

/**
    Reads an Intel HEX image once, checks every record against the format and keeps the records
    to send as raw bytes (length, address, type, data, checksum), which it hands out one at a
    time. Records are sent as the file has them; only a data record too long for one command is
    sent as several data records of the same bytes at the same addresses.

    Data may not overlap data placed before it, address records carry a zero address field,
    and a second start-address record must repeat the first.

    Lines end at LF, CR LF or a lone CR. Lines that are empty or hold only white space are no
    records and are skipped; white space after a record is ignored; a UTF-8 byte-order mark at
    the very start is skipped. Any other character outside a record's hex digits is refused.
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

    /** Data bytes of the pieces a long data record is split into. */
    static constexpr int splitDataBytes = 16;

    /** Reads the given bytes, which must stay valid and unchanged while the reader exists. Data
        records of more than maxRecordBytes bytes are split; other records always fit. */
    HexImageReader (const void* imageData, size_t imageSize, int maxRecordBytes = noRecordLimit);

    /**
        (Re)reads the whole image: counts its lines, checks every record and prepares the records
        to send. An image must hold at least one data record and end with the end-of-file record.
        Leaves the reader at the end.
    */
    bool load();

    /** After load(): whether the image passed, and the first fault when it did not. */
    bool isValid() const noexcept { return loaded && problem.reason.isEmpty(); }
    const Problem& getProblem() const noexcept { return problem; }

    /** Back to the first record, with recordsRead at 0. False when nothing has been loaded. */
    bool rewind();

    /**
        Writes the next record to send to out. Returns the number of bytes written; 0 when the
        image is exhausted or invalid, or when the record would not fit capacity: it is never
        truncated, and then stays next.
    */
    juce::uint16 readNextRecord (juce::uint8* out, int capacity);

    /** Puts the record just read back, so that the next readNextRecord delivers it again. */
    void unreadLastRecord();

    /** True once a loaded image has been read to its end. */
    bool isExhausted() const noexcept { return loaded && position >= records.size(); }

    /** The lines of the text, blank ones included. */
    int getLineCount() const noexcept { return lineCount; }

    /** The records a complete pass hands out, split pieces and their address records included. */
    int getRecordCount() const noexcept { return recordCount; }

    /** The records of the file, and those of its data records that are sent as several. */
    int getFileRecordCount() const noexcept { return fileRecordCount; }
    int getSplitRecordCount() const noexcept { return splitRecordCount; }

    int getRecordsRead() const noexcept { return recordsRead; }

    /** How a byte of the image is named in a message: 'x', a space, byte 0x00. */
    static juce::String describeCharacter (juce::uint8 c);

private:
    juce::String checkAndAddRecord (const juce::uint8* line, size_t length, int lineNumber);
    juce::String placeData (juce::int64 start, juce::int64 end, int lineNumber);
    void addRecord (const juce::uint8* record, int size);
    void addRecord (int address, int type, const juce::uint8* data, int dataLength);
    void addSplitDataRecord (const juce::uint8* record);
    const juce::uint8* bytes() const noexcept { return static_cast<const juce::uint8*> (data); }

    const void* data;
    size_t size;
    const int maxRecordBytes;

    // The records to send, back to back; each one's length is its first byte plus 5.
    std::vector<juce::uint8> records;
    size_t position = 0, lastRecordStart = 0;
    bool loaded = false;

    int lineCount = 0;
    int recordCount = 0;
    int fileRecordCount = 0;
    int splitRecordCount = 0;
    int recordsRead = 0;
    Problem problem;

    // While loading: where the records seen so far put their data.
    bool endOfFileSeen = false;
    bool dataSeen = false;
    bool segmentAddressing = false;
    int upperAddress = 0; // the extended linear or segment address in force

    // The data placed so far: ranges merged where they meet, so a contiguous image stays a few
    // entries however large; and each data record's range with its line, looked through only to
    // name the earlier line once an overlap is found.
    struct Placed
    {
        juce::int64 start;
        int length;
        int line;
    };

    std::map<juce::int64, juce::int64> placedRanges; // start -> end
    std::vector<Placed> placedRecords;
    juce::uint8 startAddress[5] {}; // type and value of the first start-address record
    int startAddressLine = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HexImageReader)
};
