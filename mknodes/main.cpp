// mknodes HOME COUNT DROPFILE: the homes of a board's nodes, made from one configured home.
#include "mknodes/mknodes.h"
#include "platform/cli.h"
#include "platform/dosfs.h"

// The program lives in mknodes.cpp, where tests can reach it.
int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "mknodes", kMknodesUsage))
        return 0;
    dos_program_start();
    return mknodes_main(argc, argv);
}
