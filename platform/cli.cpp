// --help and --version for every program of the installation.
#include "platform/cli.h"

#include <cstdio>
#include <cstring>

int cli_help_or_version(int argc, char **argv, const char *program, const char *usage)
{
    if (argc < 2)
        return 0;
    if (strcmp(argv[1], "--help") == 0) {
        fputs(usage, stdout);
        fflush(stdout);
        return 1;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("%s (Halvoria) %s\n", program, HALVORIA_VERSION);
        fflush(stdout);
        return 1;
    }
    return 0;
}
