// halvoria nodes on a board of four nodes that mknodes made from the demo home, each with a
// caller somewhere else: the opening screen, the main menu, a door, the submenu. Every line
// names its caller and where the caller is; a free node says so. Every wait is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/bbs_host.h"
#include "support/caller_term.h"
#include "support/homes.h"
#include "support/testutil.h"

namespace
{

// DOOR.SYS for node k's caller, "Caller k".
std::string door_sys_for(int k)
{
    std::string ds = tu_host_door_sys(30 + k);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = ds.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(ds.substr(at, nl - at));
    lines[9] = "Caller " + std::to_string(k);
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// The output of a command line.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The line of the listing that starts with node.
std::string line_of(const std::string &list, const std::string &node)
{
    size_t at = 0;
    while (at < list.size()) {
        size_t nl = list.find('\n', at);
        std::string line = list.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (line.compare(0, node.size() + 1, node + " ") == 0)
            return line;
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return "";
}

TEST(NodesList, FourBusyNodesNameTheirCallersAndWhereTheyAre)
{
    TempDir root("hv_nlist");
    std::string board = root / "hv", bbs = root / "bbs", meet = root / "meet";
    ASSERT_TRUE(tu_copy_home("examples/home", board));
    mkdir(bbs.c_str(), 0755);
    std::string made = root / "mknodes.out";
    std::string cmd = tu_bin("mknodes") + " '" + board + "' 5 '" + bbs + "/node{N}/DOOR.SYS' >'" + made +
                      "' 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << tu_read(made);

    constexpr int kBusy = 4; // node 5 stays free
    std::vector<std::unique_ptr<BbsHost>> hosts;
    std::vector<std::unique_ptr<CallerTerm>> callers;
    for (int k = 1; k <= kBusy; k++) {
        std::string node = board + "/node" + std::to_string(k);
        mkdir((bbs + "/node" + std::to_string(k)).c_str(), 0755);
        hosts.push_back(std::make_unique<BbsHost>());
        ASSERT_TRUE(hosts.back()->start(kHostSocket, {"runbat", "KESTA.BAT"}, node,
                                        {{"PATH", std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin"},
                                         {"HALVORIA_COM1", "stdio"},
                                         {"HALVORIA_CONSOLE_DIR", meet}},
                                        bbs + "/node" + std::to_string(k) + "/DOOR.SYS", door_sys_for(k)));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(hosts.back()->port));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        callers.push_back(std::make_unique<CallerTerm>());
        ASSERT_TRUE(callers.back()->open(fd, true));
    }
    for (auto &c : callers)
        ASSERT_TRUE(c->wait_for("Press (Enter) to continue", 20000)) << c->screen();
    // Node 1 stays at the opening screen; 2 goes to the main menu, 3 into a door, 4 into the
    // submenu.
    for (int k = 2; k <= kBusy; k++) {
        CallerTerm &c = *callers[k - 1];
        c.type("\r");
        ASSERT_TRUE(c.wait_for("Opening Bulletin", 10000)) << c.screen();
        c.type("\r");
        ASSERT_TRUE(c.wait_for("to Relist ->", 10000)) << c.screen();
    }
    callers[2]->type("6\r");
    ASSERT_TRUE(callers[2]->wait_for("Press ENTER to return", 10000)) << callers[2]->screen();
    callers[3]->type("4\r");
    ASSERT_TRUE(callers[3]->wait_for(">uit to Main Menu ->", 10000)) << callers[3]->screen();

    std::string list = run("HALVORIA_CONSOLE_DIR='" + meet + "' " + tu_bin("nodes") + " '" + board + "'");
    const struct {
        const char *node, *where;
    } want[] = {{"1", "menu (opening screens)"}, {"2", "menu velmoran.men"}, {"3", "door sh "},
                {"4", "menu games.men"}};
    for (const auto &w : want) {
        SCOPED_TRACE(std::string("node ") + w.node);
        std::string line = line_of(list, w.node);
        EXPECT_NE(line.find(std::string("Caller ") + w.node), std::string::npos) << list;
        EXPECT_NE(line.find(w.where), std::string::npos) << list;
    }
    EXPECT_NE(line_of(list, "3").find("hello.sh"), std::string::npos) << list;
    EXPECT_NE(line_of(list, "5").find("free"), std::string::npos) << list;
    // The minutes the menu counts: the BBS gave node 2 32, less a minute when the clock's
    // minute turned since the menu started.
    {
        std::vector<std::string> f;
        std::string line = line_of(list, "2");
        for (size_t at = 0; at < line.size();) {
            size_t b = line.find_first_not_of(' ', at);
            if (b == std::string::npos)
                break;
            size_t e = line.find(' ', b);
            f.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
            at = e == std::string::npos ? line.size() : e;
        }
        ASSERT_GE(f.size(), 4u) << list;
        int left = atoi(f[3].c_str());
        EXPECT_TRUE(left == 31 || left == 32) << list;
    }

    // Naming the homes gives the same lines, and asking took nothing from the calls.
    std::string two = run("HALVORIA_CONSOLE_DIR='" + meet + "' " + tu_bin("nodes") + " '" + board +
                          "/node3' '" + board + "/node4'");
    EXPECT_NE(line_of(two, "node3").find("Caller 3"), std::string::npos) << two;
    EXPECT_NE(line_of(two, "node4").find("games.men"), std::string::npos) << two;
    callers[2]->type("\r");
    EXPECT_TRUE(callers[2]->wait_for("Select Door", 10000)) << callers[2]->screen();
    callers[0]->type("\r");
    ASSERT_TRUE(callers[0]->wait_for("Opening Bulletin", 10000)) << callers[0]->screen();
    callers[0]->type("\r");
    ASSERT_TRUE(callers[0]->wait_for("to Relist ->", 10000)) << callers[0]->screen();
    callers[3]->type("q\r");
    ASSERT_TRUE(callers[3]->wait_for("Select Door", 10000)) << callers[3]->screen();
    for (auto &c : callers)
        c->type("x\r");
    for (auto &c : callers)
        EXPECT_TRUE(c->wait_closed(20000));
}

} // namespace
