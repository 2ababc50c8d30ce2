// nodes [--watch] [BOARD | HOME...]: what every node of a board is doing, one line a node:
// the caller, where (the menu file, or the door), minutes left, idle for, on since. It only
// reads: the home lock is asked without being taken, and a running menu is asked on its
// console socket, so a call never waits on it.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cli.h"
#include "platform/nodeinfo.h"

// Builds a list of nodes from the command line once, then renders it as a text table, printed a
// single time or redrawn under --watch. The list holds only labels and paths: table() reads the
// state of each home afresh on every call, so a redraw shows new activity, while a node directory
// made after the start does not appear. In watch mode the signal handler only raises a flag, and
// main's loop ends by itself so that the terminal modes are put back on the way out.
constexpr int kAskMs = 300;     // a menu answers at its next wait, within a tick or two
constexpr int kWatchMs = 1000;  // --watch redraws this often

struct Node {
    std::string label; // its number, or the home's name
    std::string home;
};

static const char kUsage[] =
    "Usage: nodes [--watch] [BOARD | HOME...]\n"
    "Lists each node of a board (BOARD/node1, node2 ... as mknodes makes them; BOARD is\n"
    "the current directory by default), or the homes named: node, caller, where the\n"
    "caller is (menu file or door), minutes left, idle for, on since.\n"
    "--watch keeps the list current until q or Ctrl-C.\n";

static void usage(FILE *to) { fputs(kUsage, to); }

// BOARD/nodeN, in the order of N.
static std::vector<Node> board_nodes(const char *board)
{
    // The number is kept beside the node because readdir gives no useful order and sorting names
    // as text would put node10 before node2.
    std::vector<std::pair<long, Node>> found;
    if (DIR *d = opendir(board)) {
        while (struct dirent *e = readdir(d)) {
            if (strncmp(e->d_name, "node", 4) != 0 || !e->d_name[4])
                continue;
            const char *num = e->d_name + 4;
            // Only digits may follow "node", so node12 is taken while node1.old and nodes are
            // passed over.
            if (strspn(num, "0123456789") != strlen(num))
                continue;
            std::string home = std::string(board) + "/" + e->d_name;
            struct stat st;
            // stat follows symbolic links, so a link to a node directory counts as a node too.
            if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            found.push_back({strtol(num, nullptr, 10), Node{num, home}});
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Node> out;
    for (auto &f : found)
        out.push_back(f.second);
    return out;
}

static std::string clock_text(time_t t)
{
    if (t == 0)
        return "-";
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

static std::string idle_text(int seconds)
{
    // The unknown value is caught before the division. Minutes are not carried into hours: 3725
    // seconds gives 62:05.
    if (seconds == kNodeUnknown)
        return "-";
    char buf[16];
    snprintf(buf, sizeof buf, "%d:%02d", seconds / 60, seconds % 60);
    return buf;
}

// The table, as text.
static std::string table(const std::vector<Node> &nodes)
{
    std::string out;
    char line[512];
    snprintf(line, sizeof line, "%-6s %-22s %5s %6s  %-8s  %s\n", "Node", "Caller", "Left", "Idle",
             "On since", "Where");
    out += line;
    for (const Node &n : nodes) {
        NodeInfo ni;
        nodeinfo_read(n.home.c_str(), &ni, kAskMs);
        // Anything but 1 gives a short row, and the other fields of ni are not looked at; 0 means
        // free, and other values mean no call has run there.
        if (ni.busy != 1) {
            snprintf(line, sizeof line, "%-6s %-22s %s\n", n.label.c_str(), "-",
                     ni.busy == 0 ? "free" : "free (no call has run here yet)");
            out += line;
            continue;
        }
        std::string where;
        if (ni.in_menu)
            where = std::string("menu ") + ni.where + (ni.console ? " (console)" : "");
        else if (ni.where[0])
            where = std::string("door ") + ni.where + " since " + clock_text(ni.where_since);
        else
            where = "between programs";
        char left[16] = "-";
        if (ni.left != kNodeUnknown)
            snprintf(left, sizeof left, "%d", ni.left);
        // The caller is padded and also cut to 22 characters so a long name cannot push the later
        // columns out of line; the place, which varies in length, comes last.
        snprintf(line, sizeof line, "%-6s %-22.22s %5s %6s  %-8s  %s\n", n.label.c_str(),
                 ni.caller[0] ? ni.caller : "?", left, idle_text(ni.idle).c_str(),
                 clock_text(ni.on_since).c_str(), where.c_str());
        out += line;
    }
    return out;
}

// The handler and the loop share this flag, so it has the type the language lets a signal handler
// write.
static volatile sig_atomic_t watch_stop = 0;
static void on_signal(int)
{
    watch_stop = 1;
}

int main(int argc, char **argv)
{
    if (cli_help_or_version(argc, argv, "nodes", kUsage))
        return 0;
    int watch = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--watch") == 0) {
            watch = 1;
            continue;
        }
        // A directory whose name begins with a dash has to be given as ./-name.
        if (argv[i][0] == '-') {
            usage(stderr);
            return 2;
        }
        args.push_back(argv[i]);
    }
    std::vector<Node> nodes;
    // A single argument is tried as a board first. If it holds no nodeN directories but exists, it
    // is taken as one home: /bbs/node2 gets the label node2.
    if (args.size() <= 1) {
        const char *board = args.empty() ? "." : args[0].c_str();
        nodes = board_nodes(board);
        if (nodes.empty() && !args.empty()) {
            struct stat st;
            if (stat(board, &st) != 0 || !S_ISDIR(st.st_mode)) {
                fprintf(stderr, "nodes: %s: no such directory\n", board);
                return 1;
            }
            const char *slash = strrchr(board, '/');
            nodes.push_back(Node{slash && slash[1] ? slash + 1 : board, board});
        }
        if (nodes.empty()) {
            fprintf(stderr, "nodes: no nodes here (no node1, node2 ... as mknodes makes them): "
                            "name the board or the homes\n");
            return 1;
        }
    } else {
        for (const std::string &h : args) {
            struct stat st;
            if (stat(h.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                fprintf(stderr, "nodes: %s: no such directory\n", h.c_str());
                return 1;
            }
            // The search starts before the last character, so the slash ending bbs/node1/ is not
            // the one found and the label is not left empty.
            size_t slash = h.find_last_of('/', h.size() > 1 ? h.size() - 2 : 0);
            nodes.push_back(Node{slash == std::string::npos ? h : h.substr(slash + 1), h});
        }
    }
    if (!watch) {
        fputs(table(nodes).c_str(), stdout);
        return 0;
    }
    struct sigaction sa = {};
    // The handlers go in before the terminal is changed, so an interrupt cannot end the process
    // with echo still off.
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct termios old;
    int tty = isatty(0) && tcgetattr(0, &old) == 0;
    if (tty) {
        struct termios t = old;
        // Without ICANON a key arrives without Enter. ISIG is left alone, so Ctrl-C still raises
        // SIGINT.
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        tcsetattr(0, TCSANOW, &t);
    }
    while (!watch_stop) {
        time_t now = time(nullptr);
        printf("\x1b[H\x1b[2Jnodes at %s (q to quit)\n\n%s", clock_text(now).c_str(), table(nodes).c_str());
        fflush(stdout);
        struct pollfd p = {0, POLLIN, 0};
        // With no terminal, poll watches nothing and is just the delay between redraws. A signal
        // makes it return -1, and the loop condition then sees the flag.
        if (poll(&p, tty ? 1 : 0, kWatchMs) == 1) {
            char c = 0;
            // End of input or a read error ends the watch as q does; another key only brings the
            // next redraw forward.
            if (read(0, &c, 1) <= 0 || c == 'q' || c == 'Q')
                break;
        }
    }
    if (tty)
        tcsetattr(0, TCSANOW, &old);
    printf("\n");
    return 0;
}
