// zel-devicesim-model FOLDER: one simulated ZEL shared by every process whose ZEL_STANDIN_SHARED
// names FOLDER. ZEL_STANDIN sets it up as for a single process; at SIGINT or SIGTERM it writes
// FOLDER/received.log (every write and command it received) and ZEL_STANDIN_FLASH_FILE, and ends.

#include "devicesim/SharedModel.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: zel-devicesim-model FOLDER\n", stderr);
        return 2;
    }

    return zel::devicesim::SharedModel::serve (argv[1]);
}
