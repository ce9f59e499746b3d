/*
 * Gives the font bytes and size from LatoFontData global names.
 */
#include "EmbeddedFont.h"

#include "LatoFontData.h"

const char* const LatoRegular_ttf = LatoFontData::LatoRegular_ttf;
const int LatoRegular_ttfSize = LatoFontData::LatoRegular_ttfSize;
