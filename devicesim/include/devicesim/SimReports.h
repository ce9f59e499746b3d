#pragma once

#include "devicesim/SimConfig.h"

#include <cstddef>
#include <functional>
#include <cstdint>
#include <vector>

namespace zel::devicesim
{

/** Packs the bytes of an answer into the input reports the device sends. */
class SimReports final
{
public:
    /** Reports of reportSize bytes, zeros after the stream. splitAt >= 0 spreads the stream over
        two reports, splitAt bytes in the first (0: half); -1 packs it as it comes. */
    static std::vector<std::vector<uint8_t>> pack (const std::vector<uint8_t>& stream, size_t reportSize, int splitAt);

    /** The reports of one answer frame, with the faults that take gives for it (of the kinds
        unknownCode, verify, badCrc, garbage, split, twoInReport and stray). */
    static std::vector<std::vector<uint8_t>> answer (uint8_t code, std::vector<uint8_t> data, size_t reportSize,
                                                     const std::function<std::optional<FaultRule> (Fault)>& take);

    SimReports() = delete;
};

} // namespace zel::devicesim
