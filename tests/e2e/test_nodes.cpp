// A board with four nodes made by mknodes from one home, all four called at once by remote
// callers, each running several doors: the shared BULLETIN.DAT and usage log count every run
// exactly once, each node's DOOR.SYS is charged its own minutes, and no node's files are
// touched by another. Each node has its own fake clock, which only the doors move on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_host.h"
#include "support/caller_term.h"
#include "support/faketime.h"
#include "support/testutil.h"

namespace
{

constexpr int kNodes = 4;
constexpr int kRecord = 116; // a BULLETIN.DAT record
const char kPrompt[] = "to Relist ->";

// The doors every node runs, in order: menu entry, the door's tag, the seconds it spends.
struct DoorRun {
    const char *choice, *tag;
    int secs;
};
const DoorRun kRuns[] = {{"1", "alpha", 130}, {"2", "bravo", 45}, {"3", "charlie", 61}, {"1", "alpha", 130}};
constexpr int kSpent = 130 + 45 + 61 + 130; // 366 s: 6 whole minutes charged, 6 s carried

// Node k's caller as the BBS writes the drop file: its own name, node number and minutes.
std::string node_door_sys(int k, int minutes)
{
    std::string ds = tu_host_door_sys(minutes);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = ds.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(ds.substr(at, nl - at));
    lines[3] = std::to_string(k);
    lines[9] = "Caller " + std::to_string(k);
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    std::string cur;
    for (char c : s) {
        if (c == '\n') {
            v.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    if (!cur.empty())
        v.push_back(cur);
    return v;
}

// The names in dir, as found on disk.
std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// A file of dir whatever the case of its name on disk, or "" when there is none.
std::string read_any_case(const std::string &dir, const std::string &name)
{
    for (const std::string &n : names_in(dir))
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return tu_read(dir + "/" + n);
    return "";
}

// True once text has arrived after byte from of what the caller received.
bool seen(CallerTerm &c, const std::string &text, size_t from, int ms = 20000)
{
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until && !c.closed; c.pump(20))
        if (c.data.find(text, from) != std::string::npos)
            return true;
    return c.data.find(text, from) != std::string::npos;
}

// One node's call as its caller plays it; "" when every step came, else what did not.
std::string play(CallerTerm &c)
{
    if (!seen(c, "Press (Enter) to continue", 0))
        return "no opening screen";
    size_t from = c.data.size();
    c.type("\r");
    if (!seen(c, kPrompt, from))
        return "no menu";
    std::map<std::string, int> runs;
    for (const DoorRun &r : kRuns) {
        from = c.data.size();
        c.type(std::string(r.choice) + "\r");
        std::string done = "DOOR " + std::string(r.tag) + "." + std::to_string(++runs[r.tag]) + " DONE";
        if (!seen(c, done, from))
            return "door " + std::string(r.tag) + " did not run";
        size_t at = c.data.find(done, from);
        if (!seen(c, kPrompt, at))
            return "no menu after " + done;
    }
    c.type("x\r");
    if (!c.wait_closed(20000))
        return "the call did not end";
    return "";
}

// The total and this month's count of a BULLETIN.DAT record, by name.
struct Counts {
    int32_t total = 0, dec = 0;
    int16_t dec_year = 0;
};
std::map<std::string, Counts> bulletin(const std::string &bytes)
{
    std::map<std::string, Counts> out;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        const char *r = bytes.data() + at;
        Counts c;
        memcpy(&c.total, r + 112, 4);
        memcpy(&c.dec, r + 106, 4);
        memcpy(&c.dec_year, r + 110, 2);
        out[std::string(r, strnlen(r, 40))] = c;
    }
    return out;
}

TEST(Nodes, FourNodesCalledAtOnceKeepTheirOwnFiles)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    TempDir root("hv_nodes");
    std::string hv = root / "hv", bbs = root / "bbs";
    std::string spend = tu_src("tests/e2e/doors/spend.sh");
    for (const std::string &d : {hv, hv + "/doors", bbs})
        mkdir(d.c_str(), 0755);
    tu_write(hv + "/velmoran.ctl", "Node Test BBS\r\nn\r\nn\r\n\r\n\r\ndoors\\\r\n\r\n");
    tu_write(hv + "/velmoran.men", "Alpha,alpha.bat,10,N\r\nBravo,bravo.bat,10,N\r\n"
                                   "Charlie,charlie.bat,10,Y\r\n");
    tu_write(hv + "/charlie.lst", "Someone Else\r\n");
    tu_write(hv + "/log.log", "usage.log\r\n");
    for (const DoorRun &r : kRuns)
        tu_write(hv + "/doors/" + r.tag + ".bat",
                 "sh " + spend + " " + r.tag + " " + std::to_string(r.secs) + "\r\n");

    std::string made = root / "mknodes.out";
    std::string cmd = tu_bin("mknodes") + " '" + hv + "' " + std::to_string(kNodes) + " '" + bbs +
                      "/node{N}/DOOR.SYS' >'" + made + "' 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << tu_read(made);
    EXPECT_EQ(tu_read(made).find("warning"), std::string::npos) << tu_read(made);
    std::set<std::string> shared_before = names_in(hv);

    std::vector<std::unique_ptr<TuFaketimeShared>> shared;
    std::vector<std::unique_ptr<BbsHost>> hosts;
    std::vector<std::unique_ptr<CallerTerm>> callers;
    for (int k = 1; k <= kNodes; k++) {
        std::string node = hv + "/node" + std::to_string(k);
        std::string snap = root / ("snap" + std::to_string(k));
        std::string clock = root / ("clock" + std::to_string(k));
        mkdir(snap.c_str(), 0755);
        mkdir((bbs + "/node" + std::to_string(k)).c_str(), 0755);
        tu_write(clock, "2025-12-21 10:00:00\n");
        shared.push_back(std::make_unique<TuFaketimeShared>("hvnode", k));
        std::map<std::string, std::string> env = {
            {"PATH", std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin"},
            {"HALVORIA_COM1", "stdio"},
            {"LOOP_SNAP", snap},
            {"FAKETIME_SHARED", shared.back()->sem + " " + shared.back()->shm}};
        tu_add_faketime_file(env, clock);
        hosts.push_back(std::make_unique<BbsHost>());
        ASSERT_TRUE(hosts.back()->start(kHostSocket, {"runbat", "KESTA.BAT"}, node, env,
                                        bbs + "/node" + std::to_string(k) + "/DOOR.SYS",
                                        node_door_sys(k, 60 + 10 * k)));
    }
    for (int k = 1; k <= kNodes; k++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(hosts[k - 1]->port));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        callers.push_back(std::make_unique<CallerTerm>());
        ASSERT_TRUE(callers.back()->open(fd, true));
    }
    // The four calls at once, each at its caller's own pace.
    std::string result[kNodes];
    std::vector<std::thread> calls;
    for (int k = 0; k < kNodes; k++)
        calls.emplace_back([&, k] { result[k] = play(*callers[k]); });
    for (std::thread &t : calls)
        t.join();

    for (int k = 1; k <= kNodes; k++) {
        SCOPED_TRACE("node " + std::to_string(k));
        std::string node = hv + "/node" + std::to_string(k);
        std::string snap = root / ("snap" + std::to_string(k));
        EXPECT_EQ(result[k - 1], "") << callers[k - 1]->screen();
        std::string report;
        for (int64_t until = tu_now_ms() + 10000; report.empty() && tu_now_ms() < until; usleep(20000))
            report = tu_read(hosts[k - 1]->report);
        EXPECT_EQ(report, "exit=0\n") << tu_read(bbs + "/node" + std::to_string(k) + "/DOOR.SYS.stderr");

        // The node's own DOOR.SYS, charged the minutes of its own doors only.
        std::vector<std::string> ds = lines_of(read_any_case(node, "DOOR.SYS"));
        ASSERT_GE(ds.size(), 19u);
        int left = 60 + 10 * k - kSpent / 60;
        EXPECT_EQ(ds[9], "Caller " + std::to_string(k));
        EXPECT_EQ(ds[17], std::to_string(left * 60));
        EXPECT_EQ(ds[18], std::to_string(left));

        // Nothing but the node's own files in its home.
        std::set<std::string> allowed = {"VELMORAN.CTL", "KESTA.BAT",    "LOG.LOG",    "DOOR.SYS",
                                         "SECTIME.TMP",  "DORTORUN.BAT", "SFDOORS.DAT"};
        for (const std::string &n : names_in(node)) {
            std::string up = n;
            for (char &ch : up)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(allowed.count(up)) << "unexpected " << n << " in " << node;
        }
        EXPECT_NE(read_any_case(node, "DORTORUN.BAT").find("Returning To BBS"), std::string::npos);

        // Each door ran in this node's home and found this node's caller there.
        std::set<std::string> snaps;
        for (const std::string &n : names_in(snap))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".pwd")
                snaps.insert(n);
        EXPECT_EQ(snaps, (std::set<std::string>{"alpha.1.pwd", "alpha.2.pwd", "bravo.1.pwd",
                                                "charlie.1.pwd"}));
        for (const std::string &n : snaps) {
            std::string pwd = tu_read(snap + "/" + n);
            EXPECT_EQ(pwd.substr(0, pwd.find(' ')), node) << n;
            std::string tag = n.substr(0, n.size() - 4);
            std::vector<std::string> seen_ds = lines_of(tu_read(snap + "/" + tag + ".DOOR.SYS"));
            ASSERT_GE(seen_ds.size(), 10u) << tag;
            EXPECT_EQ(seen_ds[9], "Caller " + std::to_string(k)) << tag;
        }
    }

    // The shared home: every run counted once, and no file of a call made there.
    std::map<std::string, Counts> b = bulletin(read_any_case(hv, "BULLETIN.DAT"));
    EXPECT_EQ(read_any_case(hv, "BULLETIN.DAT").size(), 3u * kRecord);
    EXPECT_EQ(b["ALPHA"].total, 2 * kNodes);
    EXPECT_EQ(b["BRAVO"].total, kNodes);
    EXPECT_EQ(b["CHARLIE"].total, kNodes);
    EXPECT_EQ(b["ALPHA"].dec, 2 * kNodes);
    EXPECT_EQ(b["ALPHA"].dec_year, 2025);
    std::vector<std::string> log = lines_of(tu_read(hv + "/usage.log"));
    std::map<std::string, int> logged;
    for (const std::string &l : log)
        logged[l]++;
    EXPECT_EQ(log.size(), 4u * kNodes);
    EXPECT_EQ(logged["          Door Executed - Alpha"], 2 * kNodes);
    EXPECT_EQ(logged["          Door Executed - Charlie"], kNodes);
    std::set<std::string> shared_after = names_in(hv);
    shared_after.erase("usage.log");
    for (const std::string &n : shared_after) {
        if (strcasecmp(n.c_str(), "BULLETIN.DAT") != 0) {
            EXPECT_TRUE(shared_before.count(n)) << n << " appeared in the shared home";
        }
    }
}

// The demo home turned into nodes as it is: its doors name their scripts from the shared home
// (HALVORIA_SHARED, which each node's KESTA.BAT sets), so a door run on a node finds them and
// talks to that node's caller, and the node's drop file is the one the door sees.
TEST(Nodes, DemoHomeDoorsRunOnANode)
{
    TempDir root("hv_demonodes");
    std::string hv = root / "hv", bbs = root / "bbs";
    mkdir(hv.c_str(), 0755);
    ASSERT_TRUE(tu_copy_home("examples/home", hv));
    std::string made = root / "mknodes.out";
    std::string cmd = tu_bin("mknodes") + " '" + hv + "' 2 '" + bbs + "/node{N}/door.sys' >'" +
                      made + "' 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << tu_read(made);
    EXPECT_EQ(tu_read(made).find("warning"), std::string::npos) << tu_read(made);
    mkdir(bbs.c_str(), 0755);
    mkdir((bbs + "/node2").c_str(), 0755);
    std::set<std::string> shared_before = names_in(hv);

    BbsHost h;
    std::string node = hv + "/node2";
    ASSERT_TRUE(h.start(kHostSocket, {"runbat", "KESTA.BAT"}, node,
                        {{"PATH", std::string(HALVORIA_BUILD_DIR) + ":/usr/bin:/bin"}},
                        bbs + "/node2/door.sys", node_door_sys(2, 60)));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(h.port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    CallerTerm c;
    ASSERT_TRUE(c.open(fd, true));
    ASSERT_TRUE(seen(c, "Press (Enter) to continue", 0)) << c.screen();
    c.type("\r");
    ASSERT_TRUE(seen(c, "Opening Bulletin", 0)) << c.screen();
    size_t from = c.data.find("Opening Bulletin");
    ASSERT_TRUE(seen(c, "Press (Enter) to continue", from)) << c.screen();
    c.type("\r");
    ASSERT_TRUE(seen(c, kPrompt, from)) << c.screen();
    from = c.data.size();
    c.type("6\r");
    ASSERT_TRUE(seen(c, "Press ENTER to return: ", from)) << c.screen();
    from = c.data.size();
    c.type("\r");
    ASSERT_TRUE(seen(c, kPrompt, from)) << c.screen();
    c.type("x\r");
    EXPECT_TRUE(c.wait_closed(20000));
    std::string report;
    for (int64_t until = tu_now_ms() + 10000; report.empty() && tu_now_ms() < until; usleep(20000))
        report = tu_read(h.report);
    EXPECT_EQ(report, "exit=0\n") << tu_read(bbs + "/node2/door.sys.stderr");
    EXPECT_EQ(tu_read(bbs + "/node2/door.sys.stderr").find("not found"), std::string::npos)
        << tu_read(bbs + "/node2/door.sys.stderr");
    EXPECT_EQ(lines_of(read_any_case(node, "DOOR.SYS"))[9], "Caller 2");
    // The shared home gains the door's count and nothing else.
    shared_before.insert("bulletin.dat");
    EXPECT_EQ(names_in(hv), shared_before) << "a file of the call was made in the shared home";
    EXPECT_EQ(names_in(hv + "/node1"),
              (std::set<std::string>{"KESTA.BAT", "velmoran.ctl"})) << "node 1 was touched";
}

// mknodes refuses what it cannot make into working nodes with a message naming the problem,
// and then has written nothing; run again on made nodes it rewrites only its own files.
TEST(Nodes, MknodesRefusesBadInputAndKeepsTheFilesOfACall)
{
    const std::string ctl = "BBS\r\ny\r\nn\r\n\r\n\r\ndoors\\\r\n\r\n";
    const struct {
        const char *what, *ctl, *count, *dropfile, *said;
    } cases[] = {
        {"count of none", nullptr, "0", "/bbs/node{N}/DOOR.SYS", "COUNT must be a number"},
        {"count too high", nullptr, "100", "/bbs/node{N}/DOOR.SYS", "COUNT must be a number"},
        {"count not a number", nullptr, "4x", "/bbs/node{N}/DOOR.SYS", "COUNT must be a number"},
        {"no control file", "", "2", "/bbs/node{N}/DOOR.SYS", "cannot open"},
        {"six lines", "BBS\r\ny\r\nn\r\n\r\n\r\ndoors\\\r\n", "2", "/bbs/DOOR.SYS",
         "holds 6 lines"},
        {"a directory past 40 characters", "BBS\r\ny\r\nn\r\n\r\n\r\n"
         "a-batch-directory-of-thirty-nine-chars\\\r\n\r\n", "2", "/bbs/DOOR.SYS",
         "longer than the 40 characters"},
        {"a drop file with a blank", nullptr, "2", "/bbs/my node/DOOR.SYS", "without blanks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir hv("hv_mkbad");
        if (!c.ctl)
            tu_write(hv / "velmoran.ctl", ctl);
        else if (*c.ctl)
            tu_write(hv / "velmoran.ctl", c.ctl);
        std::string out = hv / "out";
        std::string cmd = tu_bin("mknodes") + " '" + hv.path + "' '" + c.count + "' '" +
                          c.dropfile + "' >'" + out + "' 2>&1";
        EXPECT_NE(system(cmd.c_str()), 0);
        EXPECT_NE(tu_read(out).find(c.said), std::string::npos) << tu_read(out);
        EXPECT_FALSE(tu_exists(hv / "node1/KESTA.BAT")) << "something was written";
    }

    TempDir hv("hv_mkagain");
    tu_write(hv / "velmoran.ctl", ctl);
    std::string cmd = tu_bin("mknodes") + " '" + hv.path + "' 1 /bbs/DOOR.SYS >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    tu_write(hv / "node1/SECTIME.TMP", "1766311200\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    std::string first = tu_read(hv / "node1/KESTA.BAT");
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(tu_read(hv / "node1/SECTIME.TMP"), "1766311200\r\n1\r\nvelmoran.men\r\nvelm\r\n");
    EXPECT_EQ(tu_read(hv / "node1/KESTA.BAT"), first);
    EXPECT_EQ(tu_read(hv / "node1/KESTAOLD.TMP"), first);
    EXPECT_NE(first.find("copy /bbs/DOOR.SYS .\\door.sys\r\n"), std::string::npos) << first;
    EXPECT_EQ(lines_of(tu_read(hv / "node1/velmoran.ctl")),
              (std::vector<std::string>{"BBS", "y", "n", "..\\", "..\\", "..\\doors\\", ""}));
}

// Whatever mknodes would write into a batch line must read back as the same path: a home or
// DROPFILE holding a line break, a %, a redirection or a quote is refused with the reason, and
// so is a DROPFILE every node would share. Nothing is written then.
TEST(Nodes, MknodesRefusesPathsABatchLineCannotHold)
{
    const struct {
        const char *what, *home, *count, *dropfile, *said;
    } cases[] = {
        {"a line break in the home", "nl\nexit", "2", "/bbs/node{N}/DOOR.SYS",
         "a line break or other control character"},
        {"a % in the home", "p%PATH%q", "2", "/bbs/node{N}/DOOR.SYS", "a %, which"},
        {"a line break in DROPFILE", "h", "2", "/bbs/node{N}/DOOR.SYS\nevil",
         "a line break or other control character"},
        {"a > in DROPFILE", "h", "2", "/bbs/node{N}/DOOR.SYS>x", "a > < or |"},
        {"a | in DROPFILE", "h", "2", "/bbs/node{N}|x/DOOR.SYS", "a > < or |"},
        {"a % in DROPFILE", "h", "2", "/bbs/%N%/DOOR.SYS", "a %, which"},
        {"a quote in DROPFILE", "h", "2", "/bbs/\"node{N}/DOOR.SYS", "a double quote"},
        {"no {N} for two nodes", "h", "2", "/bbs/DOOR.SYS", "has no {N}"},
        {"no {N}, out of the node's home", "h", "3", "../DOOR.SYS", "has no {N}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t("hv_mkpath");
        std::string hv = t / c.home;
        ASSERT_EQ(mkdir(hv.c_str(), 0755), 0);
        tu_write(hv + "/velmoran.ctl", "BBS\r\ny\r\nn\r\n\r\n\r\ndoors\\\r\n\r\n");
        RunResult r = tu_run({tu_bin("mknodes"), hv, c.count, c.dropfile}, t.path, "", {}, 10);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(tu_exists(hv + "/node1")) << "something was written";
    }
    // What stays allowed: one node without {N}, and a relative drop file, which each node reads
    // from its own home.
    TempDir t("hv_mkok");
    tu_write(t / "velmoran.ctl", "BBS\r\ny\r\nn\r\n\r\n\r\ndoors\\\r\n\r\n");
    EXPECT_EQ(tu_run({tu_bin("mknodes"), t.path, "1", "/bbs/DOOR.SYS"}, t.path, "", {}, 10)
                  .exit_code, 0);
    EXPECT_EQ(tu_run({tu_bin("mknodes"), t.path, "2", "DOOR.SYS"}, t.path, "", {}, 10)
                  .exit_code, 0);
    EXPECT_NE(tu_read(t / "node2/KESTA.BAT").find("copy DOOR.SYS .\\door.sys\r\n"),
              std::string::npos);
}

} // namespace
