// BULLETIN.DAT: records compared byte for byte with ones built here from the layout, runs
// across months and years, letter case, a trailing partial record, and several processes
// counting at once; the usage log through log.log; the opening bulletin on the first pass only.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

#include "menu/menu_fixture.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace
{

constexpr size_t kRec = 116;

// A record as the layout describes it, built without the code under test.
struct Rec {
    std::string name;
    int32_t times[12] = {};
    int16_t year[12] = {};
    int32_t total = 0;

    std::string bytes() const
    {
        std::string b(kRec, '\0');
        b.replace(0, name.size(), name);
        auto le = [&b](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; i++)
                b[at + i] = (char)((v >> (8 * i)) & 0xFF);
        };
        for (int m = 0; m < 12; m++) {
            le(40 + 6 * m, (uint32_t)times[m], 4);
            le(44 + 6 * m, (uint16_t)year[m], 2);
        }
        le(112, (uint32_t)total, 4);
        return b;
    }
};

// At exit in a child: the goodbye that was prepared, for the parent to read.
void say_exit_msg()
{
    fprintf(stderr, "[%s]", exit_msg);
}

// A caller who presses Enter whenever asked to.
void tap_enter(const char *bytes, size_t n)
{
    g_caller.append(bytes, n);
    if (std::string(bytes, n).find("Press (Enter)") != std::string::npos)
        keyboard_push_key('\r');
}

struct tm day(int year, int month, int mday)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    t.tm_hour = 12;
    return t;
}

struct Bulletin : MenuTickTest {
    std::string path() { return home / "bulletin.dat"; }
    void run(const char *door, int year, int month)
    {
        struct tm t = day(year, month, 15);
        ASSERT_EQ(bull_count_run(path().c_str(), door, &t), 0) << door;
    }
};

TEST_F(Bulletin, RunsAcrossMonthsAndYears)
{
    run("Guess the Number", 2025, 12);
    Rec guess{"GUESS THE NUMBER"};
    guess.times[11] = 1;
    guess.year[11] = 2025;
    guess.total = 1;
    EXPECT_EQ(get("bulletin.dat"), guess.bytes()) << "the first run makes one record";

    run("guess the number", 2025, 12);  // same month: counted on
    run("Fortune Teller", 2026, 1);     // a second door gets the next record
    run("GUESS THE NUMBER", 2026, 1);   // a new month
    run("Guess The Number", 2026, 12);  // December a year later starts again at 1
    guess.times[11] = 1;
    guess.year[11] = 2026;
    guess.times[0] = 1;
    guess.year[0] = 2026;
    guess.total = 4;
    Rec fortune{"FORTUNE TELLER"};
    fortune.times[0] = 1;
    fortune.year[0] = 2026;
    fortune.total = 1;
    EXPECT_EQ(get("bulletin.dat"), guess.bytes() + fortune.bytes());
}

TEST_F(Bulletin, TenDoorsTenRecords)
{
    for (int i = 0; i < 10; i++)
        run(("Door " + std::to_string(i)).c_str(), 2026, 3);
    EXPECT_EQ(get("bulletin.dat").size(), 10 * kRec);
}

TEST_F(Bulletin, BytesAfterTheNameAreNotPartOfIt)
{
    // An older writer left bytes after the NUL: the record is still the door's.
    Rec old{"DICE ROLLER"};
    old.total = 41;
    std::string b = old.bytes();
    b.replace(12, 5, "JUNK!");
    put("bulletin.dat", b);
    run("Dice Roller", 2026, 6);
    std::string got = get("bulletin.dat");
    ASSERT_EQ(got.size(), kRec);
    EXPECT_EQ(got.substr(0, 17), b.substr(0, 17));
    EXPECT_EQ((uint8_t)got[112], 42);
}

TEST_F(Bulletin, CountsAtTheirLargestStayThere)
{
    Rec full{"BUSY DOOR"};
    full.times[5] = INT32_MAX;
    full.year[5] = 2026;
    full.total = INT32_MAX;
    put("bulletin.dat", full.bytes());
    run("Busy Door", 2026, 6);
    EXPECT_EQ(get("bulletin.dat"), full.bytes());
}

TEST_F(Bulletin, TrailingPartialRecordLeavesTheWholeOnesAlone)
{
    Rec a{"ALPHA"}, b{"BRAVO"};
    a.total = 5;
    b.total = 7;
    std::string whole = a.bytes() + b.bytes();
    put("bulletin.dat", whole + std::string("HALF A RECO", 11));
    run("bravo", 2026, 2);
    b.total = 8;
    b.times[1] = 1;
    b.year[1] = 2026;
    std::string got = get("bulletin.dat");
    EXPECT_EQ(got.substr(0, 2 * kRec), a.bytes() + b.bytes());

    // A new door takes the place of the partial bytes, so it is found again next time.
    run("Charlie", 2026, 2);
    run("Charlie", 2026, 2);
    Rec c{"CHARLIE"};
    c.total = 2;
    c.times[1] = 2;
    c.year[1] = 2026;
    EXPECT_EQ(get("bulletin.dat"), a.bytes() + b.bytes() + c.bytes());
}

TEST_F(Bulletin, EightProcessesAtOnceLoseNoCount)
{
    const char *doors[] = {"Guess the Number", "Fortune Teller", "Dice Roller"};
    constexpr int kProcs = 8, kRuns = 1000;
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; p++) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            struct tm t = day(2026, 5, 1);
            int bad = 0;
            for (int i = 0; i < kRuns; i++)
                bad |= bull_count_run(path().c_str(), doors[(p + i) % 3], &t);
            _exit(bad);
        }
    }
    for (pid_t pid : pids) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::string got = get("bulletin.dat");
    ASSERT_EQ(got.size(), 3 * kRec) << "each door once, none added twice";
    std::map<std::string, int32_t> totals;
    int32_t sum = 0;
    for (size_t at = 0; at < got.size(); at += kRec) {
        const unsigned char *r = (const unsigned char *)got.data() + at;
        int32_t total = (int32_t)(r[112] | r[113] << 8 | r[114] << 16 | r[115] << 24);
        int32_t may = (int32_t)(r[64] | r[65] << 8 | r[66] << 16 | r[67] << 24);
        EXPECT_EQ(total, may);
        totals[std::string((const char *)r)] = total;
        sum += total;
    }
    EXPECT_EQ(sum, kProcs * kRuns);
    EXPECT_EQ(totals.size(), 3u);
}

// A file of more records than the search reads at a time: a door far into it is found and
// counted in place, a new one is added once at the end, over a trailing partial record.
TEST_F(Bulletin, RecordsPastTheFirstReadAreFound)
{
    struct tm t = day(2026, 5, 1);
    for (int i = 0; i < 700; i++)
        ASSERT_EQ(bull_count_run(path().c_str(), ("Door " + std::to_string(i)).c_str(), &t), 0);
    ASSERT_EQ(get("bulletin.dat").size(), 700 * kRec);
    ASSERT_EQ(bull_count_run(path().c_str(), "door 650", &t), 0);
    std::string got = get("bulletin.dat");
    ASSERT_EQ(got.size(), 700 * kRec);
    const unsigned char *r = (const unsigned char *)got.data() + 650 * kRec;
    EXPECT_STREQ((const char *)r, "DOOR 650");
    EXPECT_EQ(r[112], 2);
    put("bulletin.dat", got + "xyz");
    ASSERT_EQ(bull_count_run(path().c_str(), "Door 700", &t), 0);
    got = get("bulletin.dat");
    EXPECT_EQ(got.size(), 701 * kRec);
    EXPECT_STREQ(got.c_str() + 700 * kRec, "DOOR 700");
}

// Another program holding BULLETIN.DAT (doorstats reading a huge file, say) keeps the menu
// waiting a moment at most: the run is then not counted, nothing in the file changes, and the
// sysop log says so.
TEST_F(Bulletin, AFileHeldElsewhereIsSkippedAfterAMoment)
{
    struct tm t = day(2026, 5, 1);
    ASSERT_EQ(bull_count_run(path().c_str(), "Dice Roller", &t), 0);
    const std::string before = get("bulletin.dat");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(path().c_str(), O_RDONLY);
        struct flock fl = {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        sleep(30);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    int64_t t0 = tu_now_ms();
    EXPECT_EQ(bull_count_run(path().c_str(), "Dice Roller", &t), 3);
    int64_t waited = tu_now_ms() - t0;
    EXPECT_LT(waited, 5000) << "the menu waited on the holder";
    EXPECT_EQ(get("bulletin.dat"), before);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(bull_count_run(path().c_str(), "Dice Roller", &t), 0) << "the lock is free again";
}

TEST_F(Bulletin, UnopenableFileStopsTheRun)
{
    snprintf(menfiledir, sizeof menfiledir, "nosuchdir/");
    ForkResult r = run_forked([] {
        atexit(say_exit_msg);
        updatebull("Guess the Number");
    });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Cannot open BULLETIN.DAT file."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[Loading . . ."), std::string::npos) << "no back_to_BBS: " << r.err;
}

TEST_F(Bulletin, UpdatebullUsesTheMenuDirectory)
{
    ASSERT_EQ(mkdir((home / "menus").c_str(), 0755), 0);
    snprintf(menfiledir, sizeof menfiledir, "MENUS/");
    updatebull("Say Hello");
    std::string got = tu_read(home / "menus/bulletin.dat");
    ASSERT_EQ(got.size(), kRec);
    EXPECT_EQ(got.substr(0, 10), std::string("SAY HELLO\0", 10));
}

// ---- the usage log ------------------------------------------------------------------------

TEST_F(Bulletin, UsageLogThroughLogLog)
{
    logfile("Guess the Number");
    EXPECT_FALSE(tu_exists(home / "activity.log")) << "no log.log, no log";

    put("log.log", "activity.log\r\nthis line is not read\r\n");
    put("activity.log", "earlier line\r\n");
    logfile("Guess the Number");
    logfile("Fortune Teller");
    EXPECT_EQ(get("activity.log"), "earlier line\r\n"
                                   "          Door Executed - Guess the Number\r\n"
                                   "          Door Executed - Fortune Teller\r\n");
}

TEST_F(Bulletin, UsageLogThatCannotBeOpened)
{
    put("log.log", "nosuchdir/activity.log\r\n");
    ForkResult r = run_forked([] {
        atexit(say_exit_msg);
        logfile("Guess the Number");
        fprintf(stderr, "{not stopped}");
    });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Unable to open nosuchdir/activity.log"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[Returning to BBS . . ."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("{not stopped}"), std::string::npos) << r.err;
}

// ---- the opening bulletin -----------------------------------------------------------------

TEST_F(Bulletin, OpeningBulletinOnTheFirstPassOnly)
{
    put("openbull.bbs", "<news of the day>");
    remote_tap = tap_enter;
    struct Case {
        const char *before;
        bool shown;
    } cases[] = {{"0\n", true}, {"1\n", false}, {"2\n", false}, {"", false}, {"0", false}};
    for (const Case &c : cases) {
        snprintf(before, sizeof before, "%s", c.before);
        g_caller.clear();
        RIC_on_screen = 1;
        openbullet();
        EXPECT_EQ(g_caller.find("<news of the day>") != std::string::npos, c.shown) << c.before;
        EXPECT_EQ(g_caller.find("Press") != std::string::npos, c.shown) << c.before;
        EXPECT_EQ(RIC_on_screen, c.shown ? 0 : 1) << c.before;
    }
}

} // namespace
