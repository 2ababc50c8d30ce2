// doorslot LIMIT SLOTFILE: the guard DORTORUN.BAT runs before a door that only LIMIT callers may
// run at once. It takes a free slot of the door and hands it to the runbat that runs
// DORTORUN.BAT, which holds it until DORTORUN.BAT ends, so the slot is the door's for its whole
// run and is freed however that run ends. Exit 0: the door may run; 1: every slot is held (the
// caller is told, and the loop takes the caller back to the menu).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cli.h"
#include "platform/doorslot.h"
#include "platform/sysoplog.h"

static const char kUsage[] =
    "usage: doorslot LIMIT SLOTFILE (LIMIT 1 to 99)\n"
    "Run from DORTORUN.BAT before a door that only LIMIT callers may run at once: takes a\n"
    "free slot in SLOTFILE for the door's whole run. Exit 0: the door may run; 1: every slot\n"
    "is held (the caller is told); 2: usage.\n";

static const char kInUse[] = "\r\nThat door is in use by another caller. Please try it again "
                             "later.\r\n";

int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "doorslot", kUsage))
        return 0;
    sysoplog_open("doorslot");
    sysoplog_caller_fd(1);
    char *end = nullptr;
    long limit = argc == 3 ? strtol(argv[1], &end, 10) : 0;
    if (argc != 3 || *end || limit < 1 || limit > kDoorLimitMax) {
        fprintf(stderr, "usage: doorslot LIMIT SLOTFILE (LIMIT 1 to %d)\n", kDoorLimitMax);
        return 2;
    }
    int fd = doorslot_take(argv[2], static_cast<int>(limit));
    if (fd < 0 && errno == EWOULDBLOCK) {
        sysoplog(kLogNotice, "door of %s refused: its %ld slot%s in use", argv[2], limit,
                 limit == 1 ? " is" : "s are");
        fputs(kInUse, stdout);
        fflush(stdout);
        sleep(2); // the menu's screen comes next: let the caller read why
        return 1;
    }
    if (fd < 0) {
        // The limit cannot be kept; the caller is not kept from the door for that.
        sysoplog(kLogWarning, "cannot lock %s (%s): the door runs without its limit", argv[2],
                 strerror(errno));
        return 0;
    }
    if (doorslot_hand_over(fd) != 0)
        sysoplog(kLogWarning, "no runbat to hold the slot of %s: the door runs without its "
                              "limit", argv[2]);
    return 0;
}
