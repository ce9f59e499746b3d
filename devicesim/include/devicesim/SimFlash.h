#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::devicesim
{

/** Flash contents: address -> byte, for every cell holding data. Absent cells read 0xFF. */
using FlashMap = std::map<uint32_t, uint8_t>;

/** Programming only clears bits; new, it holds an old firmware, as a unit from the shelf does. */
class SimFlash final
{
public:
    /** A cell programmed while it still held data. */
    struct Overwrite
    {
        uint32_t address = 0;
        uint8_t held = 0;       // what the cell held before
        uint8_t programmed = 0; // what was programmed; the cell now holds held & programmed

        bool operator== (const Overwrite& o) const noexcept { return address == o.address && held == o.held && programmed == o.programmed; }
    };

    void erase(); // the old firmware too; the overwrites and the extended address start again
    void program (uint32_t address, uint8_t value);
    uint8_t read (uint32_t address) const;
    /** Binary HEX records, the extended address kept between them: the rejected ones' numbers
        (from 1) and why (nothing of them written). */
    std::vector<std::pair<int, std::string>> applyRecords (const std::vector<uint8_t>& payload);
    FlashMap cells() const;
    const std::vector<Overwrite>& overwrites() const noexcept { return overwriteLog; }

    /** Made from the address alone, so every run sees the same. */
    static std::optional<uint8_t> oldFirmwareByte (uint32_t address) noexcept;

private:
    std::optional<uint8_t> heldAt (uint32_t address) const;
    std::string applyRecord (const uint8_t* record, size_t size);

    bool holdsOldFirmware = true; // until the first erase
    FlashMap written;             // since the last erase
    std::vector<Overwrite> overwriteLog;
    uint16_t upperAddress = 0;
    bool segmentAddressing = false; // upperAddress is a segment (type 02), not the upper half (04)
};

} // namespace zel::devicesim
