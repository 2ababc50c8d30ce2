// velmoran's screens as a remote caller gets them on the embedded home: a terminal that answers
// the RIP query (in lower case, with its version digits) gets the RIP menu screen and its
// buttons; a caller who declines, or whose terminal says nothing, gets the ANSI screens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/homes.h"
#include "support/testutil.h"

namespace
{

struct Caller {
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
    // Reads until text has arrived after position from (or ms pass). True when it did.
    bool wait_for(const std::string &text, size_t from = 0, int ms = 8000)
    {
        int64_t until = tu_now_ms() + ms;
        while (got.find(text, from) == std::string::npos) {
            int left = (int)(until - tu_now_ms());
            if (left <= 0)
                return false;
            if (tu_read_some(fd, &got, left) < 0)
                return false;
        }
        return true;
    }
    void send(const std::string &s) { ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size()); }
    // Exit code once the program ends (killed after ms: -1).
    int finish(int ms = 8000)
    {
        int64_t until = tu_now_ms() + ms;
        while (tu_now_ms() < until) {
            wait_for("\x01never", 0, 50);
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    ~Caller()
    {
        if (fd >= 0)
            close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

const char kQuery[] = "\x1b[!";
const char kQuestion[] = "RIP terminal detected.  Use RIP graphics? <Y/n> ";
const char kRipMenu[] = "!|@140KHalvoria Demo BBS Doors";
const char kAnsiMenuTitle[] = "Halvoria Demo BBS Doors";

TEST(DisplayRemote, RipTerminalGetsTheRipMenuAndButtons)
{
    TempDir home("hv_disp_rip");
    tu_make_com1_home(home.path);
    // The first pass of a call, as the batch loop's dropfix leaves it.
    tu_write(home / "SECTIME.TMP", "1700000000\r\n0\r\nvelmoran.men\r\nvelm\r\n");
    Caller c;
    c.start(home.path);
    ASSERT_TRUE(c.wait_for(kQuery)) << c.got;
    c.send("ripscrip015400");
    ASSERT_TRUE(c.wait_for(kQuestion)) << c.got;
    size_t asked = c.got.find(kQuestion);
    EXPECT_LT(c.got.find("Your terminal speaks RIPscrip"), asked) << "askrip screen first";
    c.send("\r");
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue", asked)) << c.got;
    size_t before_bulletin = c.got.size();
    c.send("\r");
    // The first pass also shows the opening bulletin, its RIP screen for this caller.
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue", before_bulletin)) << c.got;
    size_t before_menu = c.got.size();
    c.send("\r");
    ASSERT_TRUE(c.wait_for("to Relist ->", before_menu)) << c.got;
    std::string menu = c.got.substr(before_menu);
    EXPECT_NE(menu.find(kRipMenu), std::string::npos) << menu;
    // The menu's own RIP screen stands in for the generic buttons, so none are live.
    EXPECT_EQ(menu.find("<R>edisplay all"), std::string::npos) << menu;
    EXPECT_EQ(menu.find("Redisplay"), std::string::npos) << menu;
    EXPECT_EQ(menu.find("\xc9\xcd\xcd"), std::string::npos) << "no ANSI art for the caller";
    // A door with a screen: its RIP screen, Enter, then the door's buttons after the clear.
    size_t before_door = c.got.size();
    c.send("1\r");
    ASSERT_TRUE(c.wait_for("!|@140KGuess the Number", before_door)) << c.got.substr(before_door);
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue", before_door)) << c.got.substr(before_door);
    c.send("\r");
    ASSERT_TRUE(c.wait_for("Quit door", before_door)) << c.got.substr(before_door);
    EXPECT_EQ(c.finish(), 0);
    EXPECT_NE(tu_read(home / "SECTIME.TMP").find("\r\n2\r\n"), std::string::npos)
        << "RIP travels to the next pass";
    EXPECT_EQ(tu_read(home / "bulletin.dat").substr(0, 17), std::string("GUESS THE NUMBER\0", 17));
}

TEST(DisplayRemote, DecliningOrSilentCallersGetTheAnsiMenu)
{
    struct Case {
        const char *name;
        const char *answer; // to the query (nullptr: the terminal says nothing)
        const char *reply;  // to the question
    } cases[] = {{"declines", "RIPSCRIP015400", "n\r"}, {"silent", nullptr, nullptr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home("hv_disp_ansi");
        tu_make_com1_home(home.path);
        Caller c;
        c.start(home.path);
        ASSERT_TRUE(c.wait_for(kQuery)) << c.got;
        if (k.answer) {
            c.send(k.answer);
            ASSERT_TRUE(c.wait_for(kQuestion)) << c.got;
            c.send(k.reply);
            ASSERT_TRUE(c.wait_for("!|*", c.got.find(kQuestion))) << "the RIP screen is reset";
        }
        ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.got;
        size_t before_menu = c.got.size();
        c.send("\r");
        ASSERT_TRUE(c.wait_for("to Relist ->", before_menu)) << c.got;
        std::string menu = c.got.substr(before_menu);
        EXPECT_NE(menu.find(kAnsiMenuTitle), std::string::npos) << menu;
        EXPECT_NE(menu.find("\xc9\xcd\xcd"), std::string::npos) << "the ANSI screen's frame";
        EXPECT_EQ(menu.find("!|"), std::string::npos) << menu;
        EXPECT_EQ(menu.find("<R>edisplay"), std::string::npos);
        EXPECT_EQ(c.got.find(kQuestion) != std::string::npos, k.answer != nullptr);
        c.send("x\r");
        EXPECT_EQ(c.finish(), 1);
    }
}

} // namespace
