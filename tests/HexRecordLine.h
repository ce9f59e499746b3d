#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** One Intel HEX record line, lower case, with its checksum and CR LF. */
inline std::string recordLine (int address, int type, const std::vector<juce::uint8>& data)
{
    std::vector<juce::uint8> bytes { (juce::uint8) data.size(), (juce::uint8) (address >> 8), (juce::uint8) address, (juce::uint8) type };
    bytes.insert (bytes.end(), data.begin(), data.end());

    int sum = 0;

    for (auto b : bytes)
        sum += b;

    bytes.push_back ((juce::uint8) (-sum));

    std::string line = ":";

    for (auto b : bytes)
        line += juce::String::toHexString ((int) b).paddedLeft ('0', 2).toStdString();

    return line + "\r\n";
}
