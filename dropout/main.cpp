// dropout KIND FILE [SOURCE]: a drop file for the door about to run.
#include "dropout/dropout.h"

char progname[21] = "dropout";

int main(int argc, char **argv)
{
    return dropout_main(argc, argv);
}
