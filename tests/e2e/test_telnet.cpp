// Whole calls from a telnet caller: the Debian telnet client on a pty, connected through socat
// to the KESTA.BAT loop (runbat with the real programs on a small home), and a scripted telnet
// caller on a loopback TCP socket whose screen is read cell by cell. Loopback only; every wait
// is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/caller_term.h"
#include "support/ptyterm.h"
#include "support/homes.h"
#include "support/testutil.h"

namespace
{

const char kNbsp[] = "\xc2\xa0";   // CP437 0xFF as the caller's terminal shows it
constexpr int kStoryLines = 60000; // a display far larger than every buffer on the way

// A copy of the test home. story_port is the port specification the loop hands velmoran
// ("" for DOOR.SYS's COM1). The long story screen is made here, not kept in the tree.
void make_home(const std::string &dir, const std::string &port_spec = "")
{
    ASSERT_TRUE(tu_copy_home("tests/e2e/telnet/home", dir));
    std::string story;
    for (int i = 1; i <= kStoryLines; i++) {
        char line[40];
        snprintf(line, sizeof line, "Story line %06d\r\n", i);
        story += line;
    }
    story += "THE END\r\n";
    tu_write(dir + "/story.clr", story);
    tu_write(dir + "/story.bbs", story);
    if (!port_spec.empty()) {
        std::string bat = tu_read(dir + "/KESTA.BAT");
        size_t at = bat.find("velmoran .\\door.sys");
        ASSERT_NE(at, std::string::npos);
        bat.insert(at + 19, " " + port_spec);
        tu_write(dir + "/KESTA.BAT", bat);
    }
}

// A loopback port that was free a moment ago.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// True once something listens on 127.0.0.1:port (seen in /proc/net/tcp, so no connection is
// used up finding out).
bool wait_listening(int port, int ms)
{
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X 00000000:0000 0A", port);
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until; usleep(20000))
        if (tu_read("/proc/net/tcp").find(want) != std::string::npos) return true;
    return false;
}

// socat, the sysop's way of putting the loop on a TCP port, in its own session so that it and
// the loop under it can be ended together.
struct Socat : TuSession {
    int port = 0;
    std::string log;

    bool start(const std::string &home, const std::string &exec_addr,
               const std::map<std::string, std::string> &env)
    {
        port = free_port();
        log = home + "/socat.log";
        std::string listen =
            "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,sndbuf=4096";
        pid = fork();
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (chdir(home.c_str()) != 0) _exit(120);
            std::string path = std::string(HALVORIA_BUILD_DIR) + ":" + getenv("PATH");
            setenv("PATH", path.c_str(), 1);
            unsetenv("HALVORIA_TELNET");
            for (const auto &kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            execlp("socat", "socat", listen.c_str(), exec_addr.c_str(), (char *)nullptr);
            _exit(121);
        }
        return pid > 0 && wait_listening(port, 3000);
    }
};

// PC colour of the first character of text on the screen (ASCII up to it), or -1.
int colour_of(const PtyTerm &t, const std::string &text)
{
    int r = t.find_row(text);
    if (r < 0) return -1;
    return pc_colour(t.fg(r, (int)t.row(r).find(text)));
}

// Past the opening screen (the RIP test waits for an answer that never comes) to the menu.
void reach_menu(PtyTerm &t)
{
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 10000)) << t.screen();
    t.send("\r");
    ASSERT_TRUE(t.wait_for("to Relist ->", 5000)) << t.screen();
}

// The main menu's listing as the telnet client shows it: the title in light magenta, doors in
// light red, the submenu in light green, the sysop's entry hidden.
void expect_main_menu(const PtyTerm &t)
{
    EXPECT_EQ(colour_of(t, "Telnet Test BBS Doors"), 13) << t.screen();
    EXPECT_EQ(colour_of(t, "1   Show a Block"), 12);
    EXPECT_EQ(colour_of(t, "2   Key Reader"), 12);
    EXPECT_EQ(colour_of(t, "3   More Doors"), 10);
    EXPECT_EQ(colour_of(t, "4   Long Story"), 12);
    EXPECT_EQ(t.find_row("Sysop Only"), -1);
}

// Choosing the long story NS, while the caller's terminal reads nothing for a while, stalls the
// display mid-file on full buffers; a Ctrl-K then stops it, and the door runs next.
void ctrl_k_cuts_the_story(PtyTerm &t)
{
    size_t before = t.raw.size();
    t.send("4 ns\r");
    usleep(1500 * 1000);
    t.send("\x0b");
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 20000)) << t.screen();
    t.send("\r");
    ASSERT_TRUE(t.wait_for("Story door here", 5000)) << t.screen();
    std::string shown = t.raw.substr(before);
    EXPECT_NE(shown.find("Story line 000001"), std::string::npos);
    EXPECT_EQ(shown.find("THE END"), std::string::npos) << "the Ctrl-K did not stop the display";
    EXPECT_EQ(shown.find("More:"), std::string::npos);
    t.send("\r");
    ASSERT_TRUE(t.wait_for("Select Door", 5000)) << t.screen();
}

// A door's 0xFF to the caller and the caller's 0xFF to a door, IAC IAC on the wire both ways.
void ff_both_ways_through_doors(PtyTerm &t)
{
    t.send("1\r");
    ASSERT_TRUE(t.wait_for("sent", 5000)) << t.screen();
    EXPECT_NE(t.screen().find(std::string("Block [") + kNbsp + "] sent"), std::string::npos)
        << t.screen();
    EXPECT_EQ(colour_of(t, "Block ["), 14);
    t.send("\r");
    ASSERT_TRUE(t.wait_for("Select Door", 5000)) << t.screen();
    t.send("2\r");
    ASSERT_TRUE(t.wait_for("Type a key", 5000)) << t.screen();
    t.send("\xff"
           "A\r");
    ASSERT_TRUE(t.wait_for("Door read:", 5000)) << t.screen();
    EXPECT_NE(t.screen().find("Door read: ff 41"), std::string::npos) << t.screen();
    t.send("\r");
    ASSERT_TRUE(t.wait_for("Select Door", 5000)) << t.screen();
}

// velmoran's own echo of a typed 0xFF arrives as one 0xFF; Backspace takes it away again.
void ff_echoed_by_the_menu(PtyTerm &t)
{
    t.send("\xff");
    t.wait_for(std::string("->") + kNbsp, 3000);
    int r = t.find_row("Select Door");
    ASSERT_GE(r, 0);
    std::string row = t.row(r);
    EXPECT_EQ(row.substr(row.size() - 4), std::string("->") + kNbsp) << row;
    t.send("\b");
    for (int64_t until = tu_now_ms() + 3000;
         t.screen().find(kNbsp) != std::string::npos && tu_now_ms() < until;)
        t.pump(20);
    EXPECT_EQ(t.row(r).substr(t.row(r).size() - 2), "->");
}

// Back to the BBS: the goodbye (when goodbye is set), then socat's end closes the connection.
void leave(PtyTerm &t, Socat &s, bool goodbye)
{
    t.send("x\r");
    if (goodbye) {
        ASSERT_TRUE(t.wait_for("Returning to BBS", 5000)) << t.screen();
    }
    ASSERT_TRUE(t.wait_for("foreign host", 5000)) << t.screen();
    EXPECT_TRUE(t.wait_exit(5000));
    // socat's own status depends on which side it saw end first; that it ends is the point.
    EXPECT_GE(s.wait_exit(5000), 0) << tu_read(s.log);
}

// socat hands runbat the TCP socket itself (nofork): the line is seen to be telnet, the kit's
// own driver serves COM1 on standard input and output.
TEST(TelnetClient, WholeCallThroughSocatOnTheTcpSocket)
{
    TempDir home("hv_tnet");
    make_home(home.path);
    Socat s;
    ASSERT_TRUE(s.start(home.path, "EXEC:runbat KESTA.BAT,nofork", {{"HALVORIA_COM1", "stdio"}}));
    PtyTerm t;
    t.cp437_output = true;
    ASSERT_TRUE(t.start({"telnet", "127.0.0.1", std::to_string(s.port)}, home.path));
    reach_menu(t);
    expect_main_menu(t);
    ff_echoed_by_the_menu(t);
    ff_both_ways_through_doors(t);

    // A door chosen in a submenu brings the caller back to that submenu.
    t.send("3\r");
    ASSERT_TRUE(t.wait_for("Quit to Main Menu", 5000)) << t.screen();
    EXPECT_EQ(colour_of(t, "1   Hello Again"), 12);
    EXPECT_EQ(colour_of(t, "Q   Quit to Main Menu"), 11);
    t.send("1\r");
    ASSERT_TRUE(t.wait_for("Hello from the submenu door", 5000)) << t.screen();
    t.send("\r");
    ASSERT_TRUE(t.wait_for("Hello Again", 5000)) << t.screen();
    t.send("q\r");
    ASSERT_TRUE(t.wait_for("4   Long Story", 5000)) << t.screen();

    ctrl_k_cuts_the_story(t);
    leave(t, s, true);
    EXPECT_EQ(tu_read(home / "socat.log").find("velmoran: not found"), std::string::npos);
}

// socat's plain EXEC gives the loop a socket pair, so telnet is switched on by hand; velmoran
// reaches the caller through the FOSSIL of a PORT:F:1 specification.
TEST(TelnetClient, SocketPairBehindAFossil)
{
    TempDir home("hv_tnetf");
    make_home(home.path, "PORT:F:1");
    Socat s;
    ASSERT_TRUE(s.start(home.path, "EXEC:runbat KESTA.BAT", {{"HALVORIA_TELNET", "1"}}));
    PtyTerm t;
    t.cp437_output = true;
    ASSERT_TRUE(t.start({"telnet", "127.0.0.1", std::to_string(s.port)}, home.path));
    reach_menu(t);
    expect_main_menu(t);
    ff_echoed_by_the_menu(t);

    // Without a Ctrl-K the whole story arrives (the check below can fail).
    t.send("4 ns\r");
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue", 60000)) << t.screen();
    t.send("\r");
    ASSERT_TRUE(t.wait_for("Story door here", 5000)) << t.screen();
    EXPECT_NE(t.raw.find("THE END"), std::string::npos);
    t.send("\r");
    ASSERT_TRUE(t.wait_for("Select Door", 5000)) << t.screen();

    ctrl_k_cuts_the_story(t);
    ff_both_ways_through_doors(t);
    // Through socat's relay the last bytes of the call have been seen lost now and then
    // (about one call in twenty), so here only the end of the call is required.
    leave(t, s, false);
}

} // namespace
