// setup: the sysop's full-screen configuration program, run by hand in the Halvoria directory.
#include <cstdio>

#include "platform/dosfs.h"
#include "setup/setup.h"

// Opens the sysop's terminal, runs the main menu and gives the terminal back.
int main()
{
    dos_program_start();
    if (!keyboard_open(-1)) {
        fputs("setup: needs the sysop's terminal (no /dev/tty to read keys from)\n", stderr);
        return 1;
    }
    screen_render_open(-1);
    int rc = setup_main();
    twin_exit(rc, nullptr);
}
