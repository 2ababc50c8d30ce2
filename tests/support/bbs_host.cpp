#include "support/bbs_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/testutil.h"

namespace
{

constexpr unsigned char kIAC = 255, kWILL = 251, kSB = 250, kSE = 240, kECHO = 1, kSGA = 3;

// Writes all of buf, giving up when the peer has gone.
void write_all(int fd, const void *buf, size_t n)
{
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The host's side of telnet towards the caller: commands dropped, IAC IAC one 0xFF, and Enter
// (CR NUL or CR LF) one CR, as a host's pty bridge passes keys on.
struct TelnetIn {
    enum { kData, kIac, kOpt, kSub, kSubIac, kCr } st = kData;
    std::string take(const unsigned char *b, size_t n)
    {
        std::string out;
        for (size_t i = 0; i < n; i++) {
            unsigned char c = b[i];
            switch (st) {
            case kCr:
                st = kData;
                if (c == 0 || c == '\n')
                    break;
                [[fallthrough]];
            case kData:
                if (c == kIAC)
                    st = kIac;
                else {
                    out += static_cast<char>(c);
                    if (c == '\r')
                        st = kCr;
                }
                break;
            case kIac:
                if (c == kIAC) {
                    out += static_cast<char>(c);
                    st = kData;
                } else if (c == kSB)
                    st = kSub;
                else if (c >= kWILL && c <= kWILL + 3) // WILL WONT DO DONT
                    st = kOpt;
                else
                    st = kData;
                break;
            case kOpt:
                st = kData;
                break;
            case kSub:
                if (c == kIAC)
                    st = kSubIac;
                break;
            case kSubIac:
                st = c == kSE ? kData : kSub;
                break;
            }
        }
        return out;
    }
};

bool same_modes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The command's side of the fork: its directory, environment and descriptors, then exec.
[[noreturn]] void exec_command(const std::vector<std::string> &argv, const std::string &cwd,
                               const std::map<std::string, std::string> &env, int keep_err)
{
    if (keep_err >= 0)
        dup2(keep_err, 2);
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    if (chdir(cwd.c_str()) != 0)
        _exit(120);
    // Only what the recipe names tells the loop where the caller is.
    for (const char *v : {"HALVORIA_COM1", "HALVORIA_COM2", "HALVORIA_COM3", "HALVORIA_COM4",
                          "HALVORIA_TELNET"})
        unsetenv(v);
    for (const auto &kv : env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// One call on a pty the host made. Returns the command's status; *modes_kept says whether the
// pty's modes after the call are the ones it had before the command started.
int call_on_pty(int caller, const std::vector<std::string> &argv, const std::string &cwd,
                const std::map<std::string, std::string> &env, int err, bool *modes_kept)
{
    const unsigned char hello[] = {kIAC, kWILL, kECHO, kIAC, kWILL, kSGA};
    write_all(caller, hello, sizeof hello);
    int go[2];
    if (pipe(go) != 0)
        return -1;
    struct winsize ws = {25, 80, 0, 0};
    int master = -1;
    pid_t k = forkpty(&master, nullptr, nullptr, &ws);
    if (k == 0) {
        char b;
        close(go[1]);
        if (read(go[0], &b, 1) != 1)
            _exit(122);
        exec_command(argv, cwd, env, err);
    }
    close(go[0]);
    if (k < 0) {
        close(go[1]);
        return -1;
    }
    termios before{};
    tcgetattr(master, &before);
    write_all(go[1], "g", 1);
    close(go[1]);

    TelnetIn tin;
    unsigned char buf[4096];
    for (;;) {
        struct pollfd p[2] = {{caller, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[0].revents) {
            ssize_t n = read(caller, buf, sizeof buf);
            if (n <= 0) {
                // The caller hung up: the pty's hang-up is the door's carrier loss.
                close(master);
                master = -1;
                break;
            }
            std::string keys = tin.take(buf, static_cast<size_t>(n));
            write_all(master, keys.data(), keys.size());
        }
        if (p[1].revents) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break; // every holder of the pty's other side has gone
            std::string out;
            for (ssize_t i = 0; i < n; i++) {
                out += static_cast<char>(buf[i]);
                if (buf[i] == kIAC)
                    out += static_cast<char>(kIAC);
            }
            write_all(caller, out.data(), out.size());
        }
    }
    int st = 0;
    waitpid(k, &st, 0);
    if (master >= 0) {
        termios after{};
        *modes_kept = tcgetattr(master, &after) == 0 && same_modes(before, after);
        close(master);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// One call with the caller's socket as the command's standard input and output.
int call_on_socket(int caller, const std::vector<std::string> &argv, const std::string &cwd,
                   const std::map<std::string, std::string> &env, int err)
{
    pid_t k = fork();
    if (k == 0) {
        dup2(caller, 0);
        dup2(caller, 1);
        if (err < 0)
            dup2(caller, 2);
        exec_command(argv, cwd, env, err);
    }
    int st = 0;
    if (k < 0 || waitpid(k, &st, 0) < 0)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace

bool BbsHost::start(BbsHostMode mode, const std::vector<std::string> &argv,
                    const std::string &cwd, const std::map<std::string, std::string> &env,
                    const std::string &door_sys_path, const std::string &door_sys)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (ls >= 0)
            close(ls);
        return false;
    }
    port = ntohs(a.sin_port);
    report = door_sys_path + ".host";
    std::string errlog = door_sys_path + ".stderr";
    unlink(report.c_str());
    pid = fork();
    if (pid == 0) {
        setsid();
        signal(SIGPIPE, SIG_IGN);
        int caller = accept(ls, nullptr, nullptr);
        close(ls);
        if (caller < 0)
            _exit(1);
        tu_write(door_sys_path, door_sys);
        int err = stderr_on_line ? -1 : open(errlog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool kept = false;
        int st = mode == kHostForkpty ? call_on_pty(caller, argv, cwd, env, err, &kept)
                                      : call_on_socket(caller, argv, cwd, env, err);
        const char bye[] = "\r\nBack at the BBS.\r\n";
        write_all(caller, bye, sizeof bye - 1);
        shutdown(caller, SHUT_RDWR);
        close(caller);
        std::string r = "exit=" + std::to_string(st) +
                        (mode == kHostForkpty ? (kept ? " modes=same" : " modes=changed") : "");
        tu_write(report + ".tmp", r + "\n");
        rename((report + ".tmp").c_str(), report.c_str());
        _exit(0);
    }
    close(ls);
    return pid > 0;
}

std::string tu_host_door_sys(int minutes)
{
    std::string ds = tu_local_door_sys("10", minutes);
    std::string lf;
    for (char c : ds)
        if (c != '\r')
            lf += c;
    return "COM1:" + lf.substr(lf.find('\n'));
}

int tu_free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

bool tu_wait_listening(int port, int ms)
{
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X 00000000:0000 0A", port);
    for (int64_t until = tu_now_ms() + ms; tu_now_ms() < until; usleep(20000))
        if (tu_read("/proc/net/tcp").find(want) != std::string::npos)
            return true;
    return false;
}
