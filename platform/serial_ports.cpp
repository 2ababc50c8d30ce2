// Port names to devices, and opening the right kind of device for each.
#include "platform/serial_ports.h"
#include "platform/tty.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// COM com: the environment's choice, else the standard device.
int serial_port_path(int com, char *out, size_t n)
{
    if (com < 1 || com > 4 || n == 0)
        return -1;
    char name[16];
    snprintf(name, sizeof name, "HALVORIA_COM%d", com);
    const char *env = getenv(name);
    if (env && env[0])
        snprintf(out, n, "%s", env);
    else
        snprintf(out, n, "/dev/ttyS%d", com - 1);
    return 0;
}

// The first line of a small sysfs file, or "" when it cannot be read.
static void read_line(const char *path, char *buf, size_t n)
{
    buf[0] = 0;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    if (!fgets(buf, (int)n, f))
        buf[0] = 0;
    fclose(f);
    buf[strcspn(buf, "\r\n")] = 0;
}

// Scans root/*/port and root/*/irq for base and irq.
int serial_port_match(const char *root, unsigned base, int irq, char *out, size_t n)
{
    DIR *dir = opendir(root);
    if (!dir)
        return -1;
    int rc = -1;
    struct dirent *e;
    while ((e = readdir(dir)) != nullptr) {
        if (e->d_name[0] == '.')
            continue;
        char path[kSerialPathLen + 2 * sizeof e->d_name];
        char text[64];
        snprintf(path, sizeof path, "%s/%s/port", root, e->d_name);
        read_line(path, text, sizeof text);
        if (!text[0])
            continue;
        char *end = nullptr;
        unsigned long port = strtoul(text, &end, 16);
        if (end == text || port != base)
            continue;
        snprintf(path, sizeof path, "%s/%s/irq", root, e->d_name);
        read_line(path, text, sizeof text);
        if (!text[0] || atoi(text) != irq)
            continue;
        snprintf(out, n, "/dev/%.*s", (int)(n > 6 ? n - 6 : 0), e->d_name);
        rc = 0;
        break;
    }
    closedir(dir);
    return rc;
}

const char kSerialListening[] = "a listening socket";

// What standard input is, for a caller handed over there.
const char *serial_stdio_kind()
{
    struct stat in, out;
    if (fstat(0, &in) != 0 || fstat(1, &out) != 0)
        return nullptr;
    if (S_ISSOCK(in.st_mode)) {
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
            return kSerialListening;
        return "a socket";
    }
    if (isatty(0))
        return tty_is_controlling(0) ? "this session's terminal" : "a terminal";
    if (S_ISFIFO(in.st_mode))
        return "a pipe";
    return nullptr;
}

// Sets why to the text (when there is room for one).
static void say_why(char *why, size_t n, const char *text)
{
    if (why && n)
        snprintf(why, n, "%s", text);
}

// 1 when pid is this process or one of its ancestors: a getty that locked the line and then
// became the login and the BBS the door runs under holds the lock for us.
static int is_ours(long pid)
{
    long at = (long)getpid();
    for (int depth = 0; at > 1 && depth < 64; depth++) {
        if (at == pid)
            return 1;
        char path[64], text[512];
        snprintf(path, sizeof path, "/proc/%ld/stat", at);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got <= 0)
            return 0;
        text[got] = 0;
        const char *close_paren = strrchr(text, ')'); // the name may hold anything
        long ppid = 0;
        if (!close_paren || sscanf(close_paren + 1, " %*c %ld", &ppid) != 1)
            return 0;
        at = ppid;
    }
    return 0;
}

// The pid in a UUCP-style lock file for the device at path (the name after /dev/ with '/' as
// '_', in /run/lock or /var/lock) of a live process that is not this one or an ancestor, or 0.
// The file it found goes into lock.
static long lock_file_owner(const char *path, char *lock, size_t n)
{
    char name[kSerialPathLen];
    const char *rel = strncmp(path, "/dev/", 5) == 0 ? path + 5 : strrchr(path, '/');
    if (!rel)
        rel = path;
    else if (*rel == '/')
        rel++;
    snprintf(name, sizeof name, "%s", rel);
    for (char *c = name; *c; c++)
        if (*c == '/')
            *c = '_';
    for (const char *dir : {"/run/lock", "/var/lock"}) {
        snprintf(lock, n, "%s/LCK..%s", dir, name);
        int fd = open(lock, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[32] = {};
        ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        long pid = 0;
        if (got == 4 && !isdigit((unsigned char)text[0]) && text[0] != ' ')
            memcpy(&pid, text, 4); // the old binary form: the pid as a 4-byte int
        else if (got > 0)
            pid = strtol(text, nullptr, 10);
        pid = (long)(int32_t)pid;
        if (pid > 0 && !is_ours(pid) && (kill((pid_t)pid, 0) == 0 || errno == EPERM))
            return pid;
    }
    return 0;
}

// A device opened by name: refused when another process holds it, or when it cannot carry a
// caller at all. The device, or null with why.
static UartDevice *open_named(const char *path, char *why, size_t n)
{
    char lock[kSerialPathLen + 32];
    char text[kSerialWhyLen];
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            say_why(why, n, "no such device");
        else if (errno == EBUSY)
            say_why(why, n, "in use: another program has it open for itself alone");
        else if (errno == ENXIO || errno == ENODEV || errno == EIO)
            say_why(why, n, "no port behind the device");
        else
            say_why(why, n, strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(isatty(fd) || S_ISFIFO(st.st_mode))) {
        say_why(why, n, "not a serial line, terminal or FIFO");
        close(fd);
        return nullptr;
    }
    if (isatty(fd)) {
        struct termios t;
        if (tcgetattr(fd, &t) != 0) {
            say_why(why, n, "no port behind the device");
            close(fd);
            return nullptr;
        }
        long owner = lock_file_owner(path, lock, sizeof lock);
        if (owner) {
            snprintf(text, sizeof text, "in use by process %ld (lock file %s)", owner, lock);
            say_why(why, n, text);
            close(fd);
            return nullptr;
        }
        // Held for as long as the line is open: a second node pointed at the same port is told
        // so instead of sharing the caller.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            say_why(why, n, "in use: another program holds a lock on it");
            close(fd);
            return nullptr;
        }
        UartDevice *d = uart_tty_adopt(fd);
        if (!d) {
            say_why(why, n, "cannot be set up as a line");
            close(fd);
        }
        return d;
    }
    UartDevice *d = uart_stream_open(fd, fd, -1, 1);
    if (!d) {
        say_why(why, n, "cannot be set up as a line");
        close(fd);
    }
    return d;
}

// The right device for path.
UartDevice *serial_port_open(const char *path, char *why, size_t n)
{
    say_why(why, n, "");
    if (!path || !path[0]) {
        say_why(why, n, "no device named");
        return nullptr;
    }
    if (strcmp(path, kSerialStdio) == 0) {
        const char *kind = serial_stdio_kind();
        if (!kind) {
            say_why(why, n, "standard input is no connection (not a socket, pipe or terminal)");
            return nullptr;
        }
        if (kind == kSerialListening) {
            say_why(why, n, "standard input is a listening socket, not a caller's connection "
                            "(the host must hand over the socket it accepted)");
            return nullptr;
        }
        if (isatty(0)) {
            UartDevice *d = uart_tty_open(nullptr, 0);
            if (d)
                return d;
        }
        UartDevice *d = uart_stream_open(0, 1, -1, 0);
        if (!d)
            say_why(why, n, "standard input and output cannot be set up as a line");
        return d;
    }
    return open_named(path, why, n);
}
