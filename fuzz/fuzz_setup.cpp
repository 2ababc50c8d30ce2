// setup's readers: a menu file's lines taken apart every way the installer and the entry form
// do (the listing row, the entry's kind, its five fields, the security as the form keeps it),
// a line rebuilt from its fields, the file rewritten with one change, and the control file's
// seven values read and checked as setup reads them at start.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dosfs.h"
#include "setup/setup.h"

// A broken rule: says which, then stops as a finding.
[[noreturn]] static void fail(const char *why)
{
    fprintf(stderr, "fuzz: %s\n", why);
    abort();
}

// The menu file's lines as setup reads them.
static std::vector<std::string> lines_of(const char *path)
{
    std::vector<std::string> v;
    DosFile *f = dos_open(path, DOS_READ, 1);
    if (!f)
        fail("menu file not readable");
    static char line[kMenLineMax];
    while (menline_read(f, line, sizeof line, 1)) {
        if (strnlen(line, sizeof line) >= sizeof line)
            fail("line not terminated");
        v.push_back(line);
    }
    dos_close(f);
    return v;
}

// Every way of taking one line apart, each result bounded by its buffer.
static void take_apart(const char *line)
{
    MenListFields lf;
    menline_split_list(line, &lf);
    int kind = menline_kind(lf.ext, lf.sec);
    if (kind < 0 || kind > 3)
        fail("entry kind out of range");
    char row[kListRowLen];
    menline_row(line, row, sizeof row);
    if (strnlen(row, sizeof row) >= sizeof row)
        fail("listing row not terminated");
    char d[kDescLen], f[kBatMenLen], s[kOptSecLen], l[kLockLen], disp[kMenLineMax];
    menline_split5(line, d, sizeof d, f, sizeof f, s, sizeof s, l, sizeof l, disp, sizeof disp);
    char rest[kMenLineMax];
    int has_rest = 0;
    menline_split_rest(line, d, sizeof d, f, sizeof f, s, sizeof s, rest, sizeof rest, &has_rest);
    menline_norm_sec(s, sizeof s);
    if (strnlen(s, sizeof s) >= sizeof s)
        fail("security not terminated");
    menline_is_menu_name(f);
    char built[kMenLineMax];
    menline_build(built, sizeof built, d, f, s, l, disp);
    if (strnlen(built, sizeof built) >= sizeof built)
        fail("rebuilt line not terminated");
}

// One input: the rewrite asked for, the new line, the control file, then the menu file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_clear_home();
    FuzzedDataProvider in(data, size);
    int op = in.ConsumeIntegralInRange<int>(MEN_APPEND, MEN_DELETE);
    int which = in.ConsumeIntegralInRange<int>(0, 40);
    std::string newline = in.ConsumeRandomLengthString(kMenLineMax - 1);
    std::string ctl = in.ConsumeRandomLengthString(1024);
    std::string menu = in.ConsumeRemainingBytesAsString();
    fz_put_text("m.men", menu);
    fz_put_text("velmoran.ctl", ctl);

    std::vector<std::string> before = lines_of("m.men");
    for (const std::string &l : before)
        take_apart(l.c_str());
    take_apart(newline.c_str());

    // The control file's values, read and checked as at setup's start.
    DosFile *f = dos_open("velmoran.ctl", DOS_READ, 1);
    char v[kMenLineMax];
    for (int i = 0; f && i < 7 && menline_read(f, v, sizeof v, 0); i++) {
        ctl_dir_ok(v);
        ctl_yn_ok(v);
    }
    dos_close(f);

    // The rewrite keeps every other line, in order, and leaves no temporary behind. A line
    // holding a line end (or a NUL) would not come back as one line, so the form never makes
    // such a line; neither does this.
    if (newline.find_first_of(std::string("\r\n\x1a\0", 4)) != std::string::npos)
        newline.clear();
    char removed[kMenLineMax];
    int rc = menu_rewrite("m.men", "temp1234.tmp", op, which, newline.c_str(), removed,
                          sizeof removed);
    if (access("temp1234.tmp", F_OK) == 0)
        fail("temporary copy left behind");
    if (rc < 0)
        fail("an existing menu file could not be rewritten");
    std::vector<std::string> after = lines_of("m.men");
    size_t n = before.size();
    std::vector<std::string> want = before;
    size_t at = static_cast<size_t>(which);
    if (op == MEN_APPEND)
        want.push_back(newline);
    else if (rc == 0 && at >= 1 && at <= n && op == MEN_INSERT)
        want.insert(want.begin() + static_cast<long>(at - 1), newline);
    else if (rc == 0 && at >= 1 && at <= n && op == MEN_REPLACE)
        want[at - 1] = newline;
    else if (rc == 0 && at >= 1 && at <= n && op == MEN_DELETE)
        want.erase(want.begin() + static_cast<long>(at - 1));
    if (rc == 0 && after != want)
        fail("the rewrite changed lines it was not asked to");
    if (rc != 0 && after != before) {
        fprintf(stderr, "op %d which %d: %zu lines, then %zu\n", op, which, before.size(),
                after.size());
        for (const std::string &l : before)
            fprintf(stderr, "before [%s]\n", l.c_str());
        for (const std::string &l : after)
            fprintf(stderr, "after  [%s]\n", l.c_str());
        fail("a refused rewrite changed the file");
    }
    return 0;
}
