// HexImageReader on arbitrary image bytes, with the engine's record limit.
//
// The input is judged here on its own, by a plain reading of the format: lines end at LF, CR LF
// or a lone CR; a UTF-8 byte-order mark at the start, blank lines and white space after a record
// are nothing; every other line is a record (colon, hex digit pairs, matching length byte and
// checksum, type 00 to 05 with the length the format gives it, a zero address field on types 02
// to 05), the end-of-file record comes last and some data comes before it, no byte is placed twice
// (linear and segment addresses in one space, without wrapping at 4 GiB), and every start-address
// record after the first repeats it. The reader must accept exactly the images judged sound,
// and for those the records it hands out must each fit one command, be well formed, and put every
// byte where the file puts it (linear addresses run on past 64 KiB, segment offsets wrap).

#include "device/FrameCodec.h"
#include "firmware/HexImageReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

#include "FuzzCheck.h"

namespace
{
constexpr int guardSize = 32;
constexpr juce::uint8 guardByte = 0xa5;
constexpr int engineRoom = FrameCodec::maxBodyLength - 1; // BootLoader::sendCommand's room

using Record = std::vector<uint8_t>;
using Memory = std::map<uint32_t, uint8_t>;

int hexValue (uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank (uint8_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

/** Applies records as the format places their bytes. */
struct Placer
{
    Memory memory;
    uint32_t upper = 0;
    bool segment = false;

    void apply (const Record& r)
    {
        const auto offset = (uint32_t) ((r[1] << 8) | r[2]);

        if (r[3] == 2 || r[3] == 4)
        {
            segment = r[3] == 2;
            upper = (uint32_t) ((r[4] << 8) | r[5]);
        }
        else if (r[3] == 0)
        {
            for (size_t i = 0; i < r[0]; ++i)
                memory[segment ? (upper << 4) + ((offset + (uint32_t) i) & 0xffff) : (upper << 16) + offset + (uint32_t) i] = r[4 + i];
        }
    }
};

struct Judgement
{
    int lines = 0;
    bool sound = false;
    std::vector<Record> records;
};

Judgement judge (const uint8_t* data, size_t size)
{
    Judgement j;
    size_t pos = (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf) ? 3 : 0;
    bool fault = false, endSeen = false, dataSeen = false;
    std::set<uint64_t> placed;
    uint64_t upper = 0;
    bool segment = false;
    Record firstStart;
    static constexpr int lengths[] = { -1, 0, 2, 4, 2, 4 };

    while (pos < size)
    {
        const auto start = pos;

        while (pos < size && data[pos] != '\n' && data[pos] != '\r')
            ++pos;

        auto end = pos;

        if (pos < size)
            pos += (data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n') ? 2u : 1u;

        ++j.lines;

        while (end > start && isBlank (data[end - 1]))
            --end;

        if (end == start || fault)
            continue;

        Record r;
        fault = data[start] != ':' || endSeen || (end - start) % 2 == 0;

        for (auto i = start + 1; ! fault && i < end; i += 2)
        {
            const auto hi = hexValue (data[i]), lo = hexValue (data[i + 1]);
            fault = hi < 0 || lo < 0;

            if (! fault)
                r.push_back ((uint8_t) (hi << 4 | lo));
        }

        if (fault || r.size() < 5 || r[0] + 5u != r.size() || r[3] > 5 || (lengths[r[3]] >= 0 && r[0] != lengths[r[3]]))
        {
            fault = true;
            continue;
        }

        unsigned sum = 0;

        for (auto b : r)
            sum += b;

        fault = (sum & 0xff) != 0 || (r[3] >= 2 && (r[1] | r[2]) != 0);

        if (r[3] == 3 || r[3] == 5)
        {
            if (firstStart.empty())
                firstStart = r;
            else
                fault = fault || ! std::equal (r.begin() + 3, r.end() - 1, firstStart.begin() + 3);
        }
        else if (r[3] == 2 || r[3] == 4)
        {
            segment = r[3] == 2;
            upper = (uint64_t) ((r[4] << 8) | r[5]);
        }

        for (uint64_t i = 0; r[3] == 0 && i < r[0]; ++i)
        {
            const auto offset = (uint64_t) ((r[1] << 8) | r[2]) + i;
            fault = fault || ! placed.insert (segment ? (upper << 4) + (offset & 0xffff) : (upper << 16) + offset).second;
        }

        endSeen = endSeen || r[3] == 1;
        dataSeen = dataSeen || r[3] == 0;
        j.records.push_back (r);
    }

    j.sound = ! fault && endSeen && dataSeen;
    return j;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto judgement = judge (data, size);

    HexImageReader reader (data, size, FrameCodec::maxRecordLength);
    juce::uint8 unused[4] {};
    check (! reader.rewind());
    check (reader.readNextRecord (unused, 4) == 0);

    check (reader.load());
    check (reader.getLineCount() == judgement.lines);
    check (reader.isValid() == judgement.sound);
    check (reader.rewind());
    check (reader.getRecordsRead() == 0);

    if (! reader.isValid())
    {
        check (reader.getProblem().reason.isNotEmpty());
        check (reader.getProblem().line >= 0 && reader.getProblem().line <= judgement.lines);
        check (reader.isExhausted());
        return 0;
    }

    Placer expected, sent;

    for (const auto& r : judgement.records)
        expected.apply (r);

    int delivered = 0;
    bool endLast = false;

    while (! reader.isExhausted())
    {
        std::vector<juce::uint8> out ((size_t) engineRoom + guardSize, guardByte);
        const int count = reader.readNextRecord (out.data(), engineRoom);

        for (size_t i = (size_t) engineRoom; i < out.size(); ++i)
            check (out[i] == guardByte);

        // Whole and well formed, and small enough for one command whatever its bytes.
        check (count >= 5 && count <= FrameCodec::maxRecordLength);
        check (out[0] + 5 == count && out[3] <= 5);
        unsigned sum = 0;

        for (int i = 0; i < count; ++i)
            sum += out[(size_t) i];

        check ((sum & 0xff) == 0);
        check (! endLast);
        endLast = out[3] == 1;

        // Put back, it is not handed out into less room than it needs, and then comes again.
        reader.unreadLastRecord();
        std::vector<juce::uint8> small ((size_t) count - 1 + guardSize, guardByte);
        check (reader.readNextRecord (small.data(), count - 1) == 0);

        for (auto b : small)
            check (b == guardByte);

        std::vector<juce::uint8> again ((size_t) count);
        check (reader.readNextRecord (again.data(), count) == count);
        check (std::equal (again.begin(), again.end(), out.begin()));

        sent.apply (Record (out.begin(), out.begin() + count));
        ++delivered;
    }

    check (endLast);
    check (delivered == reader.getRecordCount() && reader.getRecordsRead() == delivered);
    check (sent.memory == expected.memory);
    check (reader.readNextRecord (unused, 4) == 0);
    return 0;
}
