// The console's meeting point. The directory is the access check that holds before anything is
// said: 0700 and owned by the board's account, so another account cannot even connect; velmoran
// still asks each peer who it is (SO_PEERCRED), since root and the account itself are the only
// ones that may attach.
#include "platform/console_sock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int console_dirs(uid_t uid, char out[2][kConsolePathLen])
{
    const char *env = getenv(kConsoleDirEnv);
    if (env && *env) {
        snprintf(out[0], kConsolePathLen, "%s", env);
        return 1;
    }
    int n = 0;
    char run[64];
    snprintf(run, sizeof run, "/run/user/%ld", static_cast<long>(uid));
    struct stat st;
    if (stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid)
        snprintf(out[n++], kConsolePathLen, "%s/halvoria", run);
    snprintf(out[n++], kConsolePathLen, "/tmp/halvoria-%ld", static_cast<long>(uid));
    return n;
}

int console_dir_ready(const char *dir, const char **why)
{
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
        *why = strerror(errno);
        return -1;
    }
    struct stat st;
    if (lstat(dir, &st) != 0) {
        *why = strerror(errno);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "it is not a directory";
        return -1;
    }
    if (st.st_uid != geteuid()) {
        *why = "another account owns it";
        return -1;
    }
    if ((st.st_mode & 077) != 0) {
        *why = "other accounts can reach it (it must be mode 0700)";
        return -1;
    }
    return 0;
}

// FNV-1a: a short, stable name for a long path.
static uint64_t path_hash(const char *s)
{
    uint64_t h = 1469598103934665603ULL;
    for (; *s; s++) {
        h ^= static_cast<uint8_t>(*s);
        h *= 1099511628211ULL;
    }
    return h;
}

int console_sock_path(const char *dir, const char *home, char *out, size_t size)
{
    char real[PATH_MAX];
    if (!realpath(home && *home ? home : ".", real))
        return -1;
    int w = snprintf(out, size, "%s/home-%016llx.sock", dir,
                     static_cast<unsigned long long>(path_hash(real)));
    return w > 0 && static_cast<size_t>(w) < size ? 0 : -1;
}

long console_peer_uid(int s)
{
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return -1;
    return static_cast<long>(cred.uid);
}

// One connect to path.
static int connect_path(const char *path)
{
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    if (connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    return s;
}

int console_connect(const char *home)
{
    uid_t uids[2] = {geteuid(), geteuid()};
    struct stat st;
    if (stat(home, &st) == 0)
        uids[1] = st.st_uid;
    int last = ENOENT;
    for (int u = 0; u < 2; u++) {
        if (u == 1 && uids[1] == uids[0])
            break;
        char dirs[2][kConsolePathLen];
        int n = console_dirs(uids[u], dirs);
        for (int i = 0; i < n; i++) {
            char path[kConsolePathLen];
            if (console_sock_path(dirs[i], home, path, sizeof path) != 0)
                continue;
            int s = connect_path(path);
            if (s >= 0)
                return s;
            // A socket nobody listens on says nothing; a refusal to reach it does.
            if (errno != ENOENT && errno != ECONNREFUSED)
                last = errno;
            else if (last == ENOENT)
                last = errno;
            struct stat dst;
            if (errno == ENOENT && stat(dirs[i], &dst) != 0 && errno == EACCES)
                last = EACCES;
        }
    }
    errno = last;
    return -1;
}
