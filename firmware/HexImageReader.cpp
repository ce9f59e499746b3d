/*
 * Checks a HEX image held in memory as a whole, then hands out its records one at a time in binary
 * form. load() walks the lines, checkAndAddRecord() decodes and verifies each record, and
 * placeData() refuses data that overlaps earlier data. Accepted records are stored back to back in
 * one byte vector, with data records that are too long cut into smaller ones. The first problem
 * empties that vector, so no part of a bad image is handed out. After load() the position is at
 * the end, and rewind() has to come before the first readNextRecord().
 */
#include "HexImageReader.h"

#include <algorithm>
#include <iterator>

namespace
{
    constexpr int recordOverhead = 5; // length, address high and low, type, checksum

    // The values are the type bytes as they stand in a record and also the indexes into
    // recordTypes.
    enum RecordType
    {
        dataRecord = 0,
        endOfFileRecord = 1,
        extendedSegmentAddressRecord = 2,
        startSegmentAddressRecord = 3,
        extendedLinearAddressRecord = 4,
        startLinearAddressRecord = 5
    };

    struct TypeInfo
    {
        const char* name;
        int dataLength; // -1: any
    };

    // Has to keep the order of RecordType. Its size is also the limit above which a type is
    // refused as unknown.
    constexpr TypeInfo recordTypes[] = {
        { "data", -1 },
        { "end-of-file", 0 },
        { "extended segment address", 2 },
        { "start segment address", 4 },
        { "extended linear address", 2 },
        { "start linear address", 4 },
    };

    bool isBlank (juce::uint8 c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f';
    }

    // Gives -1 for anything but a hex digit, so callers test for that before they combine two
    // digits.
    int hexValue (juce::uint8 c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    juce::String dataBytes (int count)
    {
        return juce::String (count) + (count == 1 ? " data byte" : " data bytes");
    }

    juce::String hexByte (int value)
    {
        return "0x" + juce::String::toHexString (value & 0xff).paddedLeft ('0', 2).toUpperCase();
    }

    juce::String hexNumber (juce::int64 value, int digits)
    {
        // Pads but never cuts: 0x1A with 4 digits becomes "0x001A". Only the digits are put in
        // upper case, not the prefix.
        return "0x" + juce::String::toHexString (value).paddedLeft ('0', digits).toUpperCase();
    }
} // namespace

// Keeps the pointer and does not copy the bytes, so the image has to stay in place until load() is
// done.
HexImageReader::HexImageReader (const void* imageData, size_t imageSize, int maxRecordBytesToAllow)
    : data (imageData), size (imageSize), maxRecordBytes (maxRecordBytesToAllow)
{
}

// Returns true for a bad image as well. Whether it can be used is told by problem, whose reason is
// empty when all is well.
bool HexImageReader::load()
{
    records.clear();
    position = lastRecordStart = 0;
    lineCount = recordCount = fileRecordCount = splitRecordCount = 0;
    problem = {};
    endOfFileSeen = dataSeen = segmentAddressing = false;
    upperAddress = 0;
    placedRanges.clear();
    placedRecords.clear();
    startAddressLine = 0;
    loaded = true;

    const auto* text = bytes();
    size_t pos = 0;

    // An editor's UTF-8 byte-order mark says nothing about the records.
    if (size >= 3 && text[0] == 0xef && text[1] == 0xbb && text[2] == 0xbf)
        pos = 3;

    int lastRecordLine = 0;

    while (pos < size)
    {
        const auto start = pos;

        while (pos < size && text[pos] != '\n' && text[pos] != '\r')
            ++pos;

        auto length = pos - start;

        // CR LF counts as one line end, a lone CR or LF as one each. A last line without an end is
        // handled as well.
        if (pos < size)
            pos += (text[pos] == '\r' && pos + 1 < size && text[pos + 1] == '\n') ? 2 : 1;

        // Blank lines count too, so the numbers in messages match those an editor shows.
        ++lineCount;

        while (length > 0 && isBlank (text[start + length - 1]))
            --length;

        // After the first problem the loop goes on only to count the remaining lines.
        if (length == 0 || problem.reason.isNotEmpty())
            continue;

        lastRecordLine = lineCount;
        const auto reason = checkAndAddRecord (text + start, length, lineCount);

        if (reason.isNotEmpty())
            problem = { lineCount, reason };
    }

    if (problem.reason.isEmpty())
    {
        // The order matters: an empty image also lacks an end-of-file record and data, but should
        // be reported as empty.
        if (lastRecordLine == 0)
            problem = { 0, "the image is empty" };
        else if (! endOfFileSeen)
            problem = { lastRecordLine, "the last record is not the end-of-file record" };
        else if (! dataSeen)
            problem = { 0, "no data to write" };
    }

    if (problem.reason.isNotEmpty())
    {
        records.clear();
        recordCount = fileRecordCount = splitRecordCount = 0;
    }

    placedRanges.clear();
    placedRecords = {};
    // Leaves nothing to read until rewind() is called.
    position = records.size();
    return true;
}

// Returns an empty string for an accepted record, otherwise the reason for refusing it. The caller
// passes at least one character. The checks build on each other, so their order matters: digits
// before decoding, length before the buffer is filled, type before the table is indexed.
juce::String HexImageReader::checkAndAddRecord (const juce::uint8* line, size_t length, int lineNumber)
{
    if (endOfFileSeen)
        return line[0] == ':' ? "a record after the end-of-file record" : "text after the end-of-file record";

    if (line[0] != ':')
        return "not a record: the line begins with " + describeCharacter (line[0]) + ", not ':'";

    for (size_t i = 1; i < length; ++i)
        if (hexValue (line[i]) < 0)
            return describeCharacter (line[i]) + " at column " + juce::String ((int) i + 1) + " is not a hex digit";

    // The colon counts, so a whole record has an odd length: ":00000001FF" has 11 characters,
    // which makes 5 bytes.
    if (length % 2 == 0)
        return "odd number of hex digits";

    const auto count = (int) (length - 1) / 2;

    if (count < recordOverhead)
        return "too short for a record";

    // Large enough for any record whose length byte matches.
    juce::uint8 record[255 + recordOverhead];

    // Protects the fixed buffer, which holds 260 bytes: 255 of data and 5 around them.
    if (count > (int) sizeof (record))
        return "the line holds " + juce::String (count - recordOverhead) + " data bytes, more than a record can";

    int sum = 0;

    for (int i = 0; i < count; ++i)
    {
        record[i] = (juce::uint8) ((hexValue (line[1 + 2 * i]) << 4) | hexValue (line[2 + 2 * i]));
        sum += record[i];
    }

    const auto dataLength = count - recordOverhead;

    if (record[0] != dataLength)
        return "the length byte says " + juce::String (record[0]) + " data bytes, the line holds " + juce::String (dataLength);

    // The checksum byte brings the sum of all bytes to a multiple of 256: 00 + 00 + 00 + 01 + FF
    // is 0x100, whose low byte is 0.
    if ((sum & 0xff) != 0)
        return "checksum mismatch";

    const auto type = (int) record[3];

    if (type >= (int) std::size (recordTypes))
        return "unknown record type " + hexByte (type);

    const auto& info = recordTypes[type];

    if (info.dataLength >= 0 && dataLength != info.dataLength)
        return juce::String (info.name) + " record (type " + hexByte (type) + ") with " + dataBytes (dataLength) + " instead of "
             + juce::String (info.dataLength);

    const auto offset = (record[1] << 8) | record[2];

    // Both independent readers refuse these; a device given them could only guess.
    if (type >= extendedSegmentAddressRecord && offset != 0)
        return juce::String (info.name) + " record (type " + hexByte (type) + ") with address field " + hexNumber (offset, 4)
             + ", not zero";

    if (type == startSegmentAddressRecord || type == startLinearAddressRecord)
    {
        // An exact repeat of the start address is accepted. The type is compared too, so the same
        // four bytes in a segment and in a linear record count as different.
        if (startAddressLine == 0)
        {
            startAddress[0] = (juce::uint8) type;
            std::copy (record + 4, record + 8, startAddress + 1);
            startAddressLine = lineNumber;
        }
        else if (startAddress[0] != type || ! std::equal (record + 4, record + 8, startAddress + 1))
        {
            return "a second start address, different from the one of line " + juce::String (startAddressLine);
        }
    }

    if (type == dataRecord && dataLength > 0)
    {
        // Linear: the bytes run on past the end of the 64 KiB block; segment: the offset wraps.
        juce::String reason;

        if (segmentAddressing)
        {
            const auto base = (juce::int64) upperAddress << 4;
            // With offset 0xFFF8 and 16 bytes, 8 go to the end of the segment and the other 8 wrap
            // to its base, so two ranges are placed.
            const auto firstPart = juce::jmin (dataLength, 0x10000 - offset);
            reason = placeData (base + offset, base + offset + firstPart, lineNumber);

            if (reason.isEmpty() && firstPart < dataLength)
                reason = placeData (base, base + dataLength - firstPart, lineNumber);
        }
        else
        {
            // An upper address of 0x0800 and an offset of 0x1000 give 0x08001000. The 64-bit type
            // leaves room for an end past 0xFFFFFFFF.
            const auto start = ((juce::int64) upperAddress << 16) + offset;
            reason = placeData (start, start + dataLength, lineNumber);
        }

        if (reason.isNotEmpty())
            return reason;
    }

    // The state changes only here, after every check has passed. upperAddress is shared by both
    // address types, and segmentAddressing tells how to read it, so the latest address record
    // replaces the earlier one.
    switch (type)
    {
        case endOfFileRecord: endOfFileSeen = true; break;
        case dataRecord: dataSeen = true; break;
        case extendedSegmentAddressRecord:
            segmentAddressing = true;
            upperAddress = (record[4] << 8) | record[5];
            break;
        case extendedLinearAddressRecord:
            segmentAddressing = false;
            upperAddress = (record[4] << 8) | record[5];
            break;
        default: break;
    }

    ++fileRecordCount;

    // The limit covers the whole record, including its 5 bytes of overhead. Records of other types
    // hold at most 4 data bytes and are stored as they are.
    if (type == dataRecord && count > maxRecordBytes)
        addSplitDataRecord (record);
    else
        addRecord (record, count);

    return {};
}

// The end is exclusive. placedRanges maps each start to its end and keeps the ranges disjoint,
// with touching ones merged, so only the two neighbours of a new range can overlap it.
juce::String HexImageReader::placeData (juce::int64 start, juce::int64 end, int lineNumber)
{
    // previous is the last range that begins at or before start. With 0x100 to 0x110 placed, new
    // data at 0x108 is caught because previous ends above 0x108.
    auto next = placedRanges.upper_bound (start);
    auto previous = next == placedRanges.begin() ? placedRanges.end() : std::prev (next);

    if ((previous != placedRanges.end() && previous->second > start) || (next != placedRanges.end() && next->first < end))
    {
        // Rare and final: the first earlier record that holds one of these bytes.
        for (const auto& earlier : placedRecords)
        {
            // The first address both records hold, which is the one named in the message.
            const auto from = juce::jmax (start, earlier.start);

            if (from < juce::jmin (end, earlier.start + earlier.length))
                return "data at address " + hexNumber (from, 8) + " overlaps the data of line " + juce::String (earlier.line);
        }

        jassertfalse;
        return "data overlaps earlier data";
    }

    placedRecords.push_back ({ start, (int) (end - start), lineNumber });

    // Data that follows on directly extends the range: 0x100 to 0x110 and 0x110 to 0x120 become
    // one, so an image without gaps needs a single entry.
    if (previous != placedRanges.end() && previous->second == start)
        previous->second = end;
    else
        previous = placedRanges.emplace_hint (next, start, end);

    // The new data may close a gap, and then the following range is joined on as well. next is
    // still valid, as inserting into a map moves no other entry.
    if (next != placedRanges.end() && next->first == end)
    {
        previous->second = next->second;
        placedRanges.erase (next);
    }

    return {};
}

// Records are stored without separators. The length byte of each one tells where the next begins.
void HexImageReader::addRecord (const juce::uint8* record, int recordSize)
{
    records.insert (records.end(), record, record + recordSize);
    ++recordCount;
}

void HexImageReader::addRecord (int address, int type, const juce::uint8* recordData, int dataLength)
{
    juce::uint8 record[255 + recordOverhead] { (juce::uint8) dataLength, (juce::uint8) (address >> 8), (juce::uint8) address, (juce::uint8) type };
    std::copy (recordData, recordData + dataLength, record + 4);

    int sum = 0;

    for (int i = 0; i < 4 + dataLength; ++i)
        sum += record[i];

    // The negated sum, cut to a byte, brings the total to 0. For a linear address record holding
    // 08 00 the sum is 0x0E and the checksum 0xF2.
    record[4 + dataLength] = (juce::uint8) -sum;
    addRecord (record, dataLength + recordOverhead);
}

void HexImageReader::addSplitDataRecord (const juce::uint8* record)
{
    // Each piece puts its bytes where the whole record would have put them. Under a linear
    // address they run on past the end of the 64 KiB block, so a piece that starts beyond it goes
    // under the next block's address, which is then put back. Under a segment address the offset
    // wraps within the segment, so no piece runs over the wrap.
    const auto dataLength = (int) record[0];
    const auto offset = (record[1] << 8) | record[2];
    // Leaves room for the overhead, so each piece fits into maxRecordBytes. That limit has to be
    // above 5, or the loop below would make no progress.
    const auto pieceLength = juce::jmin (splitDataBytes, maxRecordBytes - recordOverhead);
    jassert (pieceLength > 0);
    bool inNextBlock = false;

    // Take 48 bytes at offset 0xFFF0 in pieces of 32 under a linear address. The first piece runs
    // over the block's end, and the second starts at 0x10010, so it is written as offset 0x0010
    // under the next block's address.
    for (int done = 0; done < dataLength;)
    {
        auto length = juce::jmin (pieceLength, dataLength - done);
        auto pieceOffset = offset + done;

        if (segmentAddressing)
        {
            pieceOffset &= 0xffff;
            // Under a segment address the same record gives 16 bytes at 0xFFF0 and then 32 at
            // offset 0.
            length = juce::jmin (length, 0x10000 - pieceOffset);
        }
        else if (pieceOffset >= 0x10000 && ! inNextBlock)
        {
            const juce::uint8 next[] = { (juce::uint8) ((upperAddress + 1) >> 8), (juce::uint8) (upperAddress + 1) };
            addRecord (0, extendedLinearAddressRecord, next, 2);
            inNextBlock = true;
        }

        addRecord (pieceOffset & 0xffff, dataRecord, record + 4 + done, length);
        done += length;
    }

    // The records that follow in the image rely on the address the image itself had set.
    if (inNextBlock)
    {
        const juce::uint8 current[] = { (juce::uint8) (upperAddress >> 8), (juce::uint8) upperAddress };
        addRecord (0, extendedLinearAddressRecord, current, 2);
    }

    // Counts the image's record once, while recordCount grows with each piece and each added
    // address record.
    ++splitRecordCount;
}

juce::String HexImageReader::describeCharacter (juce::uint8 c)
{
    if (c == ' ')
        return "a space";

    if (c == '\t')
        return "a tab";

    if (c > ' ' && c < 0x7f)
        return "'" + juce::String::charToString ((juce::juce_wchar) c) + "'";

    return "byte " + hexByte (c);
}

// Fails until load() has run. After a load that found a problem it succeeds, but there are no
// records to read.
bool HexImageReader::rewind()
{
    if (! loaded)
        return false;

    recordsRead = 0;
    position = lastRecordStart = 0;
    return true;
}

// Returns 0 at the end, before load(), and when the buffer is too small. In the last case the
// position stays, so the same record can be asked for again with a larger buffer.
juce::uint16 HexImageReader::readNextRecord (juce::uint8* out, int capacity)
{
    if (isExhausted() || ! loaded)
        return 0;

    // A length byte of 0x10 means a record of 21 bytes.
    const auto length = (int) records[position] + recordOverhead;

    if (length > capacity)
        return 0;

    std::copy (records.begin() + (std::ptrdiff_t) position, records.begin() + (std::ptrdiff_t) position + length, out);
    lastRecordStart = position;
    position += (size_t) length;
    ++recordsRead;
    return (juce::uint16) length;
}

// Only the start of the latest record is remembered, so this may be called once after a successful
// readNextRecord(), not twice in a row.
void HexImageReader::unreadLastRecord()
{
    jassert (loaded && recordsRead > 0);
    position = lastRecordStart;
    --recordsRead;
}
