// HexImageReader on arbitrary image bytes.
//
// The lines are counted here on their own (a line ends at LF, CR LF, a lone CR, a zero byte or
// the end of the input, the terminator not being part of it; empty input has no lines) and
// every readNextRecord is checked against its line: nothing written past capacity (a guard
// zone follows it), no more bytes than the line's digit pairs, none for a line without a
// leading colon, and for a line of plain hex digits exactly the bytes they spell.

#include "device/FrameCodec.h"
#include "firmware/HexImageReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

#include "FuzzCheck.h"

namespace
{
    constexpr int guardSize = 32;
    constexpr juce::uint8 guardByte = 0xa5;
    constexpr int engineRoom = FrameCodec::maxBodyLength - 1; // BootLoader::sendCommand's room


    struct Line
    {
        size_t start, length;
    };

    std::vector<Line> splitLines (const uint8_t* data, size_t size)
    {
        std::vector<Line> lines;
        size_t pos = 0;

        while (pos < size)
        {
            const auto start = pos;

            while (pos < size && data[pos] != '\n' && data[pos] != '\r' && data[pos] != 0)
                ++pos;

            lines.push_back ({ start, pos - start });

            if (pos < size)
                pos += (data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n') ? 2u : 1u;
        }

        return lines;
    }

    int hexValue (uint8_t c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Capacities as the engine passes them (its room, then what the first record left), and
    // small ones that cut records short.
    int capacityFor (size_t call, int lastCount)
    {
        switch (call % 8)
        {
            case 0:  return engineRoom;
            case 1:  return engineRoom - lastCount;
            case 2:  return 0;
            case 3:  return 1;
            case 4:  return 2;
            case 5:  return 5;
            case 6:  return 16;
            default: return 33;
        }
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto lines = splitLines (data, size);
    size_t recordLines = 0;

    for (const auto& line : lines)
        recordLines += (line.length > 0 && data[line.start] == ':') ? 1 : 0;

    HexImageReader reader (data, size);
    juce::uint8 unused[4] {};
    check (! reader.rewind());
    check (reader.readNextRecord (unused, 4) == 0);

    check (reader.load());
    check (reader.getLineCount() == (int) lines.size());
    check (reader.getRecordLineCount() == (int) recordLines);
    check (reader.rewind());
    check (reader.getRecordsRead() == 0);

    // A valid image is records only: a colon, then an even number of hex digits.
    if (reader.isValid())
    {
        check (! lines.empty() && recordLines == lines.size());

        for (const auto& line : lines)
            check (line.length % 2 == 1);
    }
    else
    {
        check (reader.getProblem().reason.isNotEmpty());
        check (reader.getProblem().line >= 0 && reader.getProblem().line <= (int) lines.size());
    }

    size_t call = 0;
    int lastCount = 0;
    int delivered = 0;

    while (! reader.isExhausted())
    {
        check (call < lines.size());

        const auto& line = lines[call];
        const auto capacity = capacityFor (call, lastCount);
        std::vector<juce::uint8> out ((size_t) capacity + guardSize, guardByte);

        const int count = reader.readNextRecord (out.data(), capacity);

        for (size_t i = (size_t) capacity; i < out.size(); ++i)
            check (out[i] == guardByte);

        check (count <= capacity);
        check (count <= (int) (line.length > 0 ? (line.length - 1) / 2 : 0));

        const auto* text = data + line.start;
        const bool isRecord = line.length > 0 && text[0] == ':';

        if (! isRecord)
            check (count == 0);

        bool plainHex = isRecord;

        for (size_t i = 1; plainHex && i < line.length; ++i)
            plainHex = hexValue (text[i]) >= 0;

        // A record that does not fit is refused whole, never cut short.
        const auto pairs = isRecord ? (int) ((line.length - 1) / 2) : 0;

        if (pairs > capacity)
            check (count == 0);
        else if (isRecord)
            ++delivered;

        if (plainHex && pairs <= capacity)
        {
            check (count == pairs);

            for (int i = 0; i < count; ++i)
                check (out[(size_t) i] == (hexValue (text[1 + 2 * i]) << 4 | hexValue (text[2 + 2 * i])));
        }

        lastCount = count;
        ++call;
    }

    // Every line was handed out once, and every record delivered counted as read.
    check (call == lines.size());
    check (reader.getRecordsRead() == delivered);
    check (reader.readNextRecord (unused, 4) == 0);
    return 0;
}
