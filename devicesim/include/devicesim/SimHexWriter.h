#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zel::devicesim
{

/** Sparse flash contents: address -> byte. Unwritten addresses are blank. */
using FlashMap = std::map<uint32_t, uint8_t>;

/**
    Applies binary Intel HEX records (length, address hi, address lo, type, data..., checksum)
    to a flash map, keeping the extended linear or segment address between records.
*/
class SimHexWriter final
{
public:
    /** Checks one record and applies it if it is sound. Returns an empty string on success,
        otherwise why the record was rejected (in which case nothing was written). */
    std::string apply (FlashMap& flash, const uint8_t* record, size_t size);

    void resetAddressing() noexcept
    {
        upperAddress = 0;
        segmentAddressing = false;
    }

    uint16_t extendedAddress() const noexcept { return upperAddress; }

    /** Reads Intel HEX text into a flash map with the same checks and addressing as the device.
        Stops at the end-of-file record; problems are appended to errors (with line numbers). */
    static FlashMap parseText (const char* text, size_t size, std::vector<std::string>* errors = nullptr);

private:
    uint16_t upperAddress = 0;
    bool segmentAddressing = false; // upperAddress is a segment (type 02), not the upper half (04)
};

} // namespace zel::devicesim
