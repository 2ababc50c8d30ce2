// dropinfo FILE: shows what the door kit reads from a drop file.
#include <cstdio>

#include "kit/host/host.h"

char progname[21] = "dropinfo";

// Reads the drop file named on the command line.
int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: dropinfo FILE\n");
        return 3;
    }
    return door_read_dropfile(argv[1]);
}
