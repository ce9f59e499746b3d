#pragma once

#include "devicesim/SimFlash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel::devicesim
{

/** Applies binary HEX records to the flash, keeping the extended address between records. */
class SimHexWriter final
{
public:
    /** Empty, or why the record was rejected (nothing written). */
    std::string apply (SimFlash& flash, const uint8_t* record, size_t size);

    /** The rejected records' numbers (from 1) and why. */
    std::vector<std::pair<int, std::string>> applyAll (SimFlash& flash, const std::vector<uint8_t>& payload);

    void resetAddressing() noexcept
    {
        upperAddress = 0;
        segmentAddressing = false;
    }

private:
    uint16_t upperAddress = 0;
    bool segmentAddressing = false; // upperAddress is a segment (type 02), not the upper half (04)
};

} // namespace zel::devicesim
