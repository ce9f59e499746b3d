#pragma once

// The Lato Regular typeface, carried beside the generated resource set.
extern const char* const LatoRegular_ttf;
extern const int LatoRegular_ttfSize;
