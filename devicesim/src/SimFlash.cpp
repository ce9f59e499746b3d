/*
 * Models flash memory as a sparse map of written cells laid over old firmware bytes that are
 * computed from the address. Until erase() empties both layers, writing to a held cell can only
 * clear bits, and each such write is logged. A cell in neither layer reads as 0xFF.
 */
#include "devicesim/SimFlash.h"

namespace zel::devicesim
{

namespace
{
    struct Range
    {
        uint32_t first, end;
    };

    // The older firmware's program memory is a little shorter than today's image.
    constexpr Range oldFirmwareRanges[] = { { 0x1D009000u, 0x1D012C00u }, { 0x1FC02FF0u, 0x1FC03000u } };
} // namespace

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

void SimFlash::erase()
{
    // The log goes too, so it covers only the writes since the last erase.
    holdsOldFirmware = false;
    written.clear();
    overwriteLog.clear();
}

std::optional<uint8_t> SimFlash::heldAt (uint32_t address) const
{
    if (const auto it = written.find (address); it != written.end())
        return it->second;

    return holdsOldFirmware ? oldFirmwareByte (address) : std::nullopt;
}

void SimFlash::program (uint32_t address, uint8_t value)
{
    // Old firmware cells count as held: writing 0x0F over 0xF0 logs the requested 0x0F, then
    // stores 0x00.
    if (const auto held = heldAt (address))
    {
        overwriteLog.push_back ({ address, *held, value });
        value = static_cast<uint8_t> (value & *held);
    }

    written[address] = value;
}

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

    // Written cells go in last because they replace the firmware byte at the same address.
    for (const auto& [address, value] : written)
        result[address] = value;

    return result;
}

} // namespace zel::devicesim
