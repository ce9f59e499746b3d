#pragma once

#include "BinaryData.h"

#include <cstddef>

/**
    What the front ends tell the engine: the device this product updates and the firmware it
    carries. Named here once; the version comes from the build.
*/
struct ZelProduct final
{
    static constexpr int vendorId = 0x04d8;
    static constexpr int productId = 0xf061;

    static const char* firmwareImage() noexcept { return BinaryData::QH_ZEL_fw_v11_23082022_hex; }
    static size_t firmwareImageSize() noexcept { return (size_t) BinaryData::QH_ZEL_fw_v11_23082022_hexSize; }

    static const char* version() noexcept { return QHZEL_VERSION; }
};
