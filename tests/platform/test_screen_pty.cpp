// The pty test terminal itself, on a small program with ANSI colour.
#include <gtest/gtest.h>

#include "support/ptyterm.h"
#include "support/testutil.h"

TEST(PtyTerm, ReadsTextColourAndExitOfAProgram)
{
    TempDir dir("hvpty");
    PtyTerm t;
    ASSERT_TRUE(t.start({"/usr/bin/printf", "ab\\033[1;31mRED\\033[0m\\r\\n\\033[44mx"}, dir.path));
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(t.row(0), "abRED");
    EXPECT_EQ(t.fg(0, 0), 7);
    EXPECT_EQ(t.fg(0, 2), 9); // bold red reads as the PC's light red
    EXPECT_TRUE(t.bold(0, 2));
    EXPECT_EQ(t.bg(1, 0), 4);
    int r = -1, c = -1;
    t.cursor(&r, &c);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 1);
}

TEST(PtyTerm, ChildSeesThePtyAsItsTerminalAndTypedKeys)
{
    TempDir dir("hvpty");
    PtyTerm t;
    // /dev/tty must be the pty; the shell echoes what is typed on it.
    ASSERT_TRUE(t.start({"/bin/sh", "-c", "read x </dev/tty; echo \"got:$x\"; exit 3"}, dir.path,
                        {{"HV_X", "1"}}));
    t.send("hello\r");
    EXPECT_TRUE(t.wait_for("got:hello"));
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_code, 3);
}

TEST(PtyTerm, WaitForGivesUpAndDestructorEndsTheProgram)
{
    TempDir dir("hvpty");
    PtyTerm t;
    ASSERT_TRUE(t.start({"/bin/sleep", "30"}, dir.path));
    EXPECT_FALSE(t.wait_for("never", 100));
    EXPECT_FALSE(t.wait_exit(50));
}

TEST(PtyTerm, Cp437OutputBecomesGlyphs)
{
    TempDir dir("hvpty");
    PtyTerm t;
    t.cp437_output = true;
    ASSERT_TRUE(t.start({"/usr/bin/printf", "\\311\\315\\273"}, dir.path));
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.row(0), "\u2554\u2550\u2557");
}
