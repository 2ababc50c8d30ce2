// Line input, stacked answers, the paging prompt, the Enter prompt and the prompt colours, with
// keys typed on the local keyboard and what goes to the caller captured.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/terminal/line.h"
#include "support/kitfixture.h"

namespace
{

std::string &remote = kit_remote; // what the kit handed to the caller's line

struct Input : KitLocalTest {
    void SetUp() override
    {
        KitLocalTest::SetUp();
        ck_graphics = 1;
        ck_min_left = 2880; // the time check never ends these calls
    }
};

// Types text on the local keyboard, one key word per character.
void type(const std::string &text)
{
    for (unsigned char c : text)
        keyboard_push_key(c);
}

size_t count_of(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos;
         p = hay.find(needle, p + needle.size()))
        n++;
    return n;
}

TEST_F(Input, LineEditing)
{
    struct Case {
        const char *keys;
        int max;
        uint8_t dots;
        const char *line;
        const char *echo;
    } cases[] = {
        {"abcd\r", 3, 0, "abc", "abc\a"}, // one bell for the refused d
        {"\b\bx\r", 5, 0, "x", "x"},      // backspace on an empty line sends nothing
        {"ab\bc\r", 5, 0, "ac", "ab\b \bc"},
        {"pw\r", 8, '*', "pw", "**"},       // the mask is echoed instead
        {"a\x1b\t\nb\r", 5, 0, "ab", "ab"}, // other control keys are ignored
        {"\x7f\r", 5, 0, "\x7f", "\x7f"},   // 127 is an ordinary character
        {"\r", 5, 0, "", ""},
    };
    for (const Case &c : cases) {
        remote.clear();
        keyboard_reset();
        ck_DOTS = c.dots;
        type(c.keys);
        char buf[16];
        memset(buf, 'Z', sizeof buf);
        ck_input(buf, c.max);
        EXPECT_STREQ(buf, c.line) << "keys " << c.keys;
        EXPECT_EQ(remote, c.echo) << "keys " << c.keys;
        EXPECT_EQ(ck_DUMP_USER, 0);
    }
}

TEST_F(Input, LocalEchoAndUnclaimedExtendedKeyEndsTheLine)
{
    type("ab");
    keyboard_push_key(0x4800); // cursor up, not a sysop key
    type("c\r");
    char buf[8];
    ck_input(buf, 7);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(kit_row_text(0), "ab");
    // The keys after it are still there for the next read.
    ck_input(buf, 7);
    EXPECT_STREQ(buf, "c");
}

TEST_F(Input, InputReturnsWhatWasTypedWhenTheCallEnds)
{
    type("ab");
    ck_DUMP_USER = 1;
    char buf[8] = "old";
    ck_input(buf, 7);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ck_wait_keypress(), 1);
    ck_DUMP_USER = 0;
    EXPECT_EQ(ck_wait_keypress(), 'a');
    EXPECT_EQ(ck_key_source, 1);
}

TEST_F(Input, StackedTokens)
{
    std::string late(120, ' ');
    late += "Z";
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"1 2;3", {"1", "2", "3"}},
        {";;", {}},
        {"", {}},
        {"  ;X", {"X"}},
        {"A;;B  C;", {"A", "B", "C"}},
        {"LONGWORD", {"LONGWORD"}},
        {late, {"Z"}},
    };
    for (const Case &c : cases) {
        par_pending = 0;
        snprintf(ck_cmdline, sizeof ck_cmdline, "%s", c.line.c_str());
        std::vector<std::string> got;
        while (ck_get_nextpar())
            got.push_back(ck_par);
        EXPECT_EQ(got, c.tokens) << "line \"" << c.line << "\"";
        EXPECT_EQ(ck_cmdline[0], 0);
        EXPECT_STREQ(ck_par, "");
        EXPECT_EQ(ck_get_nextpar(), 0);
    }
}

TEST_F(Input, NewLineRestartsTokenizing)
{
    type("a b c\r");
    ck_get_cmdline();
    EXPECT_STREQ(ck_cmdline, "A B C");
    ASSERT_EQ(ck_get_nextpar(), 1);
    EXPECT_STREQ(ck_par, "A");
    type("x;y\r");
    ck_get_cmdline();
    ASSERT_EQ(ck_get_nextpar(), 1);
    EXPECT_STREQ(ck_par, "X");
    ASSERT_EQ(ck_get_nextpar(), 1);
    EXPECT_STREQ(ck_par, "Y");
    EXPECT_EQ(ck_get_nextpar(), 0);
}

TEST_F(Input, MorePrompt)
{
    struct Case {
        const char *keys;
        int16_t ctrlk;
        int result;
        const char *left; // the next stacked token afterwards ("" none)
    } cases[] = {
        // A nonstop answer is not taken apart, so it is still there as a token.
        {"n\r", 0, 2, ""},    {"ns\r", 0, 0, "NS"}, {"nsx\r", 0, 0, "NSX"},
        {"\r", 0, 1, ""},     {"y\r", 0, 1, ""},    {"yes\r", 0, 1, ""},
        {"Y;3\r", 0, 1, "3"}, {"y\r", 1, 2, ""},    {"no 4\r", 0, 2, "4"},
    };
    for (const Case &c : cases) {
        remote.clear();
        keyboard_reset();
        if (c.ctrlk) {
            ck_CtrlK_ON();
            ctrlk_seen = 1;
        }
        type(c.keys);
        EXPECT_EQ(ck_nomore(), c.result) << "keys " << c.keys;
        EXPECT_EQ(ck_get_nextpar() ? ck_par : "", std::string(c.left)) << "keys " << c.keys;
        // Prompt and answer are erased: 44 for the prompt, one more per character answered.
        size_t answered = strcspn(c.keys, "\r");
        EXPECT_EQ(count_of(remote, "\b \b"), 44 + answered) << "keys " << c.keys;
        ck_CtrlK_OFF();
    }
    EXPECT_NE(remote.find("\x1b[1;33mMore: \x1b[1;32m (Enter) or (Y)es, (N)o, (NS)nonstop? "),
              std::string::npos);
}

TEST_F(Input, PromptColoursAndDefaults)
{
    ck_color(7);
    ck_s_puts("\r\n");
    remote.clear();
    type("\r");
    ck_get_defyn("Go? ", 1);
    EXPECT_EQ(remote, "\x1b[1;33mGo? \x1b[1;32m(Enter=yes) \x1b[0;37m");
    EXPECT_EQ(kit_row_text(1), "Go? (Enter=yes)");
    EXPECT_EQ(screen_cells[1][0].attr, 14);
    EXPECT_EQ(screen_cells[1][4].attr, 10);
    EXPECT_EQ(get_local_attr(), 7);

    remote.clear();
    type("\r");
    ck_get_defyn("Go? ", 0);
    EXPECT_NE(remote.find("(Enter=no) "), std::string::npos);

    remote.clear();
    type("\r");
    ck_get_defn("Name ", "[none] ");
    EXPECT_EQ(remote, "\x1b[1;33mName \x1b[1;32m[none] \x1b[0;37m(Enter=none)? ");

    remote.clear();
    type("\r");
    ck_get_defen("Pick ");
    EXPECT_EQ(remote, "\x1b[1;33mPick \x1b[1;32m(Enter=none)? \x1b[0;37m");
}

TEST_F(Input, UnclaimedFunctionKeyMakesThePromptReadAgain)
{
    type("ab");
    keyboard_push_key(0x3C00); // F2, not taken by the sysop console here
    type("cd\r");
    ck_get_def("? ", "");
    EXPECT_STREQ(ck_cmdline, "CD");
}

// An unclaimed key left over while the call is ending must not keep the prompt reading forever.
TEST_F(Input, PromptStopsRereadingWhenTheCallEnds)
{
    local_ext_key = 1;
    ck_DUMP_USER = 1;
    ck_get_def("? ", "");
    EXPECT_STREQ(ck_cmdline, "");
}

TEST_F(Input, RawAnswerIsErasedWithThePrompt)
{
    type("ab\r");
    ck_get_cmdline_raw(5);
    EXPECT_STREQ(ck_cmdline, "AB");
    EXPECT_EQ(count_of(remote, "\b \b"), 7u);
}

TEST_F(Input, EnterPromptIsErased)
{
    const std::string prompt = " Press (Enter) to continue: ";
    for (int ansi = 0; ansi <= 1; ansi++) {
        screen_reset();
        ansi_driver_reset();
        remote.clear();
        ck_set_ANSI(ansi);
        ck_set_r_c(3, 11);
        type("x\r");
        ck_force_enter();
        std::string step = ansi ? " \x1b[2D" : " \b\b";
        std::string want = prompt;
        for (size_t i = 0; i < prompt.size() + 1; i++)
            want += step;
        EXPECT_EQ(remote, want) << "ansi " << ansi;
        EXPECT_EQ(kit_row_text(2), "") << "ansi " << ansi;
        EXPECT_EQ(get_cursor_col(), 10) << "ansi " << ansi; // one before the prompt
        EXPECT_FALSE(keyboard_key_waiting());
    }
    // A call that is ending does not wait for the Enter.
    remote.clear();
    ck_DUMP_USER = 1;
    ck_force_enter();
    EXPECT_EQ(remote.substr(0, prompt.size()), prompt);
}

TEST_F(Input, CtrlKRequest)
{
    keyboard_push_key(11);
    EXPECT_EQ(ck_check_CTRL_K(), 1);
    EXPECT_EQ(ck_check_CTRL_K(), 0);

    // A request from the caller's line lasts while checking is on, through output too.
    ck_CtrlK_ON();
    ctrlk_seen = 1;
    ck_s_puts("text");
    EXPECT_NE(ck_check_CTRL_K(), 0);
    EXPECT_NE(ck_check_CTRL_K(), 0);
    ck_CtrlK_OFF();
    EXPECT_EQ(ck_check_CTRL_K(), 0);

    // Without checking, the end of any string sent forgets it.
    ctrlk_seen = 1;
    ck_s_puts("text");
    EXPECT_EQ(ctrlk_seen, 0);
}

TEST_F(Input, KeySources)
{
    EXPECT_EQ(ck_inkey(), 0);
    EXPECT_EQ(ck_key_source, 0);
    keyboard_push_key('q');
    EXPECT_EQ(ck_getkey(), 'q');
    EXPECT_EQ(ck_key_source, 1);
    EXPECT_EQ(ck_sio_getbyte(), 0); // no caller's line on a local login
    keyboard_push_key('\r');
    EXPECT_EQ(ck_check_CR(), 1);
    keyboard_push_key('x');
    EXPECT_EQ(ck_check_keypress('y'), 0);
    EXPECT_FALSE(keyboard_key_waiting()); // consumed either way
}

// Behind a FOSSIL the driver itself watches for Ctrl-K: the kit switches that on, asks for it,
// stops the driver's transmitter on an abort and starts it again when checking goes off.
TEST_F(Input, CtrlKBehindAFossil)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int saved0 = dup(0), saved1 = dup(1);
    ASSERT_GE(saved0, 0);
    ASSERT_GE(saved1, 0);
    // The stand-in serves standard input and output, as a BBS hands a door its caller.
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    ck_local = 0;
    fossil_mode = 1;
    port_active = 1;
    Int14Regs r = {};
    r.ax = 0x1C00;
    fossil_int14(&r);
    uint16_t init = r.ax;
    ck_CtrlK_ON();
    // A key ahead of the Ctrl-K: the key poll takes the key, the driver remembers the abort.
    ssize_t typed = write(sv[0], "x\x0b", 2);
    for (int i = 0; i < 5; i++)
        pump(10);
    int first = ck_check_CTRL_K();
    ck_transmit_data("lost");
    ck_CtrlK_OFF();
    int after_off = ck_check_CTRL_K();
    ck_transmit_data("sent");
    fossil_reset();
    fossil_mode = 0;
    port_active = 0;
    dup2(saved0, 0);
    dup2(saved1, 1);
    close(saved0);
    close(saved1);
    close(sv[1]);
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, (size_t)n);
    close(sv[0]);

    EXPECT_EQ(init, 0x1954);
    EXPECT_EQ(typed, 2);
    EXPECT_NE(first, 0);
    EXPECT_EQ(after_off, 0);
    EXPECT_EQ(got, "sent");
}

} // namespace
