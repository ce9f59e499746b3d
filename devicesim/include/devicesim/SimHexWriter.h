#pragma once

#include "devicesim/SimFlash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel::devicesim
{

/**
    Applies binary Intel HEX records (length, address hi, address lo, type, data..., checksum)
    to the flash, keeping the extended linear or segment address between records.
*/
class SimHexWriter final
{
public:
    /** Checks one record and applies it if it is sound. Returns an empty string on success,
        otherwise why the record was rejected (in which case nothing was written). */
    std::string apply (SimFlash& flash, const uint8_t* record, size_t size);

    /** Every record of a program command's payload, each checked and applied; the rejected
        ones' numbers (from 1) and why. */
    std::vector<std::pair<int, std::string>> applyAll (SimFlash& flash, const std::vector<uint8_t>& payload);

    void resetAddressing() noexcept
    {
        upperAddress = 0;
        segmentAddressing = false;
    }

    uint16_t extendedAddress() const noexcept { return upperAddress; }

private:
    uint16_t upperAddress = 0;
    bool segmentAddressing = false; // upperAddress is a segment (type 02), not the upper half (04)
};

} // namespace zel::devicesim
