// Who is calling, when the connection itself does not say: a name typed over telnet or on an
// SSH session's terminal, or the key or account an SSH caller logged in with.
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorserver/doorserver.h"
#include "platform/telnet.h"

constexpr int kNameMs = 120000; // a caller typing a name: the whole line, not each key
constexpr int kNameTries = 3;

static int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sends text to the caller, giving up on a connection that takes nothing.
void doorserver_say(const char *text)
{
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t w = write(1, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Reads a name from the caller: over telnet (with our echo and the protocol taken out) or on
// a terminal (whose own line discipline echoes). 0 with a name, 1 when none came.
int doorserver_ask_name(int telnet, char *name, size_t width)
{
    TelnetState t;
    telnet_init(&t);
    // A terminal echoes what is typed itself; a telnet client, or a bare stream (a browser's
    // bridge with telnet turned off), is echoed by us.
    int echo = telnet || !isatty(0);
    if (telnet) {
        telnet_greet(&t);
        uint8_t reply[kTelnetReplyLen];
        size_t k = telnet_take_reply(&t, reply, sizeof reply);
        ssize_t w = write(1, reply, k);
        (void)w;
    }
    for (int tries = 0; tries < kNameTries; tries++) {
        doorserver_say("\r\nYour name (or alias): ");
        char line[64];
        size_t len = 0;
        // A deadline for the line, so a key now and then cannot hold the node for ever.
        const int64_t until = now_ms() + kNameMs;
        for (;;) {
            uint8_t in[64], data[64];
            struct pollfd p = {0, POLLIN, 0};
            int64_t left = until - now_ms();
            int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                return 2;
            if (r < 0)
                return 1;
            ssize_t got = read(0, in, sizeof in);
            if (got <= 0)
                return 1;
            size_t nd = static_cast<size_t>(got);
            if (telnet) {
                nd = telnet_rx(&t, in, nd, data);
                uint8_t reply[kTelnetReplyLen];
                size_t k = telnet_take_reply(&t, reply, sizeof reply);
                if (k) {
                    ssize_t w = write(1, reply, k);
                    (void)w;
                }
            } else {
                memcpy(data, in, nd);
            }
            int done = 0;
            for (size_t i = 0; i < nd && !done; i++) {
                uint8_t b = data[i];
                if (b == '\r' || b == '\n') {
                    done = 1;
                } else if ((b == 8 || b == 127) && len > 0) {
                    len--;
                    if (echo)
                        doorserver_say("\b \b");
                } else if (b >= 0x20 && b != 127 && b != 255 && len < width &&
                           len < sizeof line - 1) {
                    line[len++] = static_cast<char>(b);
                    if (echo) {
                        ssize_t w = write(1, &b, 1);
                        (void)w;
                    }
                }
            }
            if (done)
                break;
        }
        line[len] = 0;
        doorserver_say("\r\n");
        doorserver_clean_name(line, name, width);
        if (name[0])
            return 0;
    }
    return 1;
}

// The comment of the key that logged the SSH caller in, from the file sshd's ExposeAuthInfo
// names and the account's authorized_keys. 0 with the comment, -1 when there is none.
static int ssh_key_comment(const char *keys, char *out, size_t size)
{
    const char *auth = getenv("SSH_USER_AUTH");
    if (!auth)
        return -1;
    FILE *f = fopen(auth, "re");
    if (!f)
        return -1;
    char line[kUserLineMax * 16], blob[kUserLineMax * 16] = "";
    while (fgets(line, sizeof line, f)) {
        char *w1 = strtok(line, " \t\r\n");
        char *w2 = strtok(nullptr, " \t\r\n");
        char *w3 = strtok(nullptr, " \t\r\n");
        if (w1 && w2 && w3 && strcmp(w1, "publickey") == 0)
            snprintf(blob, sizeof blob, "%s", w3);
    }
    fclose(f);
    if (!blob[0] || !(f = fopen(keys, "re")))
        return -1;
    int found = -1;
    while (found < 0 && fgets(line, sizeof line, f)) {
        char *at = strstr(line, blob);
        if (!at || (at != line && at[-1] != ' ' && at[-1] != '\t'))
            continue;
        at += strlen(blob);
        if (*at != ' ' && *at != '\t')
            continue;
        doorserver_clean_name(at, out, size - 1);
        found = out[0] ? 0 : -1;
    }
    fclose(f);
    return found;
}

// The SSH caller's name: the key's comment, else the account's name; ask for one when the
// sysop runs an open guest account. 0, or 1 when no name came.
int doorserver_ssh_name(int ask, const char *keys, char *out, size_t width)
{
    char name[kRloginUserMax + 1] = "";
    if (ask)
        return doorserver_ask_name(0, out, width);
    char keyfile[PATH_MAX];
    const char *home = getenv("HOME");
    if (keys)
        snprintf(keyfile, sizeof keyfile, "%s", keys);
    else
        snprintf(keyfile, sizeof keyfile, "%s/.ssh/authorized_keys", home ? home : "/");
    if (ssh_key_comment(keyfile, name, sizeof name) != 0) {
        struct passwd *pw = getpwuid(getuid());
        snprintf(name, sizeof name, "%s", pw ? pw->pw_name : "");
    }
    doorserver_clean_name(name, out, width);
    return out[0] ? 0 : 1;
}

