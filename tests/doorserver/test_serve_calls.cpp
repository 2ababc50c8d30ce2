// Whole calls through the door server under real listeners (socat, systemd-socket-activate,
// OpenSSH's sshd) with scripted callers and Debian's rlogin and ssh clients: a node for every
// caller, a full board, a killed loop's node given again, handshakes refused, a door with one
// slot picked by two callers at once, and the shipped socket unit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/bbs_host.h"
#include "support/caller_term.h"
#include "support/ptyterm.h"
#include "support/testutil.h"

namespace
{

// Plays calls against a throwaway board and judges them by three traces: the text the caller
// receives, the drop file in the node's directory and the board's log. A test builds a Board
// first, because the listener is started with its home and log path, then connects callers to the
// listener's port. The helpers wait for text by pumping a CallerTerm until it shows or a deadline
// passes. Callers collect text without end, so a test notes the current size before typing and
// searches from there, or it would match an older screen.
const char kSecret[] = "door network secret";
const char kOpening[] = "Press (Enter) to continue";
const char kPrompt[] = "to Relist ->";

// A board of count nodes made by mknodes from the demo home, letting in board T1 (and T2 only
// from 10.9.9.9), its drop files in drop<n>/DOOR.SYS.
struct Board {
    // Declared first, so it is destroyed last, after the strings that hold paths inside it.
    TempDir dir{"board"};
    std::string home, log, kind;
    // Uses EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot
    // be used in a constructor. A failed step therefore shows as a failure while the rest of the
    // setup still runs.
    explicit Board(int count, const std::string &cfg = "", const std::string &drop_kind = "DOOR.SYS")
        : kind(drop_kind)
    {
        home = dir / "home";
        log = dir / "sys.log";
        EXPECT_TRUE(tu_copy_home("examples/home", home));
        // {N} stands for the node number, which is why drop(3) reads from the directory drop3.
        RunResult mk = tu_run({tu_bin("mknodes"), home, std::to_string(count),
                               home + "/drop{N}/" + kind}, home);
        EXPECT_EQ(mk.exit_code, 0) << mk.err;
        RunResult h = tu_run({tu_bin("doorserver"), "--hash-secret"}, home, std::string(kSecret) + "\n");
        EXPECT_EQ(h.exit_code, 0) << h.err;
        // Cut at the line end, or the address added for T2 would land on a line of its own.
        std::string hash = h.out.substr(0, h.out.find('\n'));
        // Both tags share one hash, so when T2 is refused with the right secret the address must
        // be the reason.
        tu_write(home + "/boards.lst", "T1 " + hash + "\nT2 " + hash + " 10.9.9.9\n");
        // The caller's settings come after the two defaults. The telnet test finds both defaults
        // again in its drop file.
        tu_write(home + "/doorserver.cfg", "name = Test Board\nminutes = 30\n" + cfg);
    }
    std::string drop(int node) const
    {
        return tu_read(home + "/drop" + std::to_string(node) + "/" + kind);
    }
};

// The listener: socat accepting on a free loopback port, one doorserver per connection.
struct Listener : TuSession {
    int port = 0;
    // Forks socat and waits up to five seconds until the port listens, so a test can connect as
    // soon as this returns true. telnet_env, when given, is set in the environment that the door
    // server inherits.
    bool start(const std::string &args, const Board &b, const char *telnet_env = nullptr)
    {
        port = tu_free_port();
        pid = fork();
        if (pid == 0) {
            // A session of its own keeps the listener and the calls it starts out of the test's
            // process group.
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setenv("HALVORIA_LOG", b.log.c_str(), 1);
            if (telnet_env)
                setenv("HALVORIA_TELNET", telnet_env, 1);
            // The fork option makes socat serve connections side by side; without it a second
            // caller would wait for the first to end.
            std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
            // With nofork socat executes the door server in place of itself, so the program holds
            // the TCP connection and not a pipe to socat. The DOOR32 test needs that, as its drop
            // file must name a socket. socat takes a comma as the start of options, so args must
            // not contain one.
            std::string exec = "EXEC:" + tu_bin("doorserver") + " " + args + ",nofork";
            execlp("socat", "socat", listen.c_str(), exec.c_str(), (char *)nullptr);
            _exit(127);
        }
        return pid > 0 && tu_wait_listening(port, 5000);
    }
};

// Returns a connected loopback socket that the caller owns, or -1.
int connect_to(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// True once text has arrived after byte from of what the caller received.
bool seen(CallerTerm &c, const std::string &text, size_t from = 0, int ms = 15000)
{
    // The search comes before the first pump, so text that has already arrived is found without
    // waiting.
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until && !c.closed; c.pump(20))
        if (c.data.find(text, from) != std::string::npos)
            return true;
    // The last pump may have brought the text together with the close or the deadline, after the
    // loop's own search.
    return c.data.find(text, from) != std::string::npos;
}

// From the opening screen to the menu: Enter at every "Press (Enter)" on the way.
bool reach_menu(CallerTerm &c)
{
    // Where the next search starts. It moves past each prompt already answered, so one prompt is
    // not answered twice.
    size_t from = 0;
    // At most four presses, so a program that keeps repeating the prompt fails the test and does
    // not hang it.
    for (int i = 0; i < 4; i++) {
        size_t at = c.data.find(kOpening, from);
        if (at == std::string::npos && !seen(c, kOpening, from))
            return false;
        // One past the start of the prompt is enough to keep it from matching again: found at 100,
        // the next search begins at 101.
        from = c.data.find(kOpening, from) + 1;
        c.type("\r");
        // Waits up to ten seconds for either the menu, which ends the walk, or another prompt,
        // which needs another Enter.
        for (int64_t until = tu_now_ms() + 10000; tu_now_ms() < until && !c.closed; c.pump(20)) {
            if (c.data.find(kPrompt, from) != std::string::npos)
                return true;
            if (c.data.find(kOpening, from) != std::string::npos)
                break;
        }
    }
    return c.data.find(kPrompt, from) != std::string::npos;
}

// A scripted rlogin caller: the handshake sent in one piece.
std::unique_ptr<CallerTerm> rlogin_call(int port, const std::string &client_user,
                                        const std::string &secret = kSecret)
{
    auto c = std::make_unique<CallerTerm>();
    int s = connect_to(port);
    // A failed connection still gives back an object, never null, so tests may dereference it;
    // they then fail while waiting for the text.
    if (s < 0 || !c->open(s, false))
        return c;
    // The four fields are an empty start, the client user, the secret in the server user's place,
    // and terminal/speed. A NUL is built as a one-character string because "\0" converted from a C
    // string would be empty.
    c->send_raw(std::string(1, '\0') + client_user + std::string(1, '\0') + secret +
                std::string(1, '\0') + "ansi/19200" + std::string(1, '\0'));
    return c;
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> v;
    std::string cur;
    for (char ch : s) {
        if (ch == '\n') {
            v.push_back(cur);
            cur.clear();
        } else if (ch != '\r') {
            cur += ch;
        }
    }
    return v;
}

// Debian's rlogin client on a pty, its local user name "[T1]<alias>" through nss_wrapper
// (the name a door network's board gives its caller).
bool rlogin_client(PtyTerm &t, const TempDir &dir, int port, const std::string &alias)
{
    std::string pw = dir / "passwd", gr = dir / "group";
    // The entry carries this process's own user id, so the client's lookup of who is running it
    // returns the tagged alias. A colon in the alias would break the entry into wrong fields.
    tu_write(pw, "[T1]" + alias + ":x:" + std::to_string(getuid()) + ":" +
                     std::to_string(getgid()) + ":x:/tmp:/bin/sh\n");
    tu_write(gr, "g:x:" + std::to_string(getgid()) + ":\n");
    t.cp437_output = true;
    // The secret goes in with -l because the server user field is where the door server looks for
    // it.
    return t.start({"rlogin", "-l", kSecret, "-p", std::to_string(port), "127.0.0.1"}, "/tmp",
                   {{"LD_PRELOAD", "libnss_wrapper.so"}, {"NSS_WRAPPER_PASSWD", pw},
                    {"NSS_WRAPPER_GROUP", gr}, {"TERM", "ansi"}});
}

// The name goes into the shell line as it stands, so it must be a plain command name.
bool have(const char *program)
{
    return tu_run({"sh", "-c", std::string("command -v ") + program}, "/").exit_code == 0;
}

TEST(DoorServerRlogin, SixteenCallersEachTheirOwnNodeTheSeventeenthToldTheBoardIsFull)
{
    if (!have("rlogin") || !have("socat") ||
        tu_run({"sh", "-c", "ldconfig -p | grep -q libnss_wrapper.so"}, "/").exit_code != 0)
        GTEST_SKIP() << "needs Debian's rlogin client, libnss-wrapper and socat (scripts/deps.sh)";
    Board b(16);
    Listener l;
    ASSERT_TRUE(l.start("--rlogin " + b.home, b));
    // Fifteen scripted callers and Debian's rlogin client, all at once.
    std::vector<std::unique_ptr<CallerTerm>> callers;
    // These calls are all begun before the first is waited for, so they compete for the nodes at
    // the same time.
    for (int i = 1; i <= 15; i++)
        callers.push_back(rlogin_call(l.port, "[T1]Caller " + std::to_string(i)));
    TempDir cdir("rlclient");
    PtyTerm real;
    ASSERT_TRUE(rlogin_client(real, cdir, l.port, "Debian"));
    for (auto &c : callers)
        ASSERT_TRUE(seen(*c, kOpening, 0, 30000)) << c->data.substr(0, 200);
    ASSERT_TRUE(real.wait_raw(kOpening, 0, 30000)) << real.raw.substr(0, 300);

    std::set<std::string> names;
    for (int n = 1; n <= 16; n++) {
        std::vector<std::string> lines = lines_of(b.drop(n));
        ASSERT_EQ(lines.size(), 52u) << "node " << n;
        EXPECT_EQ(lines[3], std::to_string(n));
        EXPECT_EQ(lines[10], "T1") << "node " << n;
        EXPECT_EQ(lines[35], lines[9].substr(0, 15)) << "node " << n;
        names.insert(lines[9]);
    }
    // Sixteen different names on sixteen nodes mean that no node was given twice and no drop file
    // was overwritten by another call.
    EXPECT_EQ(names.size(), 16u);
    EXPECT_TRUE(names.count("Debian"));
    EXPECT_TRUE(names.count("Caller 15"));

    auto full = rlogin_call(l.port, "[T1]Seventeen");
    EXPECT_TRUE(seen(*full, "All nodes of this board are busy"));
    EXPECT_TRUE(full->wait_closed(5000));
    EXPECT_NE(tu_read(b.log).find("caller \"Seventeen\" refused: all 16 nodes of the board are "
                                  "busy"), std::string::npos);

    // A loop killed outright frees its node for the next caller.
    pid_t loop = static_cast<pid_t>(atol(tu_read(b.home + "/node7/.halvoria.lock").c_str()));
    // A missing or empty lock file would give 0 here, and kill(0) signals the test's own process
    // group.
    ASSERT_GT(loop, 1);
    ASSERT_EQ(kill(loop, SIGKILL), 0);
    callers[6].reset();
    // The killed loop's node may take a moment to come free, so the call is tried again for up to
    // five seconds. A refused call is closed, which ends seen() early and keeps the retries quick.
    int64_t until = tu_now_ms() + 5000;
    std::unique_ptr<CallerTerm> next;
    do {
        next = rlogin_call(l.port, "[T1]Next Caller");
        if (seen(*next, kOpening, 0, 10000))
            break;
    } while (tu_now_ms() < until);
    ASSERT_TRUE(seen(*next, kOpening));
    // Every other node is still meant to be busy, so the new caller must turn up on node 7.
    EXPECT_EQ(lines_of(b.drop(7))[9], "Next Caller");
}

TEST(DoorServerRlogin, BadHandshakesAreRefusedLoggedAndWriteNoDropFile)
{
    Board b(2);
    Listener l;
    ASSERT_TRUE(l.start("--rlogin " + b.home, b));
    // told is what the caller may read, logged what the sysop finds. The caller hears the same
    // "Access denied" for an unknown tag, a wrong secret and a wrong address, while the log tells
    // them apart.
    struct Case {
        const char *what;
        std::string bytes;
        const char *told, *logged;
    } cases[] = {
        {"no NULs", "[T1]Alice door network secret ansi/9600\r\n", "not understood",
         "does not start with a NUL"},
        {"a 100 KB client user", std::string(1, '\0') + std::string(100 * 1024, 'A'),
         "not understood", "a field is longer than 64 bytes"},
        {"a 100 KB secret", std::string("\0[T1]Al\0", 8) + std::string(100 * 1024, 's'),
         "not understood", "a field is longer than 64 bytes"},
        {"control bytes in the alias", std::string("\0[T1]Al\x1b[5mice\0", 16) + kSecret +
         std::string("\0ansi/9600\0", 11), "not understood", "a field holds control bytes"},
        {"no tag", std::string("\0Alice\0", 7) + kSecret + std::string("\0ansi/9600\0", 11),
         "not understood", "not [TAG]alias"},
        {"an unknown tag", std::string("\0[ZZ]Alice\0", 11) + kSecret +
         std::string("\0ansi/9600\0", 11), "Access denied", "board \"ZZ\" from 127.0.0.1: no board"},
        {"a wrong secret", std::string("\0[T1]Alice\0guess\0ansi/9600\0", 27), "Access denied",
         "board \"T1\" from 127.0.0.1: wrong secret"},
        {"the right secret from the wrong address", std::string("\0[T2]Alice\0", 11) + kSecret +
         std::string("\0ansi/9600\0", 11), "Access denied", "calls from an address"},
    };
    // One listener serves all the cases, so this also shows that a refused call does not stop the
    // next from being answered. The log is read after the close, so a line written after the
    // caller's message is not missed.
    for (const Case &c : cases) {
        CallerTerm t;
        ASSERT_TRUE(t.open(connect_to(l.port), false));
        t.send_raw(c.bytes);
        EXPECT_TRUE(seen(t, c.told, 0, 5000)) << c.what << ": " << t.data;
        EXPECT_TRUE(t.wait_closed(5000)) << c.what;
        std::string log = tu_read(b.log);
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    }
    // Neither the right secret nor the wrong guess may show in the log, whichever way a call was
    // refused.
    EXPECT_EQ(tu_read(b.log).find(kSecret), std::string::npos) << "a secret reached the log";
    EXPECT_EQ(tu_read(b.log).find("guess"), std::string::npos) << "a secret reached the log";
    // Refused before any node is taken, a line names the board as its home, not the directory
    // the listener was started in.
    char real[PATH_MAX];
    // Resolved first because the log is expected to give the real path, which differs when the
    // temporary directory lies behind a symbolic link.
    ASSERT_TRUE(realpath(b.home.c_str(), real));
    std::istringstream log(tu_read(b.log));
    for (std::string line; std::getline(log, line);)
        EXPECT_NE(line.find(" home=" + std::string(real) + " "), std::string::npos) << line;
    // Had a refused call got as far as a node, that node's drop file would exist.
    EXPECT_FALSE(tu_exists(b.home + "/drop1/DOOR.SYS"));
    EXPECT_FALSE(tu_exists(b.home + "/drop2/DOOR.SYS"));
}

// A client's window-size message behind the handshake, split over two segments as a slow link
// may deliver it, is still taken off the line whole: the screen's rows reach the drop file
// (DOOR.SYS line 21) and none of its bytes reach the menu as keys.
TEST(DoorServerRlogin, AWindowSizeInTwoPiecesIsTakenOffTheLineWhole)
{
    Board b(1);
    Listener l;
    ASSERT_TRUE(l.start("--rlogin " + b.home, b));
    auto c = rlogin_call(l.port, "[T1]Split Window");
    // The second half reads 0x0028 = 40 rows, 0x0050 = 80 columns and two zero pixel sizes, 12
    // bytes in all with the four in front.
    const std::string ws = std::string("\xff\xff" "ss", 4) + std::string("\0\x28\0\x50\0\0\0\0", 8);
    usleep(20000);
    // Five bytes end in the middle of the row count, so the reader holds the marker but not yet
    // the size. The pauses around it keep the pieces from travelling together or with the
    // handshake.
    c->send_raw(ws.substr(0, 5));
    usleep(40000);
    c->send_raw(ws.substr(5));
    ASSERT_TRUE(reach_menu(*c)) << c->data << tu_read(b.log);
    std::vector<std::string> lines = lines_of(b.drop(1));
    ASSERT_GE(lines.size(), 21u);
    EXPECT_EQ(lines[20], "40");
    c->type("x\r");
    EXPECT_TRUE(c->wait_closed(10000));
}

TEST(DoorServerRlogin, ADoor32BoardsDropFileNamesTheConnectionItself)
{
    Board b(2, "", "DOOR32.SYS");
    Listener l;
    ASSERT_TRUE(l.start("--rlogin " + b.home, b));
    auto c = rlogin_call(l.port, "[T1]Dee Thirtytwo Longername");
    ASSERT_TRUE(reach_menu(*c)) << c->data << tu_read(b.log);
    std::vector<std::string> lines = lines_of(b.drop(1));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "2");                 // a socket
    EXPECT_GT(atoi(lines[1].c_str()), 2);     // its own descriptor, not standard input
    // The speed comes from the handshake's "ansi/19200".
    EXPECT_EQ(lines[2], "19200");
    EXPECT_EQ(lines[5], "Dee Thirtytwo Longername");
    // Cut to 15 characters: 3 + 1 + 9 + 1 leaves room for a single letter of the last word.
    EXPECT_EQ(lines[6], "Dee Thirtytwo L");
    EXPECT_EQ(lines[10], "1");
    // Taken before the key is sent, so the greeting can only match in what the door prints
    // afterwards.
    size_t from = c->data.size();
    c->type("6\r");
    ASSERT_TRUE(seen(*c, "Hello from a Halvoria door!", from)) << c->data.substr(from);
    from = c->data.size();
    c->type("\r");
    ASSERT_TRUE(seen(*c, kPrompt, from));
    c->type("x\r");
    EXPECT_TRUE(c->wait_closed(10000));
}

TEST(DoorServerNodes, ABoardGrownWhileCallsRunIsServedAtTheNextCall)
{
    Board b(1);
    Listener l;
    ASSERT_TRUE(l.start("--rlogin " + b.home, b));
    auto first = rlogin_call(l.port, "[T1]First");
    ASSERT_TRUE(seen(*first, kOpening));
    auto second = rlogin_call(l.port, "[T1]Second");
    EXPECT_TRUE(seen(*second, "All nodes of this board are busy"));
    // Run again on a home whose node 1 is in a call. The listener is not restarted; the new node
    // is found because a door server is started for each connection.
    RunResult mk = tu_run({tu_bin("mknodes"), b.home, "2", b.home + "/drop{N}/DOOR.SYS"}, b.home);
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    auto third = rlogin_call(l.port, "[T1]Third");
    ASSERT_TRUE(seen(*third, kOpening)) << third->data;
    EXPECT_EQ(lines_of(b.drop(2))[9], "Third");
    // Growing the board must leave the running call's drop file as it was.
    EXPECT_EQ(lines_of(b.drop(1))[9], "First");
}

TEST(DoorServerTelnet, ACallerWithNoIdentityIsAskedForAName)
{
    Board b(2);
    Listener l;
    ASSERT_TRUE(l.start(b.home, b));
    CallerTerm t;
    ASSERT_TRUE(t.open(connect_to(l.port), true));
    ASSERT_TRUE(seen(t, "Your name (or alias): "));
    // The DEL takes back the second e, so "Tele" becomes "Tel" and then "Tell"; the ESC before
    // Enter is dropped and does not reach the name.
    t.type("Tele\x7fl Caller\x1b\r");
    ASSERT_TRUE(seen(t, kOpening)) << t.data << tu_read(b.log);
    std::vector<std::string> lines = lines_of(b.drop(1));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[9], "Tell Caller");
    EXPECT_EQ(lines[10], "Test Board");
    EXPECT_EQ(lines[18], "30");
    // The sysop reads who came from where, on which node.
    EXPECT_NE(tu_read(b.log).find("telnet caller \"Tell Caller\" on node 1 (user 1), from "
                                  "127.0.0.1\n"), std::string::npos) << tu_read(b.log);
}

TEST(DoorServerTelnet, WithTelnetTurnedOffNoNegotiationIsSentAndTheNameIsEchoed)
{
    Board b(1);
    Listener l;
    ASSERT_TRUE(l.start(b.home, b, "0")); // a bridge that speaks no telnet
    CallerTerm t;
    ASSERT_TRUE(t.open(connect_to(l.port), false));
    ASSERT_TRUE(seen(t, "Your name (or alias): "));
    t.type("Web Caller\r");
    ASSERT_TRUE(seen(t, kOpening)) << t.data;
    // With no negotiation the client is never told who echoes, so the typed name must come back
    // from the server.
    EXPECT_NE(t.data.find("Your name (or alias): Web Caller\r\n"), std::string::npos);
    // 0xFF starts every telnet command. The search is in wire and not in data, the text the other
    // checks read.
    EXPECT_EQ(t.wire.find('\xff'), std::string::npos) << "a telnet command was sent";
    EXPECT_EQ(lines_of(b.drop(1))[9], "Web Caller");
}

TEST(DoorServerTelnet, TheBoardsGuestDropFileIsUsedWhenTheSysopChoseIt)
{
    Board b(1, "telnet = guest\nguest = guest.sys\n");
    // The file is written before the listener starts and named in the settings relative to the
    // board's home.
    std::string guest = tu_host_door_sys(45);
    tu_write(b.home + "/guest.sys", guest);
    Listener l;
    ASSERT_TRUE(l.start(b.home, b));
    CallerTerm t;
    ASSERT_TRUE(t.open(connect_to(l.port), true));
    ASSERT_TRUE(seen(t, kOpening)) << t.data;
    EXPECT_EQ(t.data.find("Your name"), std::string::npos);
    // Compared whole: the guest file reaches the node byte for byte, with no name or node number
    // filled in.
    EXPECT_EQ(b.drop(1), guest);
}

TEST(DoorServerLimits, ASingleCallerDoorPickedByTwoAtOnceRunsForOneAndTellsTheOther)
{
    Board b(2);
    // Menu choice 6 runs hello.bat, and this line allows it one caller at a time.
    tu_write(b.home + "/DOORLIM.DAT", "hello.bat,1\r\n");
    Listener l;
    ASSERT_TRUE(l.start("--rlogin " + b.home, b));
    auto a = rlogin_call(l.port, "[T1]Anna");
    auto c = rlogin_call(l.port, "[T1]Carl");
    // Both must stand at the menu before either picks, or the picks would not fall together.
    for (auto *t : {a.get(), c.get()})
        ASSERT_TRUE(reach_menu(*t)) << t->data;
    size_t fa = a->data.size(), fc = c->data.size();
    a->type("6\r");
    c->type("6\r");
    const char kHello[] = "Hello from a Halvoria door!";
    const char kInUse[] = "That door is in use by another caller";
    // The first letter is the caller, a for Anna and c for Carl; the second is h for the door's
    // greeting and u for the in-use message.
    bool ah = false, ch = false, au = false, cu = false;
    // Both are pumped in turn, since either may win. The loop ends as soon as one has the greeting
    // and the other the refusal.
    for (int64_t until = tu_now_ms() + 15000; tu_now_ms() < until;) {
        a->pump(20);
        c->pump(20);
        ah = a->data.find(kHello, fa) != std::string::npos;
        ch = c->data.find(kHello, fc) != std::string::npos;
        au = a->data.find(kInUse, fa) != std::string::npos;
        cu = c->data.find(kInUse, fc) != std::string::npos;
        if ((ah && cu) || (ch && au))
            break;
    }
    // Stricter than the loop's test: the caller who was refused must not have seen the door's
    // greeting as well.
    ASSERT_TRUE((ah && cu && !ch) || (ch && au && !ah))
        << "Anna: hello " << ah << " in use " << au << "; Carl: hello " << ch << " in use " << cu;
    // From here on the test speaks of the one in the door and the one outside, whichever caller
    // that turned out to be.
    CallerTerm *runs = ah ? a.get() : c.get();
    CallerTerm *waits = ah ? c.get() : a.get();
    // The one told stays at the menu, and gets the door once the other has left it.
    size_t from = waits->data.size();
    waits->type("\r");
    ASSERT_TRUE(seen(*waits, kPrompt, from));
    // While the door runs, picking it again is refused at the menu itself.
    from = waits->data.size();
    waits->type("6\r");
    ASSERT_TRUE(seen(*waits, kInUse, from)) << waits->data.substr(from);
    EXPECT_EQ(waits->data.find(kHello, from), std::string::npos);
    from = waits->data.size();
    waits->type("\r");
    ASSERT_TRUE(seen(*waits, kPrompt, from));
    from = runs->data.size();
    runs->type("\r");
    // The door's caller has to be back at the menu before the other picks again, as the slot is
    // held until the door has ended.
    ASSERT_TRUE(seen(*runs, kPrompt, from));
    from = waits->data.size();
    waits->type("6\r");
    EXPECT_TRUE(seen(*waits, kHello, from)) << waits->data.substr(from);
}

// Starts the command of a shipped unit's ExecStart under systemd-socket-activate, as systemd
// would start it for one connection.
TEST(DoorServerUnits, TheShippedTelnetSocketUnitStartsACall)
{
    if (!have("systemd-socket-activate"))
        GTEST_SKIP() << "needs systemd-socket-activate (package systemd)";
    std::string sock = tu_read(tu_src("units/halvoria.socket"));
    std::string svc = tu_read(tu_src("units/halvoria@.service"));
    // Accept=yes starts one service per connection, which --accept below imitates.
    ASSERT_NE(sock.find("Accept=yes"), std::string::npos);
    ASSERT_NE(sock.find("ListenStream="), std::string::npos);
    size_t at = svc.find("ExecStart=");
    ASSERT_NE(at, std::string::npos);
    // 10 is the length of "ExecStart=", so this is the rest of that line.
    std::string exec = svc.substr(at + 10, svc.find('\n', at) - at - 10);
    ASSERT_EQ(exec.rfind("/usr/bin/halvoria serve ", 0), 0u) << exec;
    std::string board_arg = exec.substr(strlen("/usr/bin/halvoria serve "));
    ASSERT_NE(board_arg.find("/srv/halvoria"), std::string::npos);
    Board b(1);
    // The unit's own arguments are kept and just the installed home is swapped for the test board.
    // The program's path is likewise replaced by the built one below.
    board_arg.replace(board_arg.find("/srv/halvoria"), strlen("/srv/halvoria"), b.home);
    int port = tu_free_port();
    TuSession act;
    act.pid = fork();
    if (act.pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string listen = "127.0.0.1:" + std::to_string(port);
        std::string logenv = "HALVORIA_LOG=" + b.log;
        std::vector<std::string> args = {"systemd-socket-activate", "-l", listen, "--accept",
                                         "-E", logenv, tu_bin("halvoria"), "serve"};
        // Splits at spaces and skips empty pieces: "a  b" gives p=0, q=1 for "a", then p=q=2 for
        // nothing, then "b". Quotes are not understood, so the unit's line must do without them.
        for (size_t p = 0, q; p < board_arg.size(); p = q + 1) {
            q = board_arg.find(' ', p);
            if (q == std::string::npos)
                q = board_arg.size();
            if (q > p)
                args.push_back(board_arg.substr(p, q - p));
        }
        // The pointers reach into the strings of args, so args must not change between here and
        // the exec.
        std::vector<char *> argv;
        for (std::string &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_TRUE(tu_wait_listening(port, 5000));
    CallerTerm t;
    ASSERT_TRUE(t.open(connect_to(port), true));
    ASSERT_TRUE(seen(t, "Your name (or alias): "));
    t.type("Unit Caller\r");
    ASSERT_TRUE(seen(t, kOpening)) << t.data;
    EXPECT_EQ(lines_of(b.drop(1))[9], "Unit Caller");
    ASSERT_TRUE(reach_menu(t));
    t.type("x\r");
    EXPECT_TRUE(t.wait_closed(10000));
}

} // namespace

namespace
{

// A process started with a socket pair as its standard input and output (the caller's end for
// the test) and its errors in a file.
struct Piped : TuSession {
    int fd = -1;
    // One socket serves both directions, so the test reads and writes the program through fd.
    // Returns false if the pair or the fork fails; a failed exec shows later, as a child that
    // exits with 127.
    bool start(const std::vector<std::string> &args, const std::string &errfile)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            setsid();
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            int err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            close(sv[0]);
            std::vector<char *> argv;
            for (const std::string &s : args)
                argv.push_back(const_cast<char *>(s.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Keeping this end open here would hide the program's exit, because the test's own copy
        // would hold off the end of file.
        close(sv[1]);
        fd = sv[0];
        return pid > 0;
    }
};

// OpenSSH's server as the SSH recipe sets it up: its own host key and config in a temporary
// directory, on a free loopback port, in the foreground; every login runs the door server with
// serve_args. Then Debian's ssh client logs in with a key whose comment is "Kim Keyholder".
struct SshCall {
    // Declared first, so the directory with the keys and logs outlives the processes and the
    // terminal declared after it.
    TempDir dir{"sshd"};
    TuSession sshd;
    Piped ssh;
    CallerTerm t;
    std::string why; // what failed, when something did

    // Makes the keys, writes the config, starts sshd and then the client. On failure it returns
    // false with the reason in why, which the tests print.
    bool start(const Board &b, const std::string &serve_args)
    {
        // The result is not looked at, since the directory may well exist already.
        mkdir("/run/sshd", 0755); // the privilege separation directory sshd insists on
        if (tu_run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir / "host"}, "/")
                    .exit_code != 0 ||
            tu_run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "Kim Keyholder", "-f",
                    dir / "caller"}, "/").exit_code != 0) {
            why = "ssh-keygen failed";
            return false;
        }
        // The public key file ends in the key's comment, so the copy carries the caller's name
        // into the file that --keys reads.
        tu_write(dir / "authorized_keys", tu_read(dir / "caller.pub"));
        int port = tu_free_port();
        struct passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        // ExposeAuthInfo lets the forced command learn which key logged in. StrictModes is off
        // because the key file lies in a temporary directory and not in a home. ForceCommand runs
        // the door server whatever the client asks for, and SetEnv brings it the log path.
        tu_write(dir / "sshd_config",
                 "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\n"
                 "HostKey " + (dir / "host") + "\nPidFile " + (dir / "sshd.pid") + "\n"
                 "AuthorizedKeysFile " + (dir / "authorized_keys") + "\n"
                 "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                 "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                 "AllowUsers " + user + "\nExposeAuthInfo yes\n"
                 "SetEnv HALVORIA_LOG=" + b.log + "\n"
                 "ForceCommand " + tu_bin("halvoria") + " serve --ssh " + serve_args + " " +
                 b.home + "\n");
        sshd.pid = fork();
        if (sshd.pid == 0) {
            setsid();
            int err = open((dir / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            // sshd refuses to start unless called by an absolute path. -D keeps it in the
            // foreground, so the pid from the fork stays the server's, and -e sends its messages
            // to the log file opened above.
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f",
                  (dir / "sshd_config").c_str(), (char *)nullptr);
            _exit(127);
        }
        if (!tu_wait_listening(port, 5000)) {
            why = "sshd did not listen: " + tu_read(dir / "sshd.log");
            return false;
        }
        // -tt asks for a terminal although ssh's own input is a socket. BatchMode makes a failed
        // login end at once where it would otherwise wait for a password, and IdentitiesOnly keeps
        // other keys from being offered.
        if (!ssh.start({"ssh", "-tt", "-q", "-p", std::to_string(port), "-i", dir / "caller", "-o",
                        "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                        "BatchMode=yes", "-o", "IdentitiesOnly=yes", user + "@127.0.0.1"},
                       dir / "ssh.log") ||
            !t.open(ssh.fd, false)) {
            why = "no ssh client";
            return false;
        }
        // The descriptor now belongs to the CallerTerm, so it is cleared here to leave a single
        // owner.
        ssh.fd = -1;
        return true;
    }
    std::string logs() { return tu_read(dir / "sshd.log") + tu_read(dir / "ssh.log"); }
};

bool can_ssh()
{
    return getuid() == 0 && tu_exists("/usr/sbin/sshd") && have("ssh") && have("ssh-keygen");
}

TEST(DoorServerSsh, AKeysCommentIsTheCallerAndAWholeCallPlaysThroughOpenSsh)
{
    if (!can_ssh())
        GTEST_SKIP() << "needs root, openssh-server and openssh-client (scripts/deps.sh)";
    Board b(2);
    SshCall s;
    // The key file does not exist yet when its path is built here; start() writes it before sshd
    // runs.
    ASSERT_TRUE(s.start(b, "--keys " + (s.dir / "authorized_keys"))) << s.why;
    CallerTerm &t = s.t;
    ASSERT_TRUE(reach_menu(t)) << t.data << s.logs() << tu_read(b.log);
    std::vector<std::string> lines = lines_of(b.drop(1));
    ASSERT_EQ(lines.size(), 52u);
    // The name is the key's comment, not the system account that logged in.
    EXPECT_EQ(lines[9], "Kim Keyholder");
    size_t from = t.data.size();
    t.type("6\r");
    ASSERT_TRUE(seen(t, "Hello from a Halvoria door!", from)) << t.data.substr(from);
    from = t.data.size();
    t.type("\r");
    ASSERT_TRUE(seen(t, kPrompt, from)) << t.data.substr(from);
    t.type("x\r");
    EXPECT_TRUE(t.wait_closed(15000));
    EXPECT_NE(tu_read(b.log).find("SSH caller \"Kim Keyholder\" on node 1 (user 1), from "
                                  "127.0.0.1\n"), std::string::npos) << tu_read(b.log);
}

TEST(DoorServerSsh, AnOpenGuestLoginAsksTheCallerForAName)
{
    if (!can_ssh())
        GTEST_SKIP() << "needs root, openssh-server and openssh-client (scripts/deps.sh)";
    Board b(1);
    SshCall s;
    ASSERT_TRUE(s.start(b, "--ask")) << s.why;
    CallerTerm &t = s.t;
    ASSERT_TRUE(seen(t, "Your name (or alias): ")) << t.data << s.logs();
    t.type("Guest Of Honour\r");
    // The opening screen comes once the name is entered, so the walk to the menu can start
    // straight away.
    ASSERT_TRUE(reach_menu(t)) << t.data << tu_read(b.log);
    EXPECT_EQ(lines_of(b.drop(1))[9], "Guest Of Honour");
    t.type("x\r");
    EXPECT_TRUE(t.wait_closed(15000));
}

} // namespace
