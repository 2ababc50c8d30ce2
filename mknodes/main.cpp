// mknodes HOME COUNT DROPFILE: the homes of a board's nodes, made from one configured home.
#include "mknodes/mknodes.h"
#include "platform/dosfs.h"

// The program lives in mknodes.cpp, where tests can reach it.
int main(int argc, char **argv)
{
    dos_program_start();
    return mknodes_main(argc, argv);
}
