#include "support/homes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "support/testutil.h"

bool tu_copy_home(const char *src_rel, const std::string &dir)
{
    std::string cmd = "cp -r '" + tu_src(src_rel) + "/.' '" + dir + "'";
    return system(cmd.c_str()) == 0;
}

void tu_make_com1_home(const std::string &dir)
{
    ASSERT_TRUE(tu_copy_home("examples/home", dir));
    std::string ds = tu_read(dir + "/door.sys");
    size_t eol = ds.find('\n');
    ASSERT_NE(eol, std::string::npos);
    tu_write(dir + "/door.sys", "COM1:\r" + ds.substr(eol));
}

std::string tu_local_door_sys(const std::string &level, int minutes)
{
    const std::string lines[52] = {
        "COM0:", "0", "8", "1", "19200", "Y", "N", "Y", "Y", "Test Caller", "Town", "555-0100",
        "555-0101", "PW", level, "3", "12/21/25", std::to_string(minutes * 60),
        std::to_string(minutes), "GR", "23", "N", "1", "1", "12/31/99", "2", "Z", "0", "0", "0",
        "9999", "01/01/80", "C:\\BBS\\", "C:\\BBS\\", "Sysop", "Alias", "00:00", "N", "Y", "N",
        "7", "0", "12/20/25", "10:00", "09:00", "99", "0", "0", "0", "Comment", "0", "0"};
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

pid_t tu_start_on_line(const std::string &bin, const std::vector<std::string> &argv,
                       const std::string &home, int fd, const char *telnet, bool build_path)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(fd, 0);
        dup2(fd, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (int other = 3; other < 1024; other++)
            close(other);
        if (chdir(home.c_str()) != 0)
            _exit(120);
        if (build_path) {
            std::string path = std::string(HALVORIA_BUILD_DIR) + ":" + getenv("PATH");
            setenv("PATH", path.c_str(), 1);
        }
        setenv("HALVORIA_COM1", "stdio", 1);
        if (telnet)
            setenv("HALVORIA_TELNET", telnet, 1);
        else
            unsetenv("HALVORIA_TELNET");
        execv(bin.c_str(), args.data());
        _exit(121);
    }
    return pid;
}

int tu_wait_exit(pid_t pid, int ms)
{
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until; usleep(10000)) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return -1;
}

bool tu_loopback_pair(int *client, int *server)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(ls);
        return false;
    }
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(c);
        close(ls);
        return false;
    }
    *client = c;
    *server = accept(ls, nullptr, nullptr);
    close(ls);
    return *server >= 0;
}

int TuSession::wait_exit(int ms)
{
    int rc = tu_wait_exit(pid, ms);
    if (rc >= 0)
        pid = -1;
    return rc;
}

TuSession::~TuSession()
{
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL); // not yet in its own session
        waitpid(pid, nullptr, 0);
    }
}
