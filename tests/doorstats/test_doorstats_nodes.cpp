// Several nodes, each a home of its own sharing one menu directory, run the real velmoran with
// remote callers who all pick a door at the same moment; doorstats then reads the BULLETIN.DAT
// they wrote as a table, and its ANSI screen is shown by velmoran as the opening bulletin of
// the next call, read back on the caller's terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/homes.h"
#include "support/testutil.h"
#if HALVORIA_HAVE_VTERM
#include "support/caller_term.h"
#endif

namespace {

const char kPrompt[] = "to Relist ->";
const char kLaterPass[] = "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n";
const char kFirstPass[] = "1700000000\r\n0\r\nvelmoran.men\r\nvelm\r\n";

// A caller on a socket pair with velmoran in home on the other end.
struct Node {
    int fd = -1;
    pid_t pid = -1;
    std::string got;

    void start(const std::string &home)
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid = tu_start_on_line(tu_bin("velmoran"), {"velmoran", "door.sys"}, home, sv[1], nullptr,
                               false);
        close(sv[1]);
        fd = sv[0];
    }
    bool wait_for(const std::string &text, int ms = 10000)
    {
        int64_t until = tu_now_ms() + ms;
        while (got.find(text) == std::string::npos) {
            int left = (int)(until - tu_now_ms());
            if (left <= 0 || tu_read_some(fd, &got, left) < 0)
                return false;
        }
        return true;
    }
    int finish()
    {
        // Read on until the far end closes, so velmoran never blocks on a full line.
        while (tu_read_some(fd, &got, 10000) > 0) {
        }
        int rc = tu_wait_exit(pid, 10000);
        if (rc >= 0)
            pid = -1;
        return rc;
    }
    ~Node()
    {
        if (fd >= 0)
            close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The example home as a node: its caller on COM1 (standard input and output) and its menu
// directory, where BULLETIN.DAT lives, the shared one.
void make_node(const std::string &home, const std::string &menus)
{
    tu_make_com1_home(home);
    tu_write(home + "/velmoran.ctl",
             "Halvoria Demo BBS\r\ny\r\ny\r\n\r\n" + menus + "/\r\ndoors\\\r\n\r\n");
}

struct Door {
    const char *key;
    const char *name;
    bool screen; // it has a display file, which waits for Enter
};
const Door kDoors[] = {{"1", "GUESS THE NUMBER", true}, {"2", "FORTUNE TELLER", true},
                       {"3", "WHAT TIME IS IT", false}, {"6", "SAY HELLO", false}};

TEST(DoorStatsNodes, CountsOfSeveralNodesAsTableAndBulletin)
{
    TempDir root("hv_ds_nodes");
    std::string menus = root / "m";
    ASSERT_EQ(mkdir(menus.c_str(), 0755), 0);
    for (const char *f : {"velmoran.men", "games.men", "clock.lst"})
        tu_write(menus + "/" + f, tu_read(tu_src((std::string("examples/home/") + f).c_str())));
    constexpr int kNodes = 4, kRounds = 6;
    std::vector<std::string> homes;
    for (int i = 0; i < kNodes; i++) {
        homes.push_back(root / ("node" + std::to_string(i + 1)));
        make_node(homes.back(), menus);
    }

    // Each round every node's caller reaches the menu, then all choose at once.
    std::map<std::string, int> runs;
    for (int round = 0; round < kRounds; round++) {
        std::vector<std::unique_ptr<Node>> nodes;
        for (int i = 0; i < kNodes; i++) {
            tu_write(homes[i] + "/SECTIME.TMP", kLaterPass);
            nodes.push_back(std::make_unique<Node>());
            nodes.back()->start(homes[i]);
        }
        for (auto &n : nodes)
            ASSERT_TRUE(n->wait_for(kPrompt)) << n->got;
        std::vector<const Door *> chosen;
        for (int i = 0; i < kNodes; i++) {
            // Skewed so the doors end with different counts.
            const Door &d = kDoors[(round + i) % (round % 2 ? 4 : 2)];
            std::string key = std::string(d.key) + "\r";
            ASSERT_EQ(write(nodes[i]->fd, key.data(), key.size()), (ssize_t)key.size());
            chosen.push_back(&d);
            runs[d.name]++;
        }
        for (int i = 0; i < kNodes; i++) {
            if (chosen[i]->screen) {
                ASSERT_TRUE(nodes[i]->wait_for("Press (Enter) to continue")) << nodes[i]->got;
                ASSERT_EQ(write(nodes[i]->fd, "\r", 1), 1);
            }
        }
        for (auto &n : nodes)
            EXPECT_EQ(n->finish(), 0) << n->got;
    }
    EXPECT_EQ(tu_read(menus + "/bulletin.dat").size(), runs.size() * 116);

    // The table, from a node's home: the menu directory comes from its velmoran.ctl.
    RunResult t = tu_run({tu_bin("doorstats")}, homes[0]);
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(t.err, "");
    std::vector<std::pair<int, std::string>> order;
    for (auto &r : runs)
        order.push_back({-r.second, r.first});
    std::sort(order.begin(), order.end());
    size_t at = 0;
    int all = 0;
    for (auto &o : order) {
        size_t row = t.out.find("\n" + o.second + " ", at);
        ASSERT_NE(row, std::string::npos) << o.second << " in its place:\n" << t.out;
        size_t eol = t.out.find('\n', row + 1);
        std::string line = t.out.substr(row + 1, eol - row - 1);
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(-o.first)) << line;
        at = row + 1;
        all -= o.first;
    }
    size_t foot = t.out.find("\nAll doors ");
    ASSERT_NE(foot, std::string::npos);
    std::string foot_line = t.out.substr(foot + 1);
    foot_line = foot_line.substr(0, foot_line.find('\n'));
    EXPECT_EQ(foot_line.substr(foot_line.rfind(' ') + 1), std::to_string(all));

#if HALVORIA_HAVE_VTERM
    // Tonight's bulletin, and the next call's caller (ANSI, declining RIP) reads it.
    RunResult a = tu_run({tu_bin("doorstats"), "--ansi", "-o", "openbull.clr"}, homes[0]);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    tu_write(homes[0] + "/SECTIME.TMP", kFirstPass);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TuSession s;
    s.pid = tu_start_on_line(tu_bin("velmoran"), {"velmoran", "door.sys"}, homes[0], sv[1],
                             nullptr, false);
    close(sv[1]);
    CallerTerm c;
    ASSERT_TRUE(c.open(sv[0], false, 24, 80));
    int64_t until = tu_now_ms() + 10000;
    while (c.data.find("\x1b[!") == std::string::npos && tu_now_ms() < until)
        c.pump(20);
    c.send_raw("ripscrip015400");
    ASSERT_TRUE(c.wait_for("Use RIP graphics?")) << c.screen();
    c.send_raw("n\r");
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.screen();
    size_t from = c.data.size();
    c.send_raw("\r");
    until = tu_now_ms() + 10000;
    while (c.data.find("Press (Enter) to continue", from) == std::string::npos &&
           tu_now_ms() < until)
        c.pump(20);
    c.pump(100);
    ASSERT_NE(c.data.find("Press (Enter) to continue", from), std::string::npos) << c.screen();
    EXPECT_EQ(c.data.find("More", from), std::string::npos);
    // The whole bulletin on the caller's 24 rows: the top rule, the title, every door in order
    // with its count, the foot, and the prompt below.
    int title = c.find_row("Door statistics, ");
    ASSERT_GE(title, 1) << c.screen();
    EXPECT_EQ(c.glyph(title - 1, 0), 0x2550u) << c.screen();
    int prev = title;
    for (auto &o : order) {
        int r = c.find_row(" " + o.second + " ");
        ASSERT_GT(r, prev) << o.second << "\n" << c.screen();
        EXPECT_NE(c.row(r).find(" " + std::to_string(-o.first) + " "), std::string::npos)
            << c.row(r);
        EXPECT_EQ(c.pc_fg(r, 1), 15) << "names in white";
        prev = r;
    }
    // The busiest door's bar, yellow, to the bulletin's right edge (column 63).
    int top = c.find_row(" " + order[0].second + " ");
    EXPECT_EQ(c.glyph(top, 62), 0x2588u) << c.row(top);
    EXPECT_EQ(c.pc_fg(top, 62), 14);
    EXPECT_EQ(c.glyph(top, 63), 0u);
    EXPECT_GT(c.find_row("All " + std::to_string(runs.size()) + " doors"), prev);
    int prompt = -1;
    for (int r = 0; r < 24; r++)
        if (c.row(r).find("Press (Enter) to continue") != std::string::npos)
            prompt = r;
    EXPECT_GT(prompt, c.find_row("most runs in a month")) << c.screen();
    c.send_raw("\r");
    ASSERT_TRUE(c.wait_for(kPrompt)) << c.screen();
    c.send_raw("X\r");
    EXPECT_EQ(s.wait_exit(10000), 1);
#endif
}

} // namespace
