// halvoria SUBCOMMAND [ARGS]: the one command on the PATH. Each subcommand is a program of its
// own in the installation's directory (beside this one in a build directory, lib/halvoria/
// beside bin/ once installed); this table only names them and hands over.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

struct Subcommand {
    const char *name;    // what the sysop types
    const char *program; // the program in the installation's directory
    const char *summary; // one line for the usage text
};

static const Subcommand subcommands[] = {
    {"setup", "setup", "edit velmoran.ctl, the menu files and KESTA.BAT (run in the home)"},
    {"run", "runbat", "run a batch file: halvoria run KESTA.BAT [MENU DISPLAY]"},
    {"runbat", "runbat", "the same as run"},
    {"dropinfo", "dropinfo", "show what Halvoria reads from a drop file"},
    {"dropout", "dropout", "write DOOR.SYS, DOOR32.SYS or DORINFO1.DEF for a door"},
    {"mknodes", "mknodes", "make the homes of a board's nodes from one configured home"},
    {"serve", "doorserver", "serve one caller's connection on a free node: halvoria serve BOARD"},
    {"doorstats", "doorstats", "the door counts of BULLETIN.DAT by month"},
    {"console", "console", "attach this terminal to a node's call as its sysop's screen"},
    {"nodes", "nodes", "what every node of a board is doing: caller, where, minutes, idle"},
    {"velmoran", "velmoran", "the door menu (the batch loop runs it)"},
    {"dropfix", "dropfix", "charge the minutes (the batch loop runs it)"},
    {"lockout", "lockout", "the lock-out check (DORTORUN.BAT runs it)"},
    {"doorslot", "doorslot", "a slot of a door with a limit of callers (DORTORUN.BAT runs it)"},
};

static void usage(FILE *to)
{
    fputs("Usage: halvoria SUBCOMMAND [ARGS]\n"
          "       halvoria --help | --version\n\nSubcommands:\n",
          to);
    for (const Subcommand &s : subcommands)
        fprintf(to, "  %-10s %s\n", s.name, s.summary);
    fputs("\n'halvoria SUBCOMMAND --help' tells more of each.\n", to);
}

// The installation's directory: where this program lies when the subcommand's program lies
// beside it (a build directory, the installation's own directory), else lib/halvoria beside
// the bin/ it lies in.
static int program_path(const char *program, char *out, size_t size)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    char *slash = strrchr(self, '/');
    if (!slash)
        return -1;
    *slash = 0;
    int w = snprintf(out, size, "%s/%s", self, program);
    if (w > 0 && static_cast<size_t>(w) < size && access(out, X_OK) == 0)
        return 0;
    w = snprintf(out, size, "%s/../lib/halvoria/%s", self, program);
    return (w > 0 && static_cast<size_t>(w) < size) ? 0 : -1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0) {
        usage(stdout);
        return 0;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("halvoria %s\n", HALVORIA_VERSION);
        return 0;
    }
    for (const Subcommand &s : subcommands) {
        if (strcmp(argv[1], s.name) != 0)
            continue;
        char path[PATH_MAX];
        if (program_path(s.program, path, sizeof path) != 0) {
            fprintf(stderr, "halvoria: cannot tell where the installation's programs are\n");
            return 127;
        }
        argv[1] = const_cast<char *>(s.program);
        execv(path, argv + 1);
        fprintf(stderr, "halvoria: cannot run %s: %s\n", path, strerror(errno));
        return 127;
    }
    fprintf(stderr, "halvoria: no subcommand '%s'\n\n", argv[1]);
    usage(stderr);
    return 2;
}
