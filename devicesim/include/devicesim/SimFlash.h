#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace zel::devicesim
{

/** Flash contents: address -> byte, for every cell holding data. Absent cells read 0xFF. */
using FlashMap = std::map<uint32_t, uint8_t>;

/**
    The bootloader's flash memory, as the device has it: an erase sets every cell to 0xFF, and
    programming can only clear bits, so a cell programmed twice holds the AND of both values.

    A new flash holds an old firmware (oldFirmwareByte), as a unit from the shelf does, not blank
    memory. Every cell programmed again without an erase since its last write is recorded.
*/
class SimFlash final
{
public:
    /** A cell programmed while it still held data: the old firmware, or an earlier write since
        the last erase. */
    struct Overwrite
    {
        uint32_t address = 0;
        uint8_t held = 0;       // what the cell held before
        uint8_t programmed = 0; // what was programmed; the cell now holds held & programmed

        bool operator== (const Overwrite& other) const noexcept
        {
            return address == other.address && held == other.held && programmed == other.programmed;
        }
    };

    /** Every cell to 0xFF, the old firmware included; the record of overwrites starts again. */
    void erase();

    void program (uint32_t address, uint8_t value);

    uint8_t read (uint32_t address) const;

    /** Every cell holding data (written since the last erase, or the old firmware) and what it reads. */
    FlashMap cells() const;

    /** The cells programmed again without an erase since the last erase, in order. */
    const std::vector<Overwrite>& overwrites() const noexcept { return overwriteLog; }

    /** What the old firmware holds at this address, or nothing where it holds no data. It covers
        program memory 0x1D009000..0x1D012BFF and the configuration words 0x1FC02FF0..0x1FC02FFF
        with bytes made from the address alone, so every run sees the same. */
    static std::optional<uint8_t> oldFirmwareByte (uint32_t address) noexcept;

private:
    std::optional<uint8_t> heldAt (uint32_t address) const;

    bool holdsOldFirmware = true; // until the first erase
    FlashMap written;             // cells programmed since the last erase (or since new)
    std::vector<Overwrite> overwriteLog;
};

} // namespace zel::devicesim
