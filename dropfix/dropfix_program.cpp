// dropfix: run by the batch loop before and after each door. It is runbat's own executable
// under the name dropfix, so that runbat starts it without loading a program (see
// platform/batch/batch_exec.cpp).
#include "dropfix/dropfix.h"
#include "platform/cli.h"
#include "platform/dosfs.h"
#include "platform/sysoplog.h"

static const char kUsage[] =
    "Usage: dropfix [MENU DISPLAY]\n"
    "Run by KESTA.BAT in the home before and after every door. With no SECTIME.TMP it starts\n"
    "the call's SECTIME.TMP (the start menu MENU and its display files DISPLAY, by default\n"
    "velmoran.men and velm); otherwise it charges the whole minutes since the last charge to\n"
    "DOOR.SYS lines 18 and 19 (DOOR32.SYS line 9 on a DOOR32.SYS board) and writes\n"
    "SFDOORS.DAT. It never writes to the caller: its messages go to the sysop's terminal when\n"
    "there is one and to the sysop log (standard error, and HALVORIA_LOG).\n"
    "Exit status: 0 done; 1 a file could not be opened or written.\n";

// The program: everything happens in dropfix_run, so tests can call it in-process.
int dropfix_program(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "dropfix", kUsage))
        return 0;
    dos_program_start();
    sysoplog_open("dropfix");
    return dropfix_run(argc, argv);
}
