// velmoran: the door menu the caller meets. One run lists menus until the caller picks a door
// (exit code 0, DORTORUN.BAT written) or leaves (exit code 1).
#include <cstdlib>
#include <cstring>

#include "kit/ck.h"
#include "menu/velmoran.h"
#include "platform/cli.h"
#include "platform/dosfs.h"
#include "platform/sysoplog.h"

static const char kUsage[] =
    "Usage: velmoran DROPFILE [PORT:...]\n"
    "The door menu the caller meets, run by KESTA.BAT with the home's DOOR.SYS (or another\n"
    "drop file: DOOR32.SYS, DORINFOx.DEF, CALLINFO.BBS, PCBOARD.SYS, GENERIC.SYS). It reads\n"
    "velmoran.ctl and SECTIME.TMP in the current directory and lists the menus until the\n"
    "caller picks a door or leaves.\n"
    "Exit status: 0 a door is ready in DORTORUN.BAT; 1 the caller left, or an error stopped\n"
    "the menu (the reason in the sysop log: standard error, and HALVORIA_LOG).\n";

// The whole run: start-up, then the cycle of listing and choosing.
int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "velmoran", kUsage))
        return 0;
    // Its own leftovers' directory is swept when the choice is written there, after the caller
    // has the first screen; nothing reads a leftover meanwhile.
    dos_program_start(0);
    sysoplog_open("velmoran");
    menu_kit_settings();
    if (argc < 2) {
        local_msg("\nIncorrect Syntax!\n");
        local_msg("VELMORAN DOOR.SYS (or full path and name to door info file)");
        sysoplog(kLogError, "Incorrect Syntax!: no drop file named on the command line");
        back_to_BBS();
        return 1;
    }
    char named[kWheredsLen];
    menu_copy(named, sizeof named, argv[1]); // as given: opening upper-cases it
    int rc = ck_open_door(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    if (rc != 0) {
        local_msg("Error opening door!");
        sysoplog(kLogError, "Error opening door!: refused: the drop file %s %s; the call ends",
                 named, ck_open_door_why(rc));
        back_to_BBS();
        return 1;
    }
    menu_door_open = 1;
    atexit(shut_down);
    ck_page_length = 0;
    menu_copy(whereds, sizeof whereds, argv[1]);
    getctlinfo();
    make_title();
    menu_copy(menfile, sizeof menfile, credits());
    if (RIP == 1)
        menu_copy(clrmenyn, sizeof clrmenyn, "y");
    set_menu_path();
    openbullet();
    int r;
    do {
        int n = whichdoor();
        r = n == -1 ? -1 : runit(n);
    } while (r != 0);
    return 0;
}
