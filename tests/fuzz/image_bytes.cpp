// Prints what the tests' own reading of an Intel HEX file (ImageBytes.h) places, one line per
// byte ("AAAAAAAA BB", ascending), or "problem: ..." when it refuses the file; for
// check_image_bytes.py, which holds it against Python's IntelHex.

#include "ImageBytes.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FILE.hex\n", argv[0]);
        return 2;
    }

    std::ifstream in (argv[1], std::ios::binary);
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto image = qhzel::oracle::readImageBytes (text);

    if (! image.problem.empty())
    {
        std::printf ("problem: %s\n", image.problem.c_str());
        return 0;
    }

    for (const auto& [address, value] : image.bytes)
        std::printf ("%08X %02X\n", (unsigned) address, (unsigned) value);

    return 0;
}
