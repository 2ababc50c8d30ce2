// doorserver BOARD: one caller's connection, from the listener that accepted it to a node's loop.
#include "doorserver/doorserver.h"
#include "platform/cli.h"

static const char kUsage[] =
    "Usage: doorserver [--telnet | --rlogin | --ssh [--ask] [--keys FILE]] BOARD\n"
    "       doorserver --hash-secret < SECRET\n"
    "  BOARD is a home mknodes made nodes in; the caller is on standard input and output\n"
    "  (or the one socket systemd passes)\n";

// The program lives in serve.cpp, where tests can reach its parts.
int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "doorserver", kUsage))
        return 0;
    return doorserver_main(argc, argv);
}
