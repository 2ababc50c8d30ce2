// Whose terminal /dev/tty is: asked of the descriptor itself, in a session of its own with a pty
// as its controlling terminal (as a forkpty host starts a door) and other descriptors beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/tty.h"
#include "support/testutil.h"

TEST(TtyOwner, OnlyTheSessionsOwnTerminalIsControlling)
{
    int verdict = tu_in_child([] {
        int ctty_m, ctty_s, other_m, other_s, p[2];
        if (setsid() < 0 || openpty(&ctty_m, &ctty_s, nullptr, nullptr, nullptr) != 0 ||
            ioctl(ctty_s, TIOCSCTTY, 0) != 0 || openpty(&other_m, &other_s, nullptr, nullptr, nullptr) != 0 ||
            pipe(p) != 0)
            return 100;
        int dev_tty = open("/dev/tty", O_RDWR);
        struct Row {
            int fd, controlling, sysop_opens;
        } rows[] = {
            {ctty_s, 1, 0},  // the pty the host made ours: the caller's line
            {dev_tty, 1, 0}, // /dev/tty itself
            {other_s, 0, 1}, // a pty of no session of ours: /dev/tty is the sysop's
            {p[0], 0, 1},    // a pipe or socket
            {-1, 0, 1},      // no caller's descriptor (a local login)
        };
        int bad = 0;
        for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
            int fd = tty_open_sysop(rows[i].fd, 0);
            if (tty_is_controlling(rows[i].fd) != rows[i].controlling || (fd >= 0) != (rows[i].sysop_opens == 1))
                bad |= 1 << i;
            if (fd >= 0)
                close(fd);
        }
        return bad;
    });
    EXPECT_EQ(verdict, 0) << "bit n set: row n answered wrongly";
}
