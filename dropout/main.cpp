// dropout KIND FILE [SOURCE]: a drop file for the door about to run.
#include "dropout/dropout.h"
#include "platform/cli.h"
#include "platform/dosfs.h"

char progname[21] = "dropout";

int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "dropout", kDropoutUsage))
        return 0;
    dos_program_start();
    return dropout_main(argc, argv);
}
