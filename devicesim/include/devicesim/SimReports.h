#pragma once

#include <cstddef>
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

    SimReports() = delete;
};

} // namespace zel::devicesim
