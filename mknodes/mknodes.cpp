// The node homes: everything is worked out and checked first, so that a refusal leaves every
// file as it was; then each home is written, every file through a crash-safe rewrite.
#include "mknodes/mknodes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/batch/batch.h"
#include "platform/dosfs.h"

// What one node's home receives.
struct NodePlan {
    char dir[kNodePathMax];            // HOME/node<n>
    char ctl[kCtlLines][kNodeTextMax]; // its velmoran.ctl, a value a line
    char dropfile[kNodePathMax];       // where its KESTA.BAT copies the drop file from
    char kesta[kKestaMax];             // its KESTA.BAT
    char log[kNodeTextMax];            // its log.log's one line; empty when HOME keeps no log
};

// Copies src into out of size bytes; -1 when it does not fit.
static int put(char *out, size_t size, const char *src)
{
    size_t n = strlen(src);
    if (n >= size)
        return -1;
    memcpy(out, src, n + 1);
    return 0;
}

// 1 for a path that starts at the root or with a drive letter, which reads the same from any
// directory.
static int is_absolute(const char *v)
{
    return v[0] == '/' || v[0] == '\\' || (v[0] != 0 && v[1] == ':');
}

int mknodes_shared_dir(const char *value, char *out, size_t size)
{
    if (is_absolute(value))
        return put(out, size, value);
    int n = snprintf(out, size, "..\\%s", value);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

int mknodes_home_dir(const char *value, int node, char *out, size_t size)
{
    if (!*value)
        return put(out, size, "");
    int n = snprintf(out, size, "%snode%d\\", value, node);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

int mknodes_dropfile(const char *pattern, int node, char *out, size_t size)
{
    char num[8];
    snprintf(num, sizeof num, "%d", node);
    size_t len = 0;
    for (const char *p = pattern; *p;) {
        const char *piece = p;
        size_t n = 1;
        if (strncmp(p, "{N}", 3) == 0) {
            piece = num;
            n = strlen(num);
            p += 3;
        } else {
            p++;
        }
        if (len + n >= size)
            return -1;
        memcpy(out + len, piece, n);
        len += n;
    }
    out[len] = 0;
    return 0;
}

int mknodes_kesta(const char *dropfile, const char *shared, const char *nodedir, char *buf,
                  size_t size)
{
    int door32 = dosfs_namecmp(dos_name_part(dropfile), "DOOR32.SYS") == 0;
    const char *kind = door32 ? "DOOR32.SYS" : "DOOR.SYS";
    const char *name = door32 ? "door32.sys" : "door.sys";
    int n = snprintf(buf, size,
                     "@echo off\n"
                     "SET HALVORIA_SHARED=%s/\n"
                     "REM\n"
                     "REM If you need to convert your BBS's output file to %s using\n"
                     "REM a conversion program, do it here.\n"
                     "REM\n"
                     "copy %s .\\%s\n"
                     "IF EXIST SECTIME.TMP DEL SECTIME.TMP\n"
                     "%s"
                     ":TOP\n"
                     "dropfix %%1 %%2\n"
                     "velmoran .\\%s\n"
                     "IF ERRORLEVEL 1 GOTO EXIT\n"
                     "cd %s\n"
                     "dropfix\n"
                     "call dortorun.bat\n"
                     "cd %s\n"
                     "GOTO TOP\n"
                     ":EXIT\n",
                     shared, kind, dropfile, name, door32 ? "IF EXIST door.sys DEL door.sys\n" : "",
                     name, nodedir, nodedir);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return -1;
    // runbat would cut a longer line, and with it the path on it.
    for (const char *line = buf; *line;) {
        const char *nl = strchr(line, '\n');
        size_t len = nl ? static_cast<size_t>(nl - line) : strlen(line);
        if (len + 2 >= static_cast<size_t>(kBatchLineMax))
            return -1;
        line += len + (nl ? 1 : 0);
    }
    return n;
}

// Reads the seven values of HOME's velmoran.ctl (line ends dropped). 0, or -1 with a message.
static int read_ctl(const char *home, char ctl[kCtlLines][kNodeTextMax])
{
    char path[kNodePathMax];
    snprintf(path, sizeof path, "%s/velmoran.ctl", home);
    DosFile *f = dos_open(path, DOS_READ, 1);
    if (!f) {
        fprintf(stderr, "mknodes: cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    int got = 0;
    for (; got < kCtlLines && dos_gets(ctl[got], kNodeTextMax, f); got++)
        ctl[got][strcspn(ctl[got], "\r\n")] = 0;
    dos_close(f);
    if (got < kCtlLines) {
        fprintf(stderr, "mknodes: %s holds %d lines, not the 7 of a control file\n", path, got);
        return -1;
    }
    return 0;
}

// The first line of HOME's log.log, or "" when there is none. 0, or -1 with a message.
static int read_log(const char *home, char *out, size_t size)
{
    char path[kNodePathMax];
    snprintf(path, sizeof path, "%s/log.log", home);
    out[0] = 0;
    if (!dos_exists(path))
        return 0;
    DosFile *f = dos_open(path, DOS_READ, 1);
    if (!f || !dos_gets(out, static_cast<int>(size), f)) {
        fprintf(stderr, "mknodes: cannot read %s\n", path);
        if (f)
            dos_close(f);
        return -1;
    }
    dos_close(f);
    out[strcspn(out, "\r\n")] = 0;
    return 0;
}

// Works out node n's files; -1 with a message when a value cannot be held.
static int plan_node(const char *home, int n, char ctl[kCtlLines][kNodeTextMax],
                     const char *dropfile, const char *log, NodePlan *p)
{
    static const char *const what[kCtlLines] = {"", "", "", "display directory",
                                                "menu directory", "batch directory",
                                                "home directory"};
    snprintf(p->dir, sizeof p->dir, "%s/node%d", home, n); // home is a full path already
    for (int i = 0; i < 3; i++)
        put(p->ctl[i], sizeof p->ctl[i], ctl[i]);
    for (int i = 3; i < kCtlLines; i++) {
        int bad = i < 6 ? mknodes_shared_dir(ctl[i], p->ctl[i], sizeof p->ctl[i])
                        : mknodes_home_dir(ctl[i], n, p->ctl[i], sizeof p->ctl[i]);
        if (bad || strlen(p->ctl[i]) > kCtlValueMax) {
            fprintf(stderr,
                    "mknodes: node %d's %s would be \"%s\", longer than the %d characters "
                    "velmoran.ctl holds; give it a shorter path (a drive letter and "
                    "HALVORIA_DRIVE_x, say)\n",
                    n, what[i], bad ? ctl[i] : p->ctl[i], kCtlValueMax);
            return -1;
        }
    }
    if (mknodes_dropfile(dropfile, n, p->dropfile, sizeof p->dropfile) != 0 ||
        mknodes_kesta(p->dropfile, home, p->dir, p->kesta, sizeof p->kesta) < 0) {
        fprintf(stderr, "mknodes: node %d's KESTA.BAT would hold a line longer than runbat "
                        "reads (%d characters): shorten the drop file's or the home's path\n",
                n, kBatchLineMax - 2);
        return -1;
    }
    p->log[0] = 0;
    if (*log && (mknodes_shared_dir(log, p->log, sizeof p->log) != 0 ||
                 strlen(p->log) > kLogPathMax)) {
        fprintf(stderr, "mknodes: node %d's log.log would name \"%s\", longer than the %d "
                        "characters velmoran reads\n", n, log, kLogPathMax);
        return -1;
    }
    return 0;
}

// Rewrites dir/name with text (DOS text mode), keeping the old one as backup when given.
static int write_file(const char *dir, const char *name, const char *backup, const char *text)
{
    char path[kNodePathMax], old[kNodePathMax];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    const char *keep = nullptr;
    if (backup && dos_exists(path)) {
        snprintf(old, sizeof old, "%s/%s", dir, backup);
        keep = old;
    }
    DosReplace r;
    if (dos_replace_begin(&r, path, keep, 1) != 0)
        return -1;
    if (dos_puts(text, r.out) != 0) {
        dos_replace_abort(&r);
        return -1;
    }
    return dos_replace_commit(&r);
}

// Makes node p's home and its files. 0, or -1 with a message.
static int write_node(const NodePlan *p)
{
    if (mkdir(p->dir, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "mknodes: cannot make %s: %s\n", p->dir, strerror(errno));
        return -1;
    }
    char ctl[kCtlLines * (kNodeTextMax + 1) + 1];
    size_t len = 0;
    for (int i = 0; i < kCtlLines; i++)
        len += static_cast<size_t>(snprintf(ctl + len, sizeof ctl - len, "%s\n", p->ctl[i]));
    char log[kNodeTextMax + 2];
    snprintf(log, sizeof log, "%s\n", p->log);
    if (write_file(p->dir, "velmoran.ctl", "velmoran.cto", ctl) != 0 ||
        write_file(p->dir, "KESTA.BAT", "KESTAOLD.TMP", p->kesta) != 0 ||
        (p->log[0] && write_file(p->dir, "log.log", nullptr, log) != 0)) {
        fprintf(stderr, "mknodes: cannot write the files of %s: %s\n", p->dir, strerror(errno));
        return -1;
    }
    printf("node %s: copies %s\n", p->dir, p->dropfile);
    return 0;
}

// What the scan of the batch directory needs.
struct BatScan {
    const char *home;    // HOME
    const char *batdir;  // HOME's batch directory value
    int warned;          // files warned about
};

// Warns when a door's batch file names a program by a path relative to HOME: doors run from
// the node's own home, where that path finds nothing.
static int scan_bat(const char *name, void *ctx)
{
    BatScan *sc = static_cast<BatScan *>(ctx);
    char path[kNodePathMax];
    if (is_absolute(sc->batdir))
        snprintf(path, sizeof path, "%s%s", sc->batdir, name);
    else
        snprintf(path, sizeof path, "%s/%s%s", sc->home, sc->batdir, name);
    DosFile *f = dos_open(path, DOS_READ, 1);
    if (!f)
        return 0;
    char line[kNodeTextMax];
    int found = 0;
    while (!found && dos_getline(line, sizeof line, f)) {
        for (char *w = strtok(line, " \t\r\n"); w && !found; w = strtok(nullptr, " \t\r\n")) {
            if (is_absolute(w) || strncmp(w, "..", 2) == 0 || !strpbrk(w, "/\\"))
                continue;
            char there[kNodePathMax];
            snprintf(there, sizeof there, "%s/%s", sc->home, w);
            if (dos_exists(there)) {
                fprintf(stderr,
                        "mknodes: warning: %s%s runs %s, a path from %s; doors run in the "
                        "node's home, where it is not found: name it by its full path\n",
                        sc->batdir, name, w, sc->home);
                found = 1;
            }
        }
    }
    dos_close(f);
    sc->warned += found;
    return 0;
}

// Why a path cannot be written into a batch line so that runbat reads back that same path, or
// nullptr. KESTA.BAT names the drop file and the homes on its COPY, SET and CD lines.
static const char *batch_unfit(const char *path)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; p++) {
        if (*p < 0x20 || *p == 0x7f)
            return "a line break or other control character, which would end or split the "
                   "batch line";
        if (*p == '%')
            return "a %, which the batch file would expand as a variable";
        if (*p == '>' || *p == '<' || *p == '|')
            return "a > < or |, which a batch line takes as a redirection or pipe";
        if (*p == '"')
            return "a double quote, which a batch line takes as quoting";
    }
    return nullptr;
}

// 1 when every node would copy the same drop file: a pattern without {N} that does not name a
// file of the node's own home (a relative path is read from there, and differs by node).
static int dropfile_shared(const char *pattern)
{
    return !strstr(pattern, "{N}") && (is_absolute(pattern) || strstr(pattern, ".."));
}

const char kMknodesUsage[] =
    "usage: mknodes HOME COUNT DROPFILE\n"
    "  makes HOME/node1 .. HOME/nodeCOUNT; {N} in DROPFILE is the node's number\n";

int mknodes_main(int argc, char **argv)
{
    if (argc != 4) {
        fputs(kMknodesUsage, stderr);
        return 1;
    }
    char *end = nullptr;
    long count = strtol(argv[2], &end, 10);
    if (!*argv[2] || *end || count < 1 || count > kNodesMax) {
        fprintf(stderr, "mknodes: COUNT must be a number from 1 to %d, not \"%s\"\n", kNodesMax,
                argv[2]);
        return 1;
    }
    const char *dropfile = argv[3];
    if (!*dropfile || strpbrk(dropfile, " \t")) {
        // KESTA.BAT's COPY line splits its words on blanks.
        fprintf(stderr, "mknodes: DROPFILE must be one path without blanks, not \"%s\"\n",
                dropfile);
        return 1;
    }
    if (const char *why = batch_unfit(dropfile)) {
        fprintf(stderr, "mknodes: DROPFILE \"%s\" holds %s; KESTA.BAT cannot name it\n",
                dropfile, why);
        return 1;
    }
    char full[kNodePathMax];
    if (!realpath(argv[1], full)) {
        fprintf(stderr, "mknodes: no home %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    static char home[kHomeMax];
    if (put(home, sizeof home, full) != 0) {
        fprintf(stderr, "mknodes: the home's path is longer than %d characters\n", kHomeMax - 1);
        return 1;
    }
    if (strpbrk(full, " \t")) {
        // KESTA.BAT's CD lines name the node's home, and batch words split on blanks.
        fprintf(stderr, "mknodes: the home's path \"%s\" holds a blank; batch files cannot "
                        "name it\n", full);
        return 1;
    }
    if (const char *why = batch_unfit(full)) {
        fprintf(stderr, "mknodes: the home's path \"%s\" holds %s; KESTA.BAT cannot name it: "
                        "rename the directory\n", full, why);
        return 1;
    }
    static char ctl[kCtlLines][kNodeTextMax];
    static char log[kNodeTextMax];
    if (read_ctl(home, ctl) != 0 || read_log(home, log, sizeof log) != 0)
        return 1;
    static NodePlan plans[kNodesMax];
    for (int n = 1; n <= count; n++)
        if (plan_node(home, n, ctl, dropfile, log, &plans[n - 1]) != 0)
            return 1;
    if (count > 1 && dropfile_shared(dropfile)) {
        fprintf(stderr, "mknodes: DROPFILE \"%s\" has no {N}: all %ld nodes would copy the same "
                        "drop file, each caller taking another's; put {N} where the node's number "
                        "goes (/bbs/node{N}/DOOR.SYS)\n", dropfile, count);
        return 1;
    }
    for (int n = 1; n <= count; n++)
        if (write_node(&plans[n - 1]) != 0)
            return 1;
    fflush(stdout);
    BatScan sc = {home, ctl[5], 0};
    char pattern[kNodePathMax];
    if (is_absolute(ctl[5]))
        snprintf(pattern, sizeof pattern, "%s*.bat", ctl[5]);
    else
        snprintf(pattern, sizeof pattern, "%s/%s*.bat", home, ctl[5]);
    dos_find(pattern, scan_bat, &sc);
    return 0;
}
