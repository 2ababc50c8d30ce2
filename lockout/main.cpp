// lockout DROPFILE LISTBASE: exit code 1 refuses the door to the caller, 0 lets them in.
#include "lockout/lockout.h"
#include "platform/cli.h"

static const char kUsage[] =
    "Usage: lockout DROPFILE LISTBASE\n"
    "Run from DORTORUN.BAT before a door: exit 1, and \"You are not allowed to use this door.\"\n"
    "to the caller, when the caller DROPFILE names is listed in LISTBASE.LST (one name a line,\n"
    "any case); exit 0 otherwise.\n";

// The check itself lives in lockout.cpp, where tests can reach it.
int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "lockout", kUsage))
        return 0;
    return lockout_main(argc, argv);
}
