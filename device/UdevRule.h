#pragma once

#include <juce_core/juce_core.h>

/** Where the udev rule that opens the bootloader's hidraw node to the user is (Linux). */
class UdevRule final
{
public:
    static constexpr const char* fileName = "70-qh-zel-bootloader.rules";

    /** The installed rule's path, in the folders udev reads (a package's first); empty when none. */
    static juce::String findInstalled();

    /** The rule of the source tree this program was built in (its build folder lies in a
        checkout); empty for a program installed or copied elsewhere. */
    static juce::String findInSourceTree();

    UdevRule() = delete;
};
