#pragma once

// QUORVENHALL logo outline as juce::Path stream data; LogoPathData.cpp is written by tools/artwork.
extern const unsigned char logoPathData[];
extern const int logoPathDataSize;
