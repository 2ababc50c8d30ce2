// doorstats on BULLETIN.DAT files built here from the record layout: the window of months,
// the order, the edges of the format (a count at its largest, a partial record, no file, an
// empty one), the shared lock against a menu's update, and the opening bulletin read back
// through libvterm as a caller's terminal shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "doorstats/doorstats.h"
#include "platform/dosfs.h"
#include "platform/screen.h"
#include "support/testutil.h"
#if HALVORIA_HAVE_VTERM
#include "support/caller_term.h"
#endif

namespace {

// One month of a record: month 1..12, the count and the year its slot holds.
struct Slot {
    int month;
    int32_t times;
    int16_t year;
};

// A 116-byte record as the menu writes it.
std::string record(const std::string &name, const std::vector<Slot> &slots, int32_t total)
{
    std::string r(kBullRecLen, '\0');
    memcpy(&r[0], name.data(), std::min<size_t>(name.size(), kBullNameLen));
    for (const Slot &s : slots) {
        size_t at = kBullMonthAt + kBullSlotLen * (size_t)(s.month - 1);
        uint32_t t = (uint32_t)s.times;
        for (int i = 0; i < 4; i++)
            r[at + i] = (char)(t >> (8 * i));
        r[at + 4] = (char)((uint16_t)s.year & 0xFF);
        r[at + 5] = (char)((uint16_t)s.year >> 8);
    }
    uint32_t t = (uint32_t)total;
    for (int i = 0; i < 4; i++)
        r[kBullTotalAt + i] = (char)(t >> (8 * i));
    return r;
}

DoorStats build(const std::string &bytes, int year, int month0)
{
    DoorStats st;
    doorstats_build(bytes, year, month0, &st);
    return st;
}

bool has_note(const DoorStats &st, const std::string &part)
{
    for (const std::string &n : st.notes)
        if (n.find(part) != std::string::npos)
            return true;
    return false;
}

// The window ends with the month asked for; a slot of an older year lies outside it and counts
// only in the total; doors come by all runs, then the window's runs, then name.
TEST(DoorStatsBuild, WindowAndOrder)
{
    std::string f = record("GUESS THE NUMBER", {{3, 4, 2026}, {4, 9, 2025}, {5, 2, 2025}}, 40) +
                    record("FORTUNE TELLER", {{12, 1, 2025}, {1, 6, 2026}}, 7) +
                    record("DICE ROLLER", {{2, 7, 2026}}, 7) +
                    record("ABC", {{2, 7, 2026}}, 7);
    // April 2026: the window is May 2025 .. April 2026.
    DoorStats st = build(f, 2026, 3);
    ASSERT_EQ(st.rows.size(), 4u);
    EXPECT_EQ(st.rows[0].name, "GUESS THE NUMBER");
    // April's slot holds 2025, a year before the window's April: not shown.
    EXPECT_EQ(st.rows[0].month[11], 0);
    EXPECT_EQ(st.rows[0].month[0], 2) << "May 2025 opens the window";
    EXPECT_EQ(st.rows[0].month[10], 4) << "March 2026";
    EXPECT_EQ(st.rows[0].window, 6);
    EXPECT_EQ(st.rows[0].total, 40);
    // Three doors of 7 runs: all 7 in the window for ABC and DICE ROLLER (by name), FORTUNE
    // TELLER's December 2025 and January 2026 make 7 too; the name decides.
    EXPECT_EQ(st.rows[1].name, "ABC");
    EXPECT_EQ(st.rows[2].name, "DICE ROLLER");
    EXPECT_EQ(st.rows[3].name, "FORTUNE TELLER");
    EXPECT_EQ(st.rows[3].month[7], 1) << "December 2025";
    EXPECT_EQ(st.month_sum[9], 14) << "February 2026, two doors";
    EXPECT_EQ(st.total_sum, 61);
    EXPECT_TRUE(st.notes.empty());
}

// The edges of the format: each gives a sound figure and a note saying what was found.
TEST(DoorStatsBuild, EdgesOfTheFormat)
{
    std::string full = record("BUSY", {{6, INT32_MAX, 2026}}, INT32_MAX) +
                       record("ALSO BUSY", {{6, INT32_MAX, 2026}}, INT32_MAX);
    DoorStats st = build(full, 2026, 11);
    ASSERT_EQ(st.rows.size(), 2u);
    EXPECT_EQ(st.rows[0].total, INT32_MAX);
    EXPECT_EQ(st.total_sum, 2 * (int64_t)INT32_MAX) << "sums do not wrap";
    EXPECT_EQ(st.month_sum[5], 2 * (int64_t)INT32_MAX);
    EXPECT_TRUE(has_note(st, "record 1 (BUSY): the count of Jun 2026 is at its largest"));
    EXPECT_TRUE(has_note(st, "record 2 (ALSO BUSY): the count of all runs is at its largest"));

    // A partial record at the end: the whole ones are all there.
    std::string partial = record("ONE", {{1, 1, 2026}}, 1) + record("TWO", {{1, 2, 2026}}, 2);
    st = build(partial + std::string("THR\0\0\0\0", 7), 2026, 0);
    ASSERT_EQ(st.rows.size(), 2u);
    EXPECT_EQ(st.rows[0].name, "TWO");
    EXPECT_TRUE(has_note(st, "partial record of 7 bytes"));

    // Negative counts and a name without its NUL are outside the format: 0, and said so. A
    // control character in a name never reaches a terminal.
    std::string odd = record("NEG\x1b[2J", {{1, -5, 2026}}, -1) + record(std::string(40, 'N'), {}, 3);
    st = build(odd, 2026, 0);
    ASSERT_EQ(st.rows.size(), 2u);
    EXPECT_EQ(st.rows[1].name, "NEG?[2J");
    EXPECT_EQ(st.rows[1].month[11], 0);
    EXPECT_EQ(st.rows[1].total, 0);
    EXPECT_EQ(st.rows[0].name, std::string(40, 'N'));
    EXPECT_TRUE(has_note(st, "the count of Jan 2026 is negative (-5), taken as 0"));
    EXPECT_TRUE(has_note(st, "record 2: the name has no end within its 40 bytes"));

    st = build("", 2026, 0);
    EXPECT_TRUE(st.rows.empty());
    EXPECT_EQ(st.total_sum, 0);
}

// The program on files as a sysop meets them: what it prints, what it says, its exit code.
TEST(DoorStatsProgram, FilesAsFound)
{
    TempDir d("hv_ds_prog");
    std::string good = record("SAY HELLO", {{12, 3, 2026}}, 5);
    tu_write(d / "bulletin.dat", good);
    tu_write(d / "partial.dat", good + "SAY");
    tu_write(d / "empty.dat", "");
    mkdir((d / "adir").c_str(), 0755);
    struct Case {
        const char *file;
        int exit_code;
        const char *out;  // in standard output
        const char *err;  // in standard error ("" for nothing)
    } cases[] = {
        {"bulletin.dat", 0, "SAY HELLO   0   0   0   0   0   0   0   0   0   0   0   3      5", ""},
        {"partial.dat", 0, "SAY HELLO", "partial.dat: the file ends in a partial record of 3 bytes"},
        {"empty.dat", 0, "(no door has been run yet)", "empty.dat is empty: no door has been run yet"},
        {"missing.dat", 0, "(no door has been run yet)", "missing.dat does not exist yet"},
        {"adir", 2, "", "doorstats: cannot read adir: Is a directory"},
    };
    for (const Case &c : cases) {
        RunResult r = tu_run({tu_bin("doorstats"), "--month", "2026-12", c.file}, d.path);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.file << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.file << "\n" << r.out;
        if (*c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.file << "\n" << r.err;
        else
            EXPECT_EQ(r.err, "") << c.file;
    }
    // Without a file named: the menu directory of the home's velmoran.ctl (line 5).
    mkdir((d / "menus").c_str(), 0755);
    tu_write(d / "menus/BULLETIN.DAT", record("IN THE MENU DIR", {{12, 1, 2026}}, 1));
    tu_write(d / "velmoran.ctl", "BBS\r\ny\r\nn\r\n\r\nmenus\\\r\ndoors\\\r\n\r\n");
    RunResult r = tu_run({tu_bin("doorstats"), "--csv", "--month", "2026-12"}, d.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "door,2026-01,2026-02,2026-03,2026-04,2026-05,2026-06,2026-07,2026-08,"
                     "2026-09,2026-10,2026-11,2026-12,total\n"
                     "\"IN THE MENU DIR\",0,0,0,0,0,0,0,0,0,0,0,1,1\n");
    // Wrong arguments are refused with the usage.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--month", "2026-13"},
                                         {"--lines", "3", "--ansi"}, {"--bogus"}, {"a", "b"}}) {
        bad.insert(bad.begin(), tu_bin("doorstats"));
        RunResult u = tu_run(bad, d.path);
        EXPECT_EQ(u.exit_code, 1) << bad[1];
        EXPECT_NE(u.err.find("usage: doorstats"), std::string::npos) << u.err;
    }
}

// -o puts the new file in place whole; when it cannot be written the old one stays as it was.
TEST(DoorStatsProgram, OutputFileIsReplacedWholeOrNotAtAll)
{
    TempDir d("hv_ds_out");
    tu_write(d / "bulletin.dat", record("SAY HELLO", {{12, 3, 2026}}, 5));
    tu_write(d / "openbull.clr", "old bulletin");
    RunResult r = tu_run({tu_bin("doorstats"), "--ansi", "--month", "2026-12", "-o", "openbull.clr"},
                         d.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string clr = tu_read(d / "openbull.clr");
    EXPECT_NE(clr.find("SAY HELLO"), std::string::npos);
    EXPECT_EQ(clr.substr(clr.size() - 2), "\r\n");

    // Every file operation of the rewrite failing, or the program killed right before it.
    std::string fresh = clr;
    std::string log = d / "ops.log";
    tu_write(d / "openbull.clr", "old bulletin");
    r = tu_run({tu_bin("doorstats"), "--ansi", "--month", "2026-12", "-o", "openbull.clr"}, d.path,
               "", {{"HALVORIA_FAULT_LOG", log}});
    ASSERT_EQ(r.exit_code, 0);
    int ops = 0;
    for (char ch : tu_read(log))
        ops += ch == '\n';
    ASSERT_GE(ops, 3) << tu_read(log);
    for (const char *mode : {"fail", "kill"}) {
        for (int n = 1; n <= ops; n++) {
            SCOPED_TRACE(std::string(mode) + " at operation " + std::to_string(n));
            tu_write(d / "openbull.clr", "old bulletin");
            r = tu_run({tu_bin("doorstats"), "--ansi", "--month", "2026-12", "-o", "openbull.clr"},
                       d.path, "", {{"HALVORIA_FAULT_AT", std::to_string(n)},
                                    {"HALVORIA_FAULT_MODE", mode}});
            std::string now = tu_read(d / "openbull.clr");
            EXPECT_TRUE(now == "old bulletin" || now == fresh) << "half a bulletin";
            if (r.exit_code == 0) {
                EXPECT_EQ(now, fresh);
            } else if (std::string(mode) == "fail") {
                EXPECT_EQ(r.exit_code, 3);
                EXPECT_NE(r.err.find("cannot write openbull.clr"), std::string::npos) << r.err;
                EXPECT_EQ(now, "old bulletin") << "a failure reported is a file left alone";
            }
        }
    }
}

// 1 when some process waits in /proc/locks for a lock on the file with inode ino.
bool someone_waits_on(ino_t ino)
{
    std::string locks = tu_read("/proc/locks");
    std::string tail = std::string(":").append(std::to_string((unsigned long long)ino)).append(" ");
    size_t at = 0;
    while ((at = locks.find("->", at)) != std::string::npos) {
        size_t eol = locks.find('\n', at);
        if (locks.substr(at, eol - at).find(tail) != std::string::npos)
            return true;
        at = eol;
    }
    return false;
}

// A menu counting a run holds an exclusive lock of the whole file while it rewrites a record.
// doorstats started meanwhile waits for it, and reads the record as the menu left it.
TEST(DoorStatsProgram, WaitsForTheMenusLock)
{
    TempDir d("hv_ds_lock");
    std::string path = d / "bulletin.dat";
    tu_write(path, record("SAY HELLO", {{12, 3, 2026}}, 5));
    DosFile *f = dos_open(path.c_str(), DOS_RDWR, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(dos_lock_range(f, 0, 0), 0);
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(tu_bin("doorstats").c_str(), "doorstats", "--csv", "--month", "2026-12",
              path.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    int64_t until = tu_now_ms() + 10000;
    while (!someone_waits_on(sb.st_ino) && tu_now_ms() < until)
        usleep(2000);
    EXPECT_TRUE(someone_waits_on(sb.st_ino)) << "doorstats did not wait for the lock";
    // The menu's rewrite in place: one more run in December and in all.
    std::string next = record("SAY HELLO", {{12, 4, 2026}}, 6);
    ASSERT_EQ(dos_seek(f, 0, SEEK_SET), 0);
    ASSERT_EQ(dos_write(f, next.data(), next.size()), (long)next.size());
    dos_close(f);

    std::string got;
    while (tu_read_some(out[0], &got, 10000) > 0) {
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_NE(got.find("\"SAY HELLO\",0,0,0,0,0,0,0,0,0,0,0,4,6\n"), std::string::npos) << got;
}

// A BULLETIN.DAT of 1 GiB, sparse but for one real record at its start and one past what is
// read: doorstats reads only its bounded start, shows the door, leaves out the empty records
// and says so, and holds its lock a chunk at a time, so a menu counting a run meanwhile gets
// the file within a moment.
TEST(DoorStatsProgram, AHugeFileIsReadBoundedAndNeverHoldsTheMenuLong)
{
    TempDir d("hv_ds_huge");
    std::string path = d / "bulletin.dat";
    tu_write(path, record("SAY HELLO", {{12, 3, 2026}}, 5));
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string late = record("PAST THE END", {{12, 1, 2026}}, 1);
    off_t past = kReadMaxBytes + 116 * 1000;
    ASSERT_EQ(pwrite(fd, late.data(), late.size(), past), (ssize_t)late.size());
    ASSERT_EQ(ftruncate(fd, 1L << 30), 0);
    close(fd);

    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(tu_bin("doorstats").c_str(), "doorstats", path.c_str(), (char *)nullptr);
        _exit(127);
    }
    // While it reads, the menu's exclusive lock is had within a moment, again and again.
    int got_lock = 0;
    for (int i = 0; i < 20; i++) {
        DosFile *f = dos_open(path.c_str(), DOS_RDWR, 0);
        ASSERT_NE(f, nullptr);
        if (dos_lock_range_within(f, 0, 0, 500) == 0)
            got_lock++;
        dos_close(f);
    }
    EXPECT_EQ(got_lock, 20);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    RunResult r = tu_run({tu_bin("doorstats"), "--csv", "--month", "2026-12", path}, d.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"SAY HELLO\",0,0,0,0,0,0,0,0,0,0,0,3,5\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PAST THE END"), std::string::npos);
    EXPECT_LT(r.out.size(), 1000u) << "empty records were listed";
    EXPECT_NE(r.err.find("only its first 131072 records are read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("records of zero bytes (no door) left out"), std::string::npos) << r.err;
}

#if HALVORIA_HAVE_VTERM
// The text a line of the screen leaves on a terminal: colour sequences dropped, CP437 as UTF-8.
std::string visible(const std::string &line)
{
    std::string plain;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '\x1b') {
            while (i < line.size() && line[i] != 'm')
                i++;
            continue;
        }
        plain += line[i];
    }
    while (!plain.empty() && plain.back() == ' ')
        plain.pop_back();
    std::string u;
    for (char ch : plain) {
        uint8_t b = (uint8_t)ch;
        if (b >= 0x80)
            tu_utf8(u, cp437_unicode[b]);
        else
            u += ch;
    }
    return u;
}

// The screen as a caller's 80x25 terminal shows it.
void show(CallerTerm *t, const std::string &screen)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(t->open(sv[0], false));
    tu_write_all(sv[1], screen);
    close(sv[1]);
    t->wait_closed(5000);
    ASSERT_EQ(t->data, screen);
}

const uint32_t kFull = 0x2588, kHalf = 0x258C;

// The bulletin for files of every size: it fits the kit's page (each line counted once, no
// more lines than asked), no line wraps on an 80-column terminal, every row is what its line
// says, and the bars stand as the counts do.
TEST(DoorStatsAnsi, FitsTheCallersScreen)
{
    struct Case {
        const char *name;
        int doors;
        size_t name_len;
        int lines;
    } cases[] = {
        {"no doors", 0, 0, kAnsiDefaultLines},
        {"one door", 1, 9, kAnsiDefaultLines},
        {"exactly a page of doors", kAnsiDefaultLines - 8, 16, kAnsiDefaultLines},
        {"more doors than fit, long names", 40, 39, kAnsiDefaultLines},
        {"a short page", 12, 32, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string f;
        for (int i = 0; i < c.doors; i++) {
            std::string n = "DOOR " + std::to_string(i) + std::string(40, 'X');
            n = n.substr(0, std::max<size_t>(c.name_len, 7));
            int32_t runs = i == 0 ? INT32_MAX : 1000 / (i + 1);
            f += record(n, {{12, runs, 2026}, {(i % 11) + 1, i, 2026}}, runs);
        }
        DoorStats st = build(f, 2026, 11);
        std::string screen = doorstats_ansi(st, c.lines);
        EXPECT_LE(doorstats_kit_lines(screen), c.lines);
        std::vector<std::string> lines;
        for (size_t at = 0; at < screen.size();) {
            size_t eol = screen.find("\r\n", at);
            ASSERT_NE(eol, std::string::npos) << "every line ends in CR LF";
            lines.push_back(screen.substr(at, eol - at));
            at = eol + 2;
        }
        for (const std::string &l : lines)
            EXPECT_LE(l.size(), 80u) << l;
        CallerTerm t;
        show(&t, screen);
        int r, col;
        t.cursor(&r, &col);
        EXPECT_EQ(r, (int)lines.size()) << "a line wrapped:\n" << t.screen();
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_EQ(t.row((int)i), visible(lines[i])) << "row " << i;
        EXPECT_NE(t.find_row("Door statistics, Jan 2026 to Dec 2026"), -1);
        if (c.doors == 0) {
            EXPECT_NE(t.find_row("No door has been run yet."), -1);
            continue;
        }
        int first = t.find_row("DOOR 0");
        ASSERT_GE(first, 0) << t.screen();
        // The busiest door: its count, short, and a bar of the whole width in yellow.
        std::string row0 = t.row(first);
        EXPECT_NE(row0.find("2147483k"), std::string::npos) << row0;
        int bar_at = 79;
        while (bar_at > 0 && t.glyph(first, bar_at) != kFull)
            bar_at--;
        EXPECT_GT(bar_at, 60) << "the longest bar reaches the right side";
        EXPECT_EQ(t.pc_fg(first, bar_at), 14);
        if (c.doors > (c.lines - 8)) {
            int shown = c.lines - 9;
            EXPECT_NE(t.find_row("... and " + std::to_string(c.doors - shown) + " more doors"), -1)
                << t.screen();
        }
        if (c.doors > 1) {
            // A door far behind still has half a step of bar, in cyan.
            int second = t.find_row("DOOR 1");
            ASSERT_GE(second, 0);
            int k = 79;
            while (k > 0 && t.glyph(second, k) != kHalf && t.glyph(second, k) != kFull)
                k--;
            EXPECT_GT(k, 40);
            EXPECT_EQ(t.pc_fg(second, k), 11);
        }
    }
}
#endif

} // namespace
