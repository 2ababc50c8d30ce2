// mknodes HOME COUNT DROPFILE: the homes of a board's nodes, made from one configured home.
#include "mknodes/mknodes.h"
#include "platform/cli.h"
#include "platform/dosfs.h"

static const char kUsage[] =
    "usage: mknodes HOME COUNT DROPFILE\n"
    "  makes HOME/node1 .. HOME/nodeCOUNT; {N} in DROPFILE is the node's number\n";

// The program lives in mknodes.cpp, where tests can reach it.
int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "mknodes", kUsage))
        return 0;
    dos_program_start();
    return mknodes_main(argc, argv);
}
