// The renderer and the keyboard on a real terminal: test_platform runs itself on a pty as a
// small screen program (chosen by HV_RENDER_CHILD) and reads the result through libvterm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pump.h"
#include "platform/screen.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

// Writes text with one attribute from (row, col) through the BIOS services.
static void put_text(int row, int col, const char *s, uint8_t attr)
{
    for (; *s; s++, col++) {
        bios_set_cursor(row, col);
        bios_write_char_attr(static_cast<uint8_t>(*s), attr, 1);
    }
}

// The child: a screen of coloured cells, then every key shown as its key word until 'q'.
static int render_child()
{
    screen_reset();
    put_text(0, 0, "Hello", 0x1E);
    const uint8_t glyphs[] = {0x01, 0x03, 0x7F, 0xC9, 0xB0, 0xDB, 0x00};
    put_text(1, 0, reinterpret_cast<const char *>(glyphs), 0x0C);
    put_text(2, 0, "B", 0x87);
    put_text(24, 75, "END", 0x70);
    int caller = -1;
    if (getenv("HV_RENDER_CALLER_IS_TTY"))
        caller = 0; // the pty on standard input, as a forkpty host hands a door its caller
    if (!screen_render_open(caller)) {
        fprintf(stderr, "not painting\n");
        return 2;
    }
    keyboard_open(caller);
    bios_set_cursor(5, 10);
    int row = 3;
    for (;;) {
        pump(-1);
        while (keyboard_key_waiting()) {
            uint16_t k = keyboard_read_key();
            if ((k & 0xFF) == 'q') {
                screen_render_close();
                keyboard_close();
                return 0;
            }
            char text[8];
            snprintf(text, sizeof text, "%04X", k);
            put_text(row, 0, text, 0x07);
            row = row < 20 ? row + 1 : 3;
            bios_set_cursor(5, 10);
        }
    }
}

// Runs before main when the binary is started as the child.
static int render_child_hook = [] {
    if (getenv("HV_RENDER_CHILD"))
        _exit(render_child());
    return 0;
}();


TEST(ScreenRender, PaintsGlyphsAndColoursOnEightAndSixteenColourTerminals)
{
    (void)render_child_hook;
    char self[512];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (const char *term : {"xterm-256color", "xterm"}) {
        SCOPED_TRACE(term);
        TempDir dir("hvrender");
        PtyTerm t;
        ASSERT_TRUE(t.start({"/bin/sh", "-c", "\"$0\"; echo \"rc=$?\"; stty -a", self}, dir.path,
                            {{"HV_RENDER_CHILD", "1"}, {"TERM", term}}));
        ASSERT_TRUE(t.wait_for("Hello"));
        t.pump(100);
        EXPECT_EQ(t.row(0), "Hello");
        EXPECT_EQ(t.fg(0, 0), 11); // yellow (bright brown)
        EXPECT_EQ(t.bg(0, 0), 4);  // on blue
        EXPECT_EQ(t.row(1), "\u263A\u2665\u2302\u2554\u2591\u2588");
        EXPECT_EQ(t.fg(1, 0), 9); // light red
        EXPECT_EQ(t.bg(1, 0), 0);
        EXPECT_TRUE(t.blink(2, 0));
        EXPECT_EQ(t.fg(2, 0), 7);
        EXPECT_FALSE(t.blink(0, 0));
        EXPECT_EQ(t.row(24), std::string(75, ' ') + "END");
        EXPECT_EQ(t.fg(24, 75), 0);
        EXPECT_EQ(t.bg(24, 75), 7);
        int r = -1, c = -1;
        t.cursor(&r, &c);
        EXPECT_EQ(r, 5);
        EXPECT_EQ(c, 10);

        // Keys through the raw terminal, a lone Esc decided by the pump's timeout.
        t.send("\033OP");
        ASSERT_TRUE(t.wait_for("3B00"));
        t.send("\033");
        ASSERT_TRUE(t.wait_for("011B"));
        t.send("\033[6~a");
        ASSERT_TRUE(t.wait_for("1E61"));
        EXPECT_EQ(t.row(5), "5100");
        t.send("q");
        ASSERT_TRUE(t.wait_exit());
        std::string s = t.screen();
        EXPECT_NE(s.find("rc=0"), std::string::npos);
        // The sysop's modes came back and no alternate screen was left on.
        EXPECT_NE(s.find(" icanon"), std::string::npos) << s;
        EXPECT_NE(s.find(" echo "), std::string::npos) << s;
        size_t on = t.raw.rfind("\033[?1049h");
        EXPECT_TRUE(on == std::string::npos || t.raw.rfind("\033[?1049l") > on);
    }
}

TEST(ScreenRender, DoesNotPaintOnTheCallersOwnTerminal)
{
    char self[512];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    TempDir dir("hvrender");
    PtyTerm t;
    ASSERT_TRUE(t.start({"/bin/sh", "-c", "\"$0\"; echo \"rc=$?\"", self}, dir.path,
                        {{"HV_RENDER_CHILD", "1"}, {"HV_RENDER_CALLER_IS_TTY", "1"}}));
    ASSERT_TRUE(t.wait_exit());
    EXPECT_NE(t.screen().find("not painting"), std::string::npos);
    EXPECT_NE(t.screen().find("rc=2"), std::string::npos);
    EXPECT_EQ(t.screen().find("Hello"), std::string::npos);
}
