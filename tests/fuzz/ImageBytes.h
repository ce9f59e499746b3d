#pragma once

// What an Intel HEX file places in memory, read here for the tests alone: not by the engine's
// reader nor by the stand-in's, whose work these tests judge. The rules are the format's, as
// Python's IntelHex reads it, and tests/fuzz/check_image_bytes.py holds this reading against
// IntelHex on the corpora, the fuzzers' images and the built-in firmware:
// - a line ends at LF, CR LF or a lone CR; white space around a line and blank lines are nothing;
// - a record is a colon and hex digit pairs: length byte matching the data, checksum summing to 0;
// - 04 (two data bytes, address 0) sets the upper half of the address, and 00 places its data
//   from the record's address on, running on past 64 KiB; 02 sets a segment (times 16), and the
//   data's offset wraps within its 64 KiB, as the format has it (IntelHex runs on there, the one
//   place where the two differ; no file it is held against has such a record);
// - 03 and 05 carry four bytes and address 0 and place nothing; other types place nothing;
// - the end-of-file record (no data) ends the reading; a byte placed twice is a problem, as it is
//   for IntelHex: a flash cannot be programmed twice without an erase.
// The records read are kept too, raw and in the file's order, up to the end-of-file record or the
// first problem: what a device should receive of the file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qhzel::oracle
{

/** One record as the file has it: length, address (2), type, data, checksum. */
struct Record
{
    int line = 0; // 1-based
    std::vector<uint8_t> raw;

    int type() const { return raw[3]; }
    uint32_t offset() const { return (uint32_t) (raw[1] << 8 | raw[2]); }
    std::vector<uint8_t> data() const { return { raw.begin() + 4, raw.end() - 1 }; }
};

struct ImageBytes
{
    std::map<uint32_t, uint8_t> bytes; // empty when there is a problem
    std::vector<Record> records;       // those read before any problem
    std::string problem;               // "" or the first problem, with its line
};

inline ImageBytes readImageBytes (const std::string& text)
{
    ImageBytes result;
    uint32_t base = 0;
    bool segment = false;
    size_t pos = 0;
    int lineNumber = 0;

    const auto fail = [&result, &lineNumber] (const std::string& why) {
        result.bytes.clear();
        result.problem = "line " + std::to_string (lineNumber) + ": " + why;
        return result;
    };

    const auto digit = [] (char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : c >= 'A' && c <= 'F'     ? c - 'A' + 10
                                                                     : -1;
    };

    while (pos < text.size())
    {
        auto end = text.find_first_of ("\r\n", pos);

        if (end == std::string::npos)
            end = text.size();

        auto first = pos, last = end;
        pos = end + (text.compare (end, 2, "\r\n") == 0 ? 2 : 1);
        ++lineNumber;

        const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };

        while (first < last && isSpace (text[first]))
            ++first;

        while (last > first && isSpace (text[last - 1]))
            --last;

        if (first == last)
            continue;

        if (text[first] != ':' || (last - first - 1) % 2 != 0)
            return fail ("not a record");

        std::vector<uint8_t> record;

        for (auto i = first + 1; i < last; i += 2)
        {
            const auto high = digit (text[i]), low = digit (text[i + 1]);

            if (high < 0 || low < 0)
                return fail ("not a hex digit");

            record.push_back ((uint8_t) (high * 16 + low));
        }

        if (record.size() < 5 || record[0] != record.size() - 5)
            return fail ("length");

        unsigned sum = 0;

        for (const auto b : record)
            sum += b;

        if ((sum & 0xffu) != 0)
            return fail ("checksum");

        const auto length = record[0];
        const auto address = (uint32_t) (record[1] << 8 | record[2]);
        const auto type = record[3];

        if (type == 0x00)
        {
            for (uint32_t i = 0; i < length; ++i)
                if (! result.bytes.emplace (base + (segment ? (address + i) & 0xffffu : address + i), record[4 + i]).second)
                    return fail ("a byte placed twice");
        }
        else if (type == 0x01)
        {
            if (length != 0)
                return fail ("end of file with data");

            result.records.push_back ({ lineNumber, record });
            break;
        }
        else if (type == 0x02 || type == 0x04)
        {
            if (length != 2 || address != 0)
                return fail ("address record");

            segment = type == 0x02;
            base = (uint32_t) (record[4] << 8 | record[5]) * (segment ? 16u : 65536u);
        }
        else if ((type == 0x03 || type == 0x05) && (length != 4 || address != 0))
        {
            return fail ("start address record");
        }

        result.records.push_back ({ lineNumber, record });
    }

    return result;
}

/** The raw bytes of each record of the file, in order. */
inline std::vector<std::vector<uint8_t>> recordBytes (const std::string& text)
{
    std::vector<std::vector<uint8_t>> raw;

    for (auto& record : readImageBytes (text).records)
        raw.push_back (std::move (record.raw));

    return raw;
}

} // namespace qhzel::oracle
