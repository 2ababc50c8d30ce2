// dropout KIND FILE [SOURCE]: a drop file for the door about to run.
#include "dropout/dropout.h"
#include "platform/dosfs.h"

char progname[21] = "dropout";

int main(int argc, char **argv)
{
    dos_program_start();
    return dropout_main(argc, argv);
}
