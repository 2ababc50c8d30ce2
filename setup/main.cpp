// setup: the sysop's full-screen configuration program, run by hand in the Halvoria directory.
#include <cstdio>

#include "platform/cli.h"
#include "platform/dosfs.h"
#include "setup/setup.h"

static const char kUsage[] =
    "Usage: setup\n"
    "The sysop's full-screen editor, run by hand in the Halvoria home on the sysop's own\n"
    "terminal: I installs and configures doors in the menu files, E edits velmoran.ctl, C\n"
    "writes a new KESTA.BAT, Q quits.\n";

// Opens the sysop's terminal, runs the main menu and gives the terminal back.
int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "setup", kUsage))
        return 0;
    dos_program_start();
    if (!keyboard_open(-1)) {
        fputs("setup: needs the sysop's terminal (no /dev/tty to read keys from)\n", stderr);
        return 1;
    }
    screen_render_open(-1);
    int rc = setup_main();
    twin_exit(rc, nullptr);
}
