// A node's state from outside the call. The menu knows best and is asked first (one line on its
// console socket); between its runs the files tell: DOOR.SYS for the caller and the minutes as
// last charged, DORTORUN.BAT for the door and, by its time, when it was chosen.
#include "platform/nodeinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_sock.h"
#include "platform/fdpass.h"
#include "platform/homelock.h"

// A file of home by its name in any case (DOS names); 0 and *st when found.
static int find_file(const char *home, const char *name, char *path, size_t size, struct stat *st)
{
    DIR *d = opendir(home);
    if (!d)
        return -1;
    int found = -1;
    while (struct dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name) != 0)
            continue;
        snprintf(path, size, "%s/%s", home, e->d_name);
        if (stat(path, st) == 0 && S_ISREG(st->st_mode)) {
            found = 0;
            break;
        }
    }
    closedir(d);
    return found;
}

// Up to size-1 bytes of a file; the length, or -1.
static int read_small(const char *path, char *buf, int size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, static_cast<size_t>(size - 1));
    close(fd);
    if (n < 0)
        return -1;
    buf[n] = 0;
    return static_cast<int>(n);
}

// Line n (from 1) of text into out, without its line end.
static void text_line(const char *text, int n, char *out, int size)
{
    out[0] = 0;
    const char *p = text;
    for (int i = 1; i < n && p; i++) {
        p = strchr(p, '\n');
        if (p)
            p++;
    }
    if (!p)
        return;
    int k = 0;
    while (p[k] && p[k] != '\n' && p[k] != '\r' && k < size - 1) {
        out[k] = p[k];
        k++;
    }
    out[k] = 0;
}

void nodeinfo_door_command(const char *bat, char *out, int size)
{
    out[0] = 0;
    for (int n = 1;; n++) {
        char line[kNodeTextLen];
        const char *p = bat;
        for (int i = 1; i < n && p; i++) {
            p = strchr(p, '\n');
            if (p)
                p++;
        }
        if (!p || !*p)
            return;
        text_line(p, 1, line, sizeof line);
        const char *t = line;
        while (*t == ' ' || *t == '\t' || *t == '@')
            t++;
        if (!*t || strncasecmp(t, "echo", 4) == 0 || strncasecmp(t, "lockout ", 8) == 0 ||
            strncasecmp(t, "if errorlevel", 13) == 0 || strncasecmp(t, "rem", 3) == 0 || *t == ':')
            continue;
        snprintf(out, static_cast<size_t>(size), "%s", t);
        return;
    }
}

// When process pid started, from /proc (0 unknown).
static time_t process_start(long pid)
{
    char path[64], stat_text[1024];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    if (read_small(path, stat_text, sizeof stat_text) <= 0)
        return 0;
    const char *p = strrchr(stat_text, ')'); // the name may hold blanks
    if (!p)
        return 0;
    // Field 22 is the start in clock ticks after boot; p is at the end of field 2.
    for (int field = 2; field < 22 && p; field++) {
        p = strchr(p + 1, ' ');
    }
    if (!p)
        return 0;
    unsigned long long ticks = strtoull(p + 1, nullptr, 10);
    char boot_text[4096];
    if (read_small("/proc/stat", boot_text, sizeof boot_text) <= 0)
        return 0;
    const char *b = strstr(boot_text, "\nbtime ");
    if (!b)
        return 0;
    long long boot = strtoll(b + 7, nullptr, 10);
    long hz = sysconf(_SC_CLK_TCK);
    return static_cast<time_t>(boot + static_cast<long long>(ticks / static_cast<unsigned long long>(hz > 0 ? hz : 100)));
}

// The menu's own answer: 1 when it gave one.
static int ask_menu(const char *home, NodeInfo *out, int ask_ms)
{
    int s = console_connect(home);
    if (s < 0)
        return 0;
    ConsoleHello hello = {};
    memcpy(hello.magic, "HVC1", 4);
    hello.ask = kConsoleQuery;
    char reply[kConsoleReplyLen];
    int len = 0;
    if (fdpass_send(s, &hello, sizeof hello, -1) == 0) {
        for (;;) {
            struct pollfd p = {s, POLLIN, 0};
            if (poll(&p, 1, ask_ms) != 1)
                break;
            ssize_t n = recv(s, reply + len, sizeof reply - 1 - static_cast<size_t>(len), 0);
            if (n <= 0)
                break;
            len += static_cast<int>(n);
            if (memchr(reply, '\n', static_cast<size_t>(len)) || len >= static_cast<int>(sizeof reply) - 1)
                break;
        }
    }
    close(s);
    reply[len] = 0;
    if (strncmp(reply, "caller=", 7) != 0) {
        // It is there but busy (a long display, a shell): where it is, it cannot say now.
        out->in_menu = 1;
        snprintf(out->where, sizeof out->where, "(busy: no answer in %d ms)", ask_ms);
        return 0;
    }
    // caller=NAME\twhere=MENU\tleft=N\tidle=N\tconsole=yes|no
    char *save = nullptr;
    for (char *f = strtok_r(reply, "\t\n", &save); f; f = strtok_r(nullptr, "\t\n", &save)) {
        char *eq = strchr(f, '=');
        if (!eq)
            continue;
        *eq = 0;
        const char *v = eq + 1;
        if (strcmp(f, "caller") == 0)
            snprintf(out->caller, sizeof out->caller, "%s", v);
        else if (strcmp(f, "where") == 0)
            snprintf(out->where, sizeof out->where, "%s", v);
        else if (strcmp(f, "left") == 0)
            out->left = atoi(v);
        else if (strcmp(f, "idle") == 0)
            out->idle = atoi(v);
        else if (strcmp(f, "console") == 0)
            out->console = strcmp(v, "yes") == 0;
    }
    out->in_menu = 1;
    return 1;
}

void nodeinfo_read(const char *home, NodeInfo *out, int ask_ms)
{
    memset(out, 0, sizeof *out);
    out->left = kNodeUnknown;
    out->idle = kNodeUnknown;
    out->busy = homelock_busy(home, &out->pid);
    if (out->busy != 1)
        return;
    if (out->pid > 0)
        out->on_since = process_start(out->pid);
    if (ask_ms > 0 && ask_menu(home, out, ask_ms))
        return;
    int menu_busy = out->in_menu;
    char path[4096], text[8192];
    struct stat st;
    if (find_file(home, "DOOR.SYS", path, sizeof path, &st) == 0 && read_small(path, text, sizeof text) > 0) {
        char line[kNodeTextLen];
        text_line(text, 10, out->caller, sizeof out->caller);
        text_line(text, 19, line, sizeof line);
        if (line[0])
            out->left = atoi(line);
    } else if (find_file(home, "DOOR32.SYS", path, sizeof path, &st) == 0 &&
               read_small(path, text, sizeof text) > 0) {
        char line[kNodeTextLen];
        text_line(text, 6, out->caller, sizeof out->caller);
        text_line(text, 9, line, sizeof line);
        if (line[0])
            out->left = atoi(line);
    }
    if (!menu_busy && find_file(home, "DORTORUN.BAT", path, sizeof path, &st) == 0 &&
        read_small(path, text, sizeof text) >= 0) {
        nodeinfo_door_command(text, out->where, sizeof out->where);
        out->where_since = st.st_mtime;
    }
}
