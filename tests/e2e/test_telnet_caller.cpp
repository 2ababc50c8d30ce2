// A scripted telnet caller on a loopback TCP socket, handed to the KESTA.BAT loop on standard
// input and output as a BBS hands a door its caller: the menu screen cell by cell, the echo of
// a typed 0xFF on the wire, and hang-ups at the menu and inside a door.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/caller_term.h"
#include "support/homes.h"
#include "support/testutil.h"

namespace
{

// The loop under runbat with the server end of a fresh loopback connection on its standard
// input and output; the caller's end goes to term.
struct Loop : TuSession {
    TempDir home{"hv_tcall"};

    bool start(CallerTerm *term)
    {
        if (!tu_copy_home("tests/e2e/telnet/home", home.path)) return false;
        int c = -1, s = -1;
        if (!tu_loopback_pair(&c, &s)) return false;
        pid = tu_start_on_line(tu_bin("runbat"), {"runbat", "KESTA.BAT"}, home.path, s, nullptr,
                               true);
        close(s);
        return pid > 0 && term->open(c, true);
    }
};

void reach_menu(CallerTerm &t)
{
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 10000)) << t.screen();
    t.type("\r");
    ASSERT_TRUE(t.wait_for("to Relist ->", 5000)) << t.screen();
}

// A listing cell: the text padded to 39 columns.
std::string cell(const std::string &text)
{
    return text + std::string(39 - text.size(), ' ');
}

// The colour row for text starting at column col: colour at every non-blank cell.
std::string paint(int col, const std::string &text, char colour)
{
    std::string out(static_cast<size_t>(col), ' ');
    for (char ch : text)
        out += ch == ' ' ? ' ' : colour;
    return out;
}

// The main menu, each row's text and the PC colour of every non-blank cell (hex digits; a
// blank in the colour row is a blank cell, whose colour nobody sees).
TEST(TelnetCaller, MenuScreenCellByCell)
{
    CallerTerm t;
    Loop loop;
    ASSERT_TRUE(loop.start(&t));
    reach_menu(t);
    ASSERT_GE(t.commands.size(), 2u);
    EXPECT_EQ(t.commands[0], "\xff\xfb\x01") << "WILL ECHO first";
    EXPECT_EQ(t.commands[1], "\xff\xfb\x03") << "then WILL SUPPRESS-GO-AHEAD";
    t.pump(200);

    // The real clock: a clock minute may turn while the menu comes up.
    const std::string left = t.row(5).rfind("Time left - 59.", 0) == 0 ? "59" : "60";
    struct Row {
        int r;
        std::string text, colours;
    };
    const Row rows[] = {
        {0, std::string(29, ' ') + "Telnet Test BBS Doors",
         paint(29, "Telnet Test BBS Doors", 'D')},
        {1, "", ""},
        {2, cell("1   Show a Block") + "2   Key Reader",
         paint(0, cell("1   Show a Block"), 'C') + paint(0, "2   Key Reader", 'C')},
        {3, cell("3   More Doors") + "4   Long Story",
         paint(0, cell("3   More Doors"), 'A') + paint(0, "4   Long Story", 'C')},
        {4, "", ""},
        {5, "Time left - " + left + ".  Select Door, e<X>it, or <ENTER> to Relist ->",
         paint(0, "Time left - " + left + ".", '9') +
             paint(0, "  Select Door, e<X>it, or <ENTER> to Relist ->", 'E')},
        {6, "", ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(t.row(row.r), row.text) << "row " << row.r << "\n" << t.screen();
        for (size_t c = 0; c < row.colours.size(); c++) {
            if (row.colours[c] == ' ') continue;
            int want = (int)strtol(std::string(1, row.colours[c]).c_str(), nullptr, 16);
            EXPECT_EQ(t.pc_fg(row.r, (int)c), want) << "row " << row.r << " column " << c;
        }
    }
    int cr = -1, cc = -1;
    t.cursor(&cr, &cc);
    EXPECT_EQ(cr, 5);
    EXPECT_EQ(cc, 61);

    // A typed 0xFF goes out as IAC IAC and its echo comes back the same way, one cell wide.
    size_t before = t.wire.size();
    t.type("\xff");
    for (int64_t until = tu_now_ms() + 3000; t.wire.size() < before + 2 && tu_now_ms() < until;)
        t.pump(20);
    t.pump(100);
    EXPECT_EQ(t.wire.substr(before), "\xff\xff");
    EXPECT_EQ(t.glyph(5, 61), 0xA0u);
    t.type("\bx\r");
    EXPECT_TRUE(t.wait_closed(5000));
    EXPECT_EQ(loop.wait_exit(5000), 0);
}

// The caller hangs up at the menu, or while a door waits for a line: the loop ends within
// seconds either way, and DOOR.SYS is whole.
TEST(TelnetCaller, HangUpEndsTheLoop)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> steps; // keys, then the text awaited
    };
    const Case cases[] = {
        {"at the menu", {}},
        {"inside a door", {{"2\r", "Type a key"}}},
        {"at the door's second prompt", {{"2\r", "Type a key"}, {"q\r", "Door read: 71"}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CallerTerm t;
        Loop loop;
        ASSERT_TRUE(loop.start(&t));
        reach_menu(t);
        for (const auto &step : k.steps) {
            t.type(step.first);
            ASSERT_TRUE(t.wait_for(step.second, 5000)) << t.screen();
        }
        close(t.fd);
        t.fd = -1;
        int64_t hung = tu_now_ms();
        EXPECT_GE(loop.wait_exit(8000), 0) << "the loop did not end";
        EXPECT_LT(tu_now_ms() - hung, 8000);
        std::string ds = tu_read(loop.home / "door.sys");
        EXPECT_EQ(ds.compare(0, 7, "COM1:\r\n"), 0);
        size_t lines = 0;
        for (char ch : ds)
            lines += ch == '\n';
        EXPECT_GE(lines, 52u);
    }
}

} // namespace
