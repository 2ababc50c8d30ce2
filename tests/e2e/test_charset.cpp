// The caller's character set as callers meet it: a terminal that takes UTF-8 sees the PC's
// frames as box glyphs where a CP437 terminal shows them, a CP437 caller (silent, or answering
// the cursor probe with two columns) gets today's bytes, a telnet client settles it with
// CHARSET, typed UTF-8 arrives as CP437, and the choice holds across a door and back.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/caller_term.h"
#include "support/homes.h"
#include "support/testutil.h"

namespace
{

const char kRipQuery[] = "\x1b[!";
// What the opening screen sends after the RIP query when the character set is to be found out.
const char kProbe[] = "\x1b[6n\xc3\xa4\x1b[6n\r                \r";
// What it sends there when the character set is forced: one cursor question, which only tells
// when the terminal has answered.
const char kMarker[] = "\x1b[6n\r       \r";
const char kFrameUtf8[] = "\xe2\x95\x94\xe2\x95\x90"; // CP437 C9h CDh as UTF-8
const char kMenuPrompt[] = "to Relist ->";

// Bytes as hex pairs, so a difference shows where it is.
std::string hex(const std::string &s)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : s) {
        out += kDigits[ch >> 4];
        out += kDigits[ch & 15];
        out += ch == '\n' ? '\n' : ' ';
    }
    return out;
}

// The minutes left as the menu shows them, taken out: the real clock may turn a minute
// between two calls.
std::string minutes_out(std::string s)
{
    static const char kLeft[] = "Time left - ";
    for (size_t at = s.find(kLeft); at != std::string::npos; at = s.find(kLeft, at + 1)) {
        size_t end = at + strlen(kLeft);
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            end++;
        s.replace(at + strlen(kLeft), end - at - strlen(kLeft), 1, 'N');
    }
    return s;
}

// HALVORIA_CHARSET for the programs a test starts (unset for nullptr), put back afterwards.
struct CharsetEnv {
    explicit CharsetEnv(const char *value)
    {
        if (value)
            setenv("HALVORIA_CHARSET", value, 1);
        else
            unsetenv("HALVORIA_CHARSET");
    }
    ~CharsetEnv() { unsetenv("HALVORIA_CHARSET"); }
};

// velmoran on the embedded home, first pass of a call, its caller's end in term.
struct Call : TuSession {
    TempDir home{"hv_charset"};

    bool start(CallerTerm *term, bool tcp)
    {
        tu_make_com1_home(home.path);
        tu_write(home / "SECTIME.TMP", "1700000000\r\n0\r\nvelmoran.men\r\nvelm\r\n");
        int c = -1, s = -1;
        if (tcp) {
            if (!tu_loopback_pair(&c, &s)) return false;
        } else {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
            c = sv[0];
            s = sv[1];
        }
        pid = tu_start_on_line(tu_bin("velmoran"), {"velmoran", "door.sys"}, home.path, s,
                               nullptr, false);
        close(s);
        return pid > 0 && term->open(c, tcp);
    }
};

// From the opening screen through the opening bulletin to the main menu.
void to_menu(CallerTerm &t)
{
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 10000)) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.wait_for("Halvoria Demo BBS", 5000)) << t.screen();
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 5000)) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.wait_for(kMenuPrompt, 5000)) << t.screen();
    t.pump(200);
}

void leave(CallerTerm &t, Call &call)
{
    t.type("X\r");
    EXPECT_EQ(call.wait_exit(8000), 1);
}

// Every cell's glyph and colours as one text, for comparing two screens.
std::string cells(const CallerTerm &t)
{
    std::string out;
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            tu_utf8(out, t.glyph(r, c));
            out += static_cast<char>('a' + t.fg(r, c));
            out += static_cast<char>('a' + t.bg(r, c));
        }
        out += '\n';
    }
    return out;
}

TEST(Charset, Utf8TerminalSeesTheFramesCellForCellAsACp437TerminalDoes)
{
    CharsetEnv env(nullptr);
    CallerTerm pc, modern;
    pc.answer_queries = true; // a CP437 terminal answers the probe too: two columns
    modern.answer_queries = true;
    modern.utf8 = true;
    // One after the other: a terminal answers only while it is read.
    Call a, b;
    ASSERT_TRUE(a.start(&pc, false));
    to_menu(pc);
    ASSERT_TRUE(b.start(&modern, false));
    to_menu(modern);
    EXPECT_NE(pc.data.find("\xc9\xcd"), std::string::npos) << "the CP437 caller gets CP437";
    EXPECT_EQ(modern.data.find("\xc9\xcd"), std::string::npos);
    EXPECT_NE(modern.data.find(kFrameUtf8), std::string::npos) << "the UTF-8 caller gets UTF-8";
    int frames = 0;
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            frames += modern.glyph(r, c) >= 0x2500 && modern.glyph(r, c) <= 0x259F;
    EXPECT_GT(frames, 20) << modern.screen();
    // The real clock: a minute may turn between the two calls' menus.
    std::string want = cells(pc), got = cells(modern);
    if (want != got && pc.screen().find("Time left - 59") != modern.screen().find("Time left - 59"))
        GTEST_SKIP() << "a clock minute turned between the two menus";
    EXPECT_EQ(got, want) << modern.screen();
    leave(pc, a);
    leave(modern, b);
}

// A CP437 caller gets what it got before the character set was looked for: the bytes of a call
// with HALVORIA_CHARSET=cp437 (which sends no probe), with the probe after the RIP query.
TEST(Charset, Cp437CallersGetTodaysBytes)
{
    struct Case {
        const char *name;
        bool answers; // the terminal answers the cursor probe (showing two columns)
    } cases[] = {{"no answer to the probe", false}, {"two columns for one character", true}};
    std::string today;
    {
        CharsetEnv env("cp437");
        CallerTerm t;
        t.answer_queries = true;
        Call call;
        long long started = tu_now_ms();
        ASSERT_TRUE(call.start(&t, false));
        // The answer to the one cursor question ends the RIP test's wait here too.
        ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 2000)) << t.screen();
        EXPECT_LT(tu_now_ms() - started, 1000);
        to_menu(t);
        today = t.data;
        leave(t, call);
        EXPECT_EQ(today.find(kProbe), std::string::npos) << "no probe when forced";
    }
    std::string query_marker = std::string(kRipQuery) + kMarker;
    size_t at = today.find(query_marker);
    ASSERT_NE(at, std::string::npos);
    std::string want = today;
    want.replace(at + strlen(kRipQuery), strlen(kMarker), kProbe);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CharsetEnv env(nullptr);
        CallerTerm t;
        t.answer_queries = k.answers;
        Call call;
        long long started = tu_now_ms();
        ASSERT_TRUE(call.start(&t, false));
        if (k.answers) {
            // Its answers end the wait: the opening screen follows at once.
            ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 2000)) << t.screen();
            EXPECT_LT(tu_now_ms() - started, 1000);
        } else {
            // While the test waits, nothing of the probe is left on the caller's screen.
            ASSERT_TRUE(t.wait_for("One Moment Please")) << t.screen();
            t.pump(500);
            int r = t.find_row("Testing For RIP Graphics");
            ASSERT_GE(r, 0) << t.screen();
            EXPECT_EQ(t.row(r), "Testing For RIP Graphics, One Moment Please");
            EXPECT_EQ(t.row(r + 1), "") << t.screen();
        }
        to_menu(t);
        EXPECT_EQ(hex(minutes_out(t.data)), hex(minutes_out(want)));
        leave(t, call);
    }
}

// A RIP terminal that answers the cursor probe as a UTF-8 terminal would, after its RIP answer
// as it was asked: the RIP test finds RIPSCRIP without waiting out its bound, and the caller
// stays CP437 even after turning RIP down.
TEST(Charset, RipTerminalStaysCp437)
{
    CharsetEnv env(nullptr);
    CallerTerm t;
    t.answer_queries = true;
    t.utf8 = true;
    t.rip_answer = "ripscrip015400";
    Call call;
    ASSERT_TRUE(call.start(&t, false));
    ASSERT_TRUE(t.wait_for("One Moment Please")) << t.screen();
    long long asked = tu_now_ms();
    ASSERT_TRUE(t.wait_for("Use RIP graphics?", 5000)) << t.screen();
    EXPECT_LT(tu_now_ms() - asked, 1000);
    size_t before = t.data.size();
    t.type("n\r");
    to_menu(t);
    std::string after = t.data.substr(before);
    EXPECT_NE(after.find("\xc9\xcd"), std::string::npos) << "the screens as CP437";
    EXPECT_EQ(after.find(kFrameUtf8), std::string::npos);
    leave(t, call);
}

TEST(Charset, ForcedUtf8NeedsNoAnswer)
{
    CharsetEnv env("utf8");
    CallerTerm t;
    t.utf8 = true;
    Call call;
    ASSERT_TRUE(call.start(&t, false));
    to_menu(t);
    EXPECT_EQ(t.data.find(kProbe), std::string::npos) << "nothing to find out";
    EXPECT_NE(t.data.find(kFrameUtf8), std::string::npos);
    EXPECT_EQ(t.data.find("\xc9\xcd"), std::string::npos);
    leave(t, call);
}

// Telnet clients that say what they take: through CHARSET, through a terminal type that names
// UTF-8, and one whose type says nothing (and whose terminal does not answer the probe).
TEST(Charset, TelnetClientsTellTheirCharacterSet)
{
    struct Case {
        const char *name;
        bool charset_utf8;
        const char *ttype;
        bool utf8;
    } cases[] = {
        {"CHARSET agreed to UTF-8", true, "", true},
        {"terminal type naming UTF-8", false, "XTERM-UTF8", true},
        {"terminal type saying nothing", false, "ANSI", false},
    };
    CharsetEnv env(nullptr);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CallerTerm t;
        t.charset_utf8 = k.charset_utf8;
        t.ttype = k.ttype;
        t.utf8 = k.utf8;
        Call call;
        ASSERT_TRUE(call.start(&t, true));
        to_menu(t);
        EXPECT_EQ(t.count_command("\xff\xfb\x2a"), 1) << "WILL CHARSET";
        if (k.charset_utf8) {
            EXPECT_EQ(t.count_command("\xff\xfa\x2a\x01;UTF-8;IBM437;CP437\xff\xf0"), 1);
        }
        if (k.ttype[0]) {
            EXPECT_GE(t.count_command("\xff\xfa\x18\x01\xff\xf0"), 1) << "TTYPE SEND";
        }
        EXPECT_EQ(t.data.find(kFrameUtf8) != std::string::npos, k.utf8);
        EXPECT_EQ(t.data.find("\xc9\xcd") != std::string::npos, !k.utf8);
        leave(t, call);
    }
}

// What a UTF-8 caller types: a character CP437 has arrives as its code (and is echoed back as
// the same character), one it lacks as "?".
TEST(Charset, TypedUtf8ArrivesAsCp437)
{
    CharsetEnv env(nullptr);
    CallerTerm t;
    t.answer_queries = true;
    t.utf8 = true;
    Call call;
    ASSERT_TRUE(call.start(&t, false));
    to_menu(t);
    size_t before = t.data.size();
    t.type("\xc3\xa9\xe2\x82\xac\xc3"); // é, €, and a character cut short by the next key
    t.type("1");
    t.pump(500);
    std::string echo = t.data.substr(before);
    EXPECT_NE(echo.find("\xc3\xa9?"), std::string::npos) << hex(echo);
    EXPECT_NE(echo.find("?1"), std::string::npos) << hex(echo);
    int r = t.find_row("\xc3\xa9?");
    EXPECT_GE(r, 0) << t.screen();
    t.type("\b\b\b\b\b\b");
    leave(t, call);
}

// The whole loop on a telnet line: the choice made at the opening screen holds in the next
// run of the menu, after a door, and SECTIME.TMP carries it.
TEST(Charset, TheChoiceHoldsAcrossADoorAndBack)
{
    CharsetEnv env(nullptr);
    TempDir home("hv_charset_loop");
    ASSERT_TRUE(tu_copy_home("tests/e2e/telnet/home", home.path));
    tu_write(home / "velmall.clr", "\x1b[1;34m\xc9\xcd\xcd\xcd\xbb\r\n\xba Doors \xba\r\n"
                                   "\xc8\xcd\xcd\xcd\xbc\x1b[0m\r\n");
    int c = -1, s = -1;
    ASSERT_TRUE(tu_loopback_pair(&c, &s));
    TuSession loop;
    loop.pid = tu_start_on_line(tu_bin("runbat"), {"runbat", "KESTA.BAT"}, home.path, s, nullptr,
                                true);
    close(s);
    CallerTerm t;
    t.answer_queries = true;
    t.utf8 = true;
    ASSERT_TRUE(t.open(c, true));
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 10000)) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.wait_for(kMenuPrompt, 5000)) << t.screen();
    EXPECT_GE(t.find_row("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97"), 0)
        << t.screen();
    t.type("1\r");
    ASSERT_TRUE(t.wait_for("] sent", 8000)) << t.screen();
    EXPECT_NE(tu_read(home / "SECTIME.TMP").find("\r\n3\r\n"), std::string::npos)
        << tu_read(home / "SECTIME.TMP");
    size_t before = t.data.size();
    t.type("\r");
    ASSERT_TRUE(t.wait_for(kMenuPrompt, 8000)) << t.screen();
    std::string again = t.data.substr(before);
    EXPECT_EQ(again.find(kProbe), std::string::npos) << "decided once per call";
    EXPECT_NE(again.find("\xe2\x95\x94\xe2\x95\x90"), std::string::npos) << hex(again);
    EXPECT_EQ(again.find("\xc9\xcd"), std::string::npos);
    t.type("X\r");
    EXPECT_EQ(loop.wait_exit(8000), 0);
}

} // namespace
