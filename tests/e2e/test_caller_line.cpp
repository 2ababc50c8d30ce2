// The caller's line as hosts hand it over, run on the real velmoran: a burst the caller types
// ahead arrives whole, whatever port the drop file names the sysop is told what was chosen or
// why it cannot be the caller, and a caller who stops reading cannot hold the node past the
// clock's rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/homes.h"
#include "support/testutil.h"

namespace {

// velmoran in a home with line as its standard input and output, in a session of its own, its
// standard error kept in a file. The environment is this one without any HALVORIA_COMn or
// HALVORIA_TELNET, plus env.
struct LineCall {
    int fd = -1; // the caller's end
    pid_t pid = -1;
    std::string got, err_file;

    void start(const std::string &home, int line, int caller,
               const std::map<std::string, std::string> &env = {},
               const std::vector<std::string> &args = {"door.sys"})
    {
        fd = caller;
        err_file = home + "/.stderr";
        std::vector<std::string> argv = {tu_bin("velmoran")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            setsid();
            dup2(line, 0);
            dup2(line, 1);
            int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            for (int other = 3; other < 1024; other++)
                close(other);
            if (chdir(home.c_str()) != 0)
                _exit(120);
            for (const char *name : {"HALVORIA_COM1", "HALVORIA_COM2", "HALVORIA_COM3",
                                     "HALVORIA_COM4", "HALVORIA_TELNET"})
                unsetenv(name);
            for (const auto &kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            std::vector<char *> a;
            for (const std::string &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(121);
        }
        close(line);
    }
    // Reads until text has arrived after position from (or ms pass). True when it did.
    bool wait_for(const std::string &text, size_t from = 0, int ms = 8000)
    {
        int64_t until = tu_now_ms() + ms;
        while (got.find(text, from) == std::string::npos) {
            int left = (int)(until - tu_now_ms());
            if (left <= 0 || tu_read_some(fd, &got, left) < 0)
                return false;
        }
        return true;
    }
    // Reads whatever comes for ms.
    void take(int ms)
    {
        int64_t until = tu_now_ms() + ms;
        for (int left = ms; left > 0; left = (int)(until - tu_now_ms()))
            if (tu_read_some(fd, &got, left) < 0)
                return;
    }
    void send(const std::string &s) { tu_write_all(fd, s); }
    // The exit status once velmoran ends within ms while the caller reads on (read) or not;
    // -1 when it did not (then it is killed).
    int finish(int ms, bool read = true)
    {
        int64_t until = tu_now_ms() + ms;
        while (tu_now_ms() < until) {
            if (read)
                take(20);
            else
                usleep(20000);
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        return -1;
    }
    std::string err() const { return tu_read(err_file); }
    ~LineCall()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
    }
};

// The caller's end and the line's end of a connection of the given kind.
void connect_line(const char *kind, int *caller, int *line)
{
    if (kind[0] == 't') {
        ASSERT_TRUE(tu_loopback_pair(caller, line));
        return;
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    *caller = sv[0];
    *line = sv[1];
}

// A later pass of a call (no opening screens, no RIP) straight to the main menu's prompt. The
// position in got just past the prompt.
size_t to_the_prompt(LineCall &c)
{
    EXPECT_TRUE(c.wait_for("to Relist ->")) << c.got;
    return c.got.size();
}

// A home whose call is on a later pass: velmoran goes straight to the menu.
void later_pass_home(const std::string &home)
{
    tu_make_com1_home(home);
    tu_write(home + "/SECTIME.TMP", "1700000000\r\n1\r\nvelmoran.men\r\nvelm\r\n");
}

// A burst typed at the prompt before the menu reads any of it: every byte is echoed, up to the
// line's 127 characters (the rest ring the bell), on a socket pair and on telnet alike.
TEST(CallerLine, TypedAheadBurstAtThePromptEchoesWhole)
{
    struct Case {
        const char *kind;
        size_t typed, echoed;
    } cases[] = {{"pair", 100, 100}, {"pair", 127, 127}, {"tcp", 127, 127}, {"tcp", 300, 127}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " " + std::to_string(k.typed));
        TempDir home("hv_burst");
        later_pass_home(home.path);
        int caller = -1, line = -1;
        connect_line(k.kind, &caller, &line);
        LineCall c;
        c.start(home.path, line, caller, {{"HALVORIA_COM1", "stdio"}});
        size_t from = to_the_prompt(c);
        std::string typed;
        for (size_t i = 0; i < k.typed; i++)
            typed += (char)('a' + i % 26);
        c.send(typed);
        std::string want = typed.substr(0, k.echoed);
        ASSERT_TRUE(c.wait_for(want, from, 5000)) << c.got.substr(from);
        c.take(300);
        std::string after = c.got.substr(from);
        EXPECT_EQ(after.find(want + want.substr(0, 1)), std::string::npos) << "nothing twice";
        EXPECT_EQ((size_t)std::count(after.begin(), after.end(), '\a'), k.typed - k.echoed);
        c.send(std::string(k.echoed, '\b') + "x\r");
        EXPECT_EQ(c.finish(8000), 1);
    }
}

} // namespace
