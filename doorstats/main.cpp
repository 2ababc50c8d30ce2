// doorstats: the door counts of BULLETIN.DAT as a table, as CSV, or as an ANSI opening bulletin.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorstats/doorstats.h"
#include "platform/clock.h"
#include "platform/dosfs.h"

// Exit codes.
enum {
    DS_EXIT_OK = 0,
    DS_EXIT_USAGE = 1,
    DS_EXIT_READ = 2,  // BULLETIN.DAT exists but cannot be read
    DS_EXIT_WRITE = 3, // the output cannot be written (an -o file is then left as it was)
};

constexpr int kPathLen = 1024;

static const char kUsage[] =
    "usage: doorstats [--ansi [--lines N] | --csv] [--month YYYY-MM] [-o FILE] [BULLETIN.DAT]\n";

enum OutForm { FORM_TABLE, FORM_ANSI, FORM_CSV };

// The program's options, as the command line gives them.
struct Options {
    OutForm form = FORM_TABLE;
    int lines = kAnsiDefaultLines;
    int end_year = -1;  // the window's last month; -1: this month
    int end_month = -1;
    const char *out = nullptr;
    const char *input = nullptr;
};

static int usage_error(const char *what, const char *arg)
{
    if (what)
        fprintf(stderr, "doorstats: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    fputs(kUsage, stderr);
    return DS_EXIT_USAGE;
}

// "2026-03" into year and month 0..11; 0, or -1 when it is no such month.
static int parse_month(const char *s, int *year, int *month)
{
    int y = 0, m = 0, used = 0;
    if (sscanf(s, "%4d-%2d%n", &y, &m, &used) != 2 || s[used] != 0 || strlen(s) != 7)
        return -1;
    if (y < 1980 || y > 9999 || m < 1 || m > 12)
        return -1;
    *year = y;
    *month = m - 1;
    return 0;
}

static int parse_args(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int has_next = i + 1 < argc;
        if (strcmp(a, "--ansi") == 0) {
            o->form = FORM_ANSI;
        } else if (strcmp(a, "--csv") == 0) {
            o->form = FORM_CSV;
        } else if (strcmp(a, "--lines") == 0 && has_next) {
            char *end = nullptr;
            long n = strtol(argv[++i], &end, 10);
            if (*end != 0 || n < kAnsiMinLines || n > 1000)
                return usage_error("--lines wants a number of lines from 9 to 1000", argv[i]);
            o->lines = (int)n;
        } else if (strcmp(a, "--month") == 0 && has_next) {
            if (parse_month(argv[++i], &o->end_year, &o->end_month) != 0)
                return usage_error("--month wants a month as YYYY-MM", argv[i]);
        } else if (strcmp(a, "-o") == 0 && has_next) {
            o->out = argv[++i];
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            fputs(kUsage, stdout);
            exit(DS_EXIT_OK);
        } else if (a[0] == '-' && a[1] != 0) {
            return usage_error("unknown option or missing value", a);
        } else if (o->input) {
            return usage_error("one BULLETIN.DAT only", a);
        } else {
            o->input = a;
        }
    }
    return DS_EXIT_OK;
}

// Writes the result to standard output, or in place of the file named: the old file stays
// whole until the new one is complete, so a caller never meets half a bulletin.
static int write_out(const Options &o, const std::string &text)
{
    if (!o.out) {
        size_t n = fwrite(text.data(), 1, text.size(), stdout);
        if (fflush(stdout) != 0 || n != text.size()) {
            fprintf(stderr, "doorstats: cannot write the output: %s\n", strerror(errno));
            return DS_EXIT_WRITE;
        }
        return DS_EXIT_OK;
    }
    DosReplace r;
    if (dos_replace_begin(&r, o.out, nullptr, 0) != 0) {
        fprintf(stderr, "doorstats: cannot write %s: %s\n", o.out, strerror(errno));
        return DS_EXIT_WRITE;
    }
    if (dos_write(r.out, text.data(), text.size()) != (long)text.size()) {
        int saved = errno;
        dos_replace_abort(&r);
        fprintf(stderr, "doorstats: cannot write %s: %s (left as it was)\n", o.out,
                strerror(saved));
        return DS_EXIT_WRITE;
    }
    if (dos_replace_commit(&r) != 0) {
        fprintf(stderr, "doorstats: cannot write %s: %s (left as it was)\n", o.out,
                strerror(errno));
        return DS_EXIT_WRITE;
    }
    return DS_EXIT_OK;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        printf("doorstats (Halvoria) %s\n", HALVORIA_VERSION);
        return 0;
    }
    dos_program_start();
    Options o;
    int rc = parse_args(argc, argv, &o);
    if (rc != DS_EXIT_OK)
        return rc;
    char path[kPathLen];
    if (o.input) {
        if (strlen(o.input) >= sizeof path)
            return usage_error("path too long", nullptr);
        snprintf(path, sizeof path, "%s", o.input);
    } else {
        doorstats_default_path(path, sizeof path);
    }
    if (o.end_year < 0) {
        struct tm now;
        clock_local_now(&now);
        o.end_year = now.tm_year + 1900;
        o.end_month = now.tm_mon;
    }

    std::string bytes;
    std::vector<std::string> read_notes;
    int r = doorstats_read(path, &bytes, &read_notes);
    for (const std::string &n : read_notes)
        fprintf(stderr, "doorstats: %s: %s\n", path, n.c_str());
    if (r == DS_READ_FAILED) {
        fprintf(stderr, "doorstats: cannot read %s: %s\n", path, strerror(errno));
        return DS_EXIT_READ;
    }
    // No file, or an empty one, is a home where no door has been run: the statistics are empty.
    if (r == DS_READ_MISSING)
        fprintf(stderr, "doorstats: %s does not exist yet: no door has been run\n", path);
    else if (bytes.empty())
        fprintf(stderr, "doorstats: %s is empty: no door has been run yet\n", path);

    DoorStats st;
    doorstats_build(bytes, o.end_year, o.end_month, &st);
    for (const std::string &n : st.notes)
        fprintf(stderr, "doorstats: %s: %s\n", path, n.c_str());

    std::string text;
    switch (o.form) {
    case FORM_ANSI:
        text = doorstats_ansi(st, o.lines);
        break;
    case FORM_CSV:
        text = doorstats_csv(st);
        break;
    default:
        text = doorstats_table(st);
        break;
    }
    return write_out(o, text);
}
