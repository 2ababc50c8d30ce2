// dropfix: run by the batch loop before and after each door.
#include "dropfix/dropfix.h"
#include "platform/dosfs.h"

// The program entry: everything happens in dropfix_run, so tests can call it in-process.
int main(int argc, char **argv)
{
    dos_program_start();
    return dropfix_run(argc, argv);
}
