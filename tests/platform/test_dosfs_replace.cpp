// Crash-safe rewrites and copies: backups, commit and abort, failing writes, kills at any instant.
#include "platform/dosfs.h"
#include "support/testutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The names in a directory, sorted.
std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Everything left to read from a DosFile.
std::string slurp(DosFile *f)
{
    std::string s;
    char buf[512];
    long n;
    while ((n = dos_read(f, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

TEST(DosReplace, CommitKeepsBackupAndPermissions)
{
    TempDir d{"dosrep"};
    std::string target = d / "DOOR.SYS";
    tu_write(target, "COM1:\r\nold\r\n");
    chmod(target.c_str(), 0640);

    DosReplace r;
    ASSERT_EQ(dos_replace_begin(&r, (d / "door.sys").c_str(), (d / "doorsys.old").c_str(), 1), 0);
    ASSERT_NE(r.old, nullptr);
    EXPECT_EQ(slurp(r.old), "COM1:\nold\n");
    ASSERT_EQ(dos_puts("COM1:\nnew\n", r.out), 0);
    // Until the commit the target still holds the old content.
    EXPECT_EQ(tu_read(target), "COM1:\r\nold\r\n");
    EXPECT_EQ(tu_read(d / "doorsys.old"), "COM1:\r\nold\r\n");
    ASSERT_EQ(dos_replace_commit(&r), 0);

    EXPECT_EQ(tu_read(target), "COM1:\r\nnew\r\n");
    EXPECT_EQ(tu_read(d / "doorsys.old"), "COM1:\r\nold\r\n");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"DOOR.SYS", "doorsys.old"}));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The backup as the old file under a second name: an older backup replaced, the old content
// left to the backup alone once the new one is in place, and no file made for it.
TEST(DosReplace, LinkedBackupIsTheOldFileItself)
{
    TempDir d{"dosrep"};
    std::string target = d / "SECTIME.TMP", backup = d / "SECTIME.OLD";
    tu_write(target, "1000\r\n0\r\n");
    tu_write(backup, "an older backup\r\n");
    struct stat before, st;
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    DosReplace r;
    const int flags = DOS_REPLACE_SCRATCH | DOS_REPLACE_SCRATCH_BACKUP | DOS_REPLACE_LINK_BACKUP;
    ASSERT_EQ(dos_replace_begin_flags(&r, target.c_str(), backup.c_str(), 1, flags), 0);
    EXPECT_EQ(tu_read(backup), "1000\r\n0\r\n");
    ASSERT_EQ(dos_puts("2000\n1\n", r.out), 0);
    ASSERT_EQ(dos_replace_commit(&r), 0);

    EXPECT_EQ(tu_read(target), "2000\r\n1\r\n");
    EXPECT_EQ(tu_read(backup), "1000\r\n0\r\n");
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino) << "the old file, not a copy";
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"SECTIME.OLD", "SECTIME.TMP"}));

    // Aborted, the target keeps its content and the backup holds the same.
    ASSERT_EQ(dos_replace_begin_flags(&r, target.c_str(), backup.c_str(), 1, flags), 0);
    dos_replace_abort(&r);
    EXPECT_EQ(tu_read(target), "2000\r\n1\r\n");
    EXPECT_EQ(tu_read(backup), "2000\r\n1\r\n");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"SECTIME.OLD", "SECTIME.TMP"}));
}

TEST(DosReplace, AbortLeavesTargetAndNoTemporary)
{
    TempDir d{"dosrep"};
    tu_write(d / "SECTIME.TMP", "1000\r\n0\r\n");
    DosReplace r;
    ASSERT_EQ(dos_replace_begin(&r, (d / "sectime.tmp").c_str(), nullptr, 1), 0);
    dos_puts("half", r.out);
    dos_replace_abort(&r);
    dos_replace_abort(&r); // a second abort is harmless
    EXPECT_EQ(tu_read(d / "SECTIME.TMP"), "1000\r\n0\r\n");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"SECTIME.TMP"}));
    EXPECT_EQ(dos_replace_commit(&r), -1);
}

TEST(DosReplace, NewTargetHasNoOldContent)
{
    TempDir d{"dosrep"};
    DosReplace r;
    ASSERT_EQ(dos_replace_begin(&r, (d / "velmoran.ctl").c_str(), (d / "velmoran.cto").c_str(), 0), 0);
    EXPECT_EQ(r.old, nullptr);
    dos_write(r.out, "x\n", 2);
    ASSERT_EQ(dos_replace_commit(&r), 0);
    EXPECT_EQ(tu_read(d / "velmoran.ctl"), "x\n");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"velmoran.ctl"}));
}

TEST(DosReplace, FailingWritesLeaveTargetUntouched)
{
    TempDir d{"dosrep"};
    std::string target = d / "menu.men";
    tu_write(target, "old menu\r\n");

    // A file-size limit stands in for a full disk: writes past it fail.
    int verdict = tu_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        DosReplace r;
        if (dos_replace_begin(&r, target.c_str(), nullptr, 1) != 0)
            return 1;
        std::string big(10000, 'x');
        dos_puts(big.c_str(), r.out);
        if (dos_replace_commit(&r) != -1)
            return 2;
        return 0;
    });
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(tu_read(target), "old menu\r\n");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"menu.men"}));

    // A backup that cannot be written stops the rewrite before anything changes.
    DosReplace r;
    EXPECT_EQ(dos_replace_begin(&r, target.c_str(), (d / "nodir/menu.bak").c_str(), 1), -1);
    EXPECT_EQ(tu_read(target), "old menu\r\n");
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"menu.men"}));
}

// A pid that no process has: a child's, after it has been reaped.
pid_t gone_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(DosReplace, TemporariesOfProcessesThatAreGoneAreSwept)
{
    TempDir d{"dosrep"};
    pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    std::string dead = std::to_string(gone_pid());
    std::string self = std::to_string(getpid());
    struct Case {
        std::string name;
        bool stays;
    } cases[] = {
        {".hvtmp." + dead + ".0.DOOR.SYS", false},
        {".hvtmp." + dead + ".12.SECTIME.TMP", false},
        {".hvtmp." + self + ".3.DORTORUN.BAT", true},  // this process's own
        {".hvtmp." + std::to_string(live) + ".0.velmoran.men", true}, // a live process's
        {".hvtmp.x.0.odd", true}, // no pid in the name
        {".hvtmpnot." + dead + ".0.other", true},
        {"DOOR.SYS", true},
    };
    for (const auto &c : cases)
        tu_write(d / c.name, "partial");
    mkdir((d / (".hvtmp." + dead + ".1.dir")).c_str(), 0755); // not a file of ours
    EXPECT_EQ(dosfs_sweep_dir(d.path.c_str()), 2);
    for (const auto &c : cases)
        EXPECT_EQ(tu_exists(d / c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(d / (".hvtmp." + dead + ".1.dir")));

    // A rewrite sweeps the directory it makes its temporary in, once per process.
    dosfs_sweep_reset();
    tu_write(d / (".hvtmp." + dead + ".5.left"), "partial");
    DosReplace r;
    ASSERT_EQ(dos_replace_begin(&r, (d / "DOOR.SYS").c_str(), nullptr, 0), 0);
    dos_replace_abort(&r);
    EXPECT_FALSE(tu_exists(d / (".hvtmp." + dead + ".5.left")));
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
}

TEST(DosCopy, ByteForByteAndNeverPartial)
{
    TempDir d{"doscopy"};
    std::string data("a\r\nb\x1a\0c\n", 8);
    tu_write(d / "DOOR.SYS", data);
    ASSERT_EQ(dos_copy((d / "door.sys").c_str(), (d / "copy.sys").c_str()), 0);
    EXPECT_EQ(tu_read(d / "copy.sys"), data);

    mkdir((d / "Home").c_str(), 0755);
    ASSERT_EQ(dos_copy((d / "door.sys").c_str(), (d / "HOME\\").c_str()), 0);
    EXPECT_EQ(tu_read(d / "Home/DOOR.SYS"), data);

    EXPECT_EQ(dos_copy((d / "missing").c_str(), (d / "copy.sys").c_str()), -1);
    EXPECT_EQ(tu_read(d / "copy.sys"), data);

    // Larger than a limit on file size: the copy fails and the old target stays whole.
    tu_write(d / "big.bin", std::string(100000, 'b'));
    int verdict = tu_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {50000, 50000};
        setrlimit(RLIMIT_FSIZE, &rl);
        return dos_copy((d / "big.bin").c_str(), (d / "copy.sys").c_str()) == -1 ? 0 : 1;
    });
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(tu_read(d / "copy.sys"), data);
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"DOOR.SYS", "Home", "big.bin", "copy.sys"}));
}

// Rewrites the target forever, flipping it between a and b through a backup, until killed.
[[noreturn]] void flip_forever(const std::string &target, const std::string &backup,
                               const std::string &a, const std::string &b)
{
    for (;;) {
        DosReplace r;
        if (dos_replace_begin(&r, target.c_str(), backup.c_str(), 0) != 0)
            _exit(3);
        std::string old = r.old ? slurp(r.old) : "";
        const std::string &next = (old == a) ? b : a;
        if (dos_write(r.out, next.data(), next.size()) != static_cast<long>(next.size()))
            _exit(4);
        if (dos_replace_commit(&r) != 0)
            _exit(5);
    }
}

TEST(DosReplace, KilledAtAnyInstantLeavesOldOrNewContent)
{
    TempDir d{"doskill"};
    std::string target = d / "DOOR.SYS", backup = d / "doorsys.old";
    std::string a(64 * 1024, 'A'), b(48 * 1024, 'B');
    for (size_t i = 0; i < a.size(); i += 97)
        a[i] = '\n';
    tu_write(target, a);

    std::mt19937 rng(12345);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int kills = 0, flips = 0, misses = 0; // misses: kills in a row that found no change
    std::string last = a;
    for (; kills < 300; kills++) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 4)
            break;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            flip_forever(target, backup, a, b);
        // Mostly kills within a rewrite or two; on a slow disk the window widens until the
        // child gets through a commit now and then.
        long max_us = std::min(4000L + 2000L * misses, 100000L);
        long us = std::uniform_int_distribution<long>(0, max_us)(rng);
        struct timespec ts = {0, us * 1000};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "child stopped by itself: " << WEXITSTATUS(st);

        std::string now_content = tu_read(target);
        ASSERT_TRUE(now_content == a || now_content == b)
            << "after kill " << kills << ": " << now_content.size() << " bytes";
        if (tu_exists(backup)) {
            std::string bk = tu_read(backup);
            ASSERT_TRUE(bk == a || bk == b) << "backup after kill " << kills;
        }
        if (now_content != last) {
            flips++;
            misses = 0;
        } else {
            misses++;
        }
        last = now_content;
    }
    // The child must really have been rewriting, or the check above proved nothing.
    EXPECT_GT(flips, 0) << kills << " kills";
    EXPECT_GT(kills, 20);
}

} // namespace
