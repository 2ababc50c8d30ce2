// The nodes of a board: HOME/node<n>, each with the KESTA.BAT mknodes wrote. They are looked
// for afresh on every call, so a board grown with mknodes while calls run is served at the next
// call. A node is free when its home lock is: the lock a call holds from here to its end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "doorserver/doorserver.h"
#include "platform/dosfs.h"
#include "platform/homelock.h"

// The node number of a directory name "node<n>", or 0.
static int node_number(const char *name)
{
    if (strncasecmp(name, "node", 4) != 0 || name[4] < '1' || name[4] > '9')
        return 0;
    char *end = nullptr;
    long n = strtol(name + 4, &end, 10);
    return *end == 0 && n >= 1 && n <= kServeNodesMax ? static_cast<int>(n) : 0;
}

int nodes_dropfile(const char *kesta, char *out, size_t size, int *door32)
{
    DosFile *f = dos_open(kesta, DOS_READ, 1);
    if (!f)
        return -1;
    char line[1024];
    int found = -1;
    while (found < 0 && dos_getline(line, sizeof line, f)) {
        char *w = line + strspn(line, " \t@");
        if (strncasecmp(w, "copy", 4) != 0 || (w[4] != ' ' && w[4] != '\t'))
            continue;
        w += 4 + strspn(w + 4, " \t");
        size_t n = strcspn(w, " \t\r\n");
        if (n == 0 || n >= size)
            continue;
        memcpy(out, w, n);
        out[n] = 0;
        *door32 = dosfs_namecmp(dos_name_part(out), "DOOR32.SYS") == 0;
        found = 0;
    }
    dos_close(f);
    return found;
}

int nodes_take(const char *board, ServeNode *node, char *why, size_t whysize)
{
    DIR *d = opendir(board);
    if (!d) {
        snprintf(why, whysize, "cannot read the board %s: %s", board, strerror(errno));
        return -1;
    }
    int numbers[kServeNodesMax];
    int count = 0;
    while (struct dirent *e = readdir(d)) {
        int n = node_number(e->d_name);
        if (n && count < kServeNodesMax &&
            std::find(numbers, numbers + count, n) == numbers + count)
            numbers[count++] = n;
    }
    closedir(d);
    std::sort(numbers, numbers + count);
    int usable = 0;
    for (int i = 0; i < count; i++) {
        char dir[kServePathMax], kesta[kServePathMax];
        snprintf(dir, sizeof dir, "%s/node%d", board, numbers[i]);
        char found[kServePathMax];
        if (dosfs_resolve(dir, found, sizeof found) != 0)
            continue;
        int kn = snprintf(kesta, sizeof kesta, "%s/KESTA.BAT", found);
        if (kn < 0 || static_cast<size_t>(kn) >= sizeof kesta || !dos_exists(kesta))
            continue;
        usable++;
        int fd = homelock_take(found);
        if (fd < 0)
            continue;
        memset(node, 0, sizeof *node);
        if (nodes_dropfile(kesta, node->dropfile, sizeof node->dropfile, &node->door32) != 0) {
            close(fd);
            snprintf(why, whysize, "%s holds no COPY line for the drop file", kesta);
            return -1;
        }
        node->number = numbers[i];
        snprintf(node->dir, sizeof node->dir, "%s", found);
        node->lock_fd = fd;
        return 0;
    }
    if (usable == 0) {
        snprintf(why, whysize, "the board %s has no node (make them with mknodes)", board);
        return -1;
    }
    snprintf(why, whysize, "all %d nodes of the board are busy", usable);
    return 1;
}
