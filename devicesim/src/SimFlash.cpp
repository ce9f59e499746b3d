/*
 * Models flash memory programmed by binary Intel HEX records. applyRecords cuts a payload into
 * records, applyRecord checks and interprets each one, and program stores the data bytes. Written
 * cells lie over an optional pattern standing for old firmware, and heldAt is the one place that
 * decides which of the two a cell shows. The address mode and upper address carry over from record
 * to record and from payload to payload until an erase.
 */
#include "devicesim/SimFlash.h"

#include <algorithm>
#include <cstdio>

namespace zel::devicesim
{

namespace
{
    struct Range
    {
        // end is exclusive: 0x1FC02FF0 to 0x1FC03000 covers 16 cells.
        uint32_t first, end;
    };

    // The older firmware's program memory is a little shorter than today's image.
    constexpr Range oldFirmwareRanges[] = { { 0x1D009000u, 0x1D012C00u }, { 0x1FC02FF0u, 0x1FC03000u } };
    constexpr size_t recordOverhead = 5; // length, address hi, address lo, type, checksum

    std::string hexByte (unsigned value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%02X", value & 0xFFu);
        return text;
    }
} // namespace

// The value depends on the address alone, so the old content needs no storage and reads the same
// each time. Outside the ranges there is no value, which means a blank cell.
std::optional<uint8_t> SimFlash::oldFirmwareByte (uint32_t address) noexcept
{
    for (const auto& range : oldFirmwareRanges)
    {
        if (address >= range.first && address < range.end)
        {
            // A mix of the address, so that neighbouring cells differ like code does.
            auto x = address * 0x9E3779B1u;
            x ^= x >> 15;
            x *= 0x85EBCA77u;
            x ^= x >> 13;
            return static_cast<uint8_t> (x);
        }
    }

    return std::nullopt;
}

// Also resets the addressing, so data records that follow start at upper address 0 in linear mode
// until an address record arrives.
void SimFlash::erase()
{
    holdsOldFirmware = false;
    written.clear();
    overwriteLog.clear();
    upperAddress = 0;
    segmentAddressing = false;
}

// An empty result means blank, which differs from a cell that was programmed with 0xFF.
std::optional<uint8_t> SimFlash::heldAt (uint32_t address) const
{
    if (const auto it = written.find (address); it != written.end())
        return it->second;

    return holdsOldFirmware ? oldFirmwareByte (address) : std::nullopt;
}

// Programming can only clear bits; only an erase sets them again. Writing 0x3C over 0xF0 leaves
// 0x30.
void SimFlash::program (uint32_t address, uint8_t value)
{
    if (const auto held = heldAt (address))
    {
        // Logged with the value asked for, before the AND, and even when it equals the held one.
        overwriteLog.push_back ({ address, *held, value });
        value = static_cast<uint8_t> (value & *held);
    }

    written[address] = value;
}

// A blank cell reads as 0xFF.
uint8_t SimFlash::read (uint32_t address) const
{
    return heldAt (address).value_or (0xFF);
}

FlashMap SimFlash::cells() const
{
    if (! holdsOldFirmware)
        return written;

    FlashMap result;

    for (const auto& range : oldFirmwareRanges)
        for (auto address = range.first; address < range.end; ++address)
            result.emplace_hint (result.end(), address, *oldFirmwareByte (address));

    // Written cells go in last, so that they replace the old firmware's bytes.
    for (const auto& [address, value] : written)
        result[address] = value;

    return result;
}

// Returns an empty string on success, otherwise the problem. The checks come before any change, so
// a rejected record leaves cells and addressing as they were.
std::string SimFlash::applyRecord (const uint8_t* record, size_t size)
{
    // This check must come first, as the fixed fields are read without further bounds checks.
    if (size < recordOverhead)
        return "record of " + std::to_string (size) + " bytes is shorter than the 5-byte minimum";

    const size_t dataLength = record[0];
    const size_t presentData = size - recordOverhead;

    if (dataLength != presentData)
        return "length byte says " + std::to_string (dataLength) + " data bytes but "
             + std::to_string (presentData) + " are present";

    unsigned sum = 0;

    for (size_t i = 0; i < size; ++i)
        sum += record[i];

    // The checksum byte brings the sum of all bytes to 0 modulo 256: 00 00 00 01 FF sums to 0x100
    // and passes.
    if ((sum & 0xFFu) != 0)
        return "checksum " + hexByte (record[size - 1]) + " is wrong (record sums to "
             + hexByte (sum) + ")";

    const auto type = record[3];
    const auto* data = record + 4;

    switch (type)
    {
        case 0x00:
        {
            // Within a segment the offset wraps; under a linear address it runs on past 64 KiB.
            const auto base = static_cast<uint32_t> (upperAddress) << (segmentAddressing ? 4 : 16);
            // In linear mode, upper address 0x1D00 and offset 0x9000 give 0x1D009000. In segment
            // mode, 0x1200 gives a base of 0x12000.
            const auto offset = static_cast<uint32_t> ((record[1] << 8) | record[2]);

            for (uint32_t i = 0; i < dataLength; ++i)
                program (base + (segmentAddressing ? (offset + i) & 0xFFFFu : offset + i), data[i]);

            return {};
        }

        // An end-of-file record changes nothing; records after it in the payload are still
        // applied.
        case 0x01:
            return dataLength == 0 ? std::string() : "end-of-file record carries " + std::to_string (dataLength) + " data bytes";

        case 0x02:
        case 0x04:
            if (dataLength != 2)
                return std::string (type == 0x02 ? "extended segment" : "extended linear") + " address record carries "
                     + std::to_string (dataLength) + " data bytes instead of 2";

            segmentAddressing = type == 0x02;
            upperAddress = static_cast<uint16_t> ((data[0] << 8) | data[1]);
            return {};

        case 0x03:
        case 0x05:
            // A start address means nothing to the flash.
            if (dataLength != 4)
                return "start address record carries " + std::to_string (dataLength) + " data bytes instead of 4";

            return {};

        default:
            return "unsupported record type " + hexByte (type);
    }
}

// Returns record numbers, counted from 1, with their problems. A bad record does not stop the
// rest.
std::vector<std::pair<int, std::string>> SimFlash::applyRecords (const std::vector<uint8_t>& payload)
{
    if (payload.empty())
        return { { 1, "program command carries no record" } };

    std::vector<std::pair<int, std::string>> problems;
    size_t pos = 0;

    for (int recordNumber = 1; pos < payload.size(); ++recordNumber)
    {
        const auto remaining = payload.size() - pos;
        // With a length byte of 0x10 and 12 bytes left, 21 are declared but 12 are passed on, and
        // applyRecord reports 16 against 7 present.
        const auto declared = static_cast<size_t> (payload[pos]) + 5;
        // A length byte claiming more than is there takes the rest, so the check reports it.
        const auto size = remaining < 5 ? remaining : std::min (declared, remaining);

        if (auto problem = applyRecord (payload.data() + pos, size); ! problem.empty())
            problems.emplace_back (recordNumber, std::move (problem));

        // size is at least 1 here, so the loop always ends.
        pos += size;
    }

    return problems;
}

} // namespace zel::devicesim
