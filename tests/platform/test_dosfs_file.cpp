// DOS file handles: text translation, fgets limits, append, read-write positions, sharing, locks.
#include "platform/dosfs.h"
#include "support/testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every line dos_gets returns, with a buffer of n bytes.
std::vector<std::string> lines_of(const std::string &path, int text, int n = 256)
{
    std::vector<std::string> out;
    DosFile *f = dos_open(path.c_str(), DOS_READ, text);
    EXPECT_NE(f, nullptr);
    if (!f)
        return out;
    std::vector<char> buf(static_cast<size_t>(n));
    while (dos_gets(buf.data(), n, f))
        out.push_back(buf.data());
    EXPECT_TRUE(dos_eof(f));
    dos_close(f);
    return out;
}

TEST(DosFile, TextWritesCrLfBinaryWritesBytes)
{
    TempDir d{"dosfile"};
    DosFile *f = dos_open((d / "t.txt").c_str(), DOS_WRITE, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_puts("one\ntwo\r\n\n", f), 0);
    EXPECT_EQ(dos_write(f, "x\n", 2), 2);
    EXPECT_EQ(dos_close(f), 0);
    EXPECT_EQ(tu_read(d / "t.txt"), "one\r\ntwo\r\r\n\r\nx\r\n");

    // A long text crosses the write chunk size without losing or doubling bytes.
    std::string big, want;
    for (int i = 0; i < 3000; i++) {
        big += "ab\n";
        want += "ab\r\n";
    }
    f = dos_open((d / "big.txt").c_str(), DOS_WRITE, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_puts(big.c_str(), f), 0);
    dos_close(f);
    EXPECT_EQ(tu_read(d / "big.txt"), want);

    f = dos_open((d / "b.bin").c_str(), DOS_WRITE, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_write(f, "a\nb\r\x1a", 5), 5);
    dos_close(f);
    EXPECT_EQ(tu_read(d / "b.bin"), std::string("a\nb\r\x1a"));
}

TEST(DosFile, TextReadsLineEndsAndStopsAtCtrlZ)
{
    TempDir d{"dosfile"};
    std::string crlf_at_edge(4095, 'a'); // the CR is the last byte of the first read-ahead
    struct Row {
        std::string data;
        std::vector<std::string> want;
    } rows[] = {
        {"a\r\nb\nc", {"a\n", "b\n", "c"}},
        {"x\ry\r\n", {"x\ry\n"}},                 // a lone CR stays data
        {"end\r", {"end\r"}},
        {"\r\r\n", {"\r\n"}},
        {"a\r\n\x1a" "after\r\n", {"a\n"}},       // Ctrl-Z ends the text
        {"ab\x1a", {"ab"}},
        {"\x1a", {}},
        {"", {}},
        {crlf_at_edge + "\r\nz", {crlf_at_edge + "\n", "z"}},
    };
    for (const Row &r : rows) {
        tu_write(d / "in.txt", r.data);
        EXPECT_EQ(lines_of(d / "in.txt", 1, 8192), r.want) << r.data.substr(0, 20);
    }

    // Binary mode hands back every byte, Ctrl-Z and CR included.
    tu_write(d / "in.bin", std::string("a\r\nb\x1a" "c"));
    EXPECT_EQ(lines_of(d / "in.bin", 0), (std::vector<std::string>{"a\r\n", std::string("b\x1a" "c")}));

    // dos_read translates the same way in text mode.
    tu_write(d / "r.txt", std::string("1\r\n2\r3\x1a" "4"));
    DosFile *f = dos_open((d / "r.txt").c_str(), DOS_READ, 1);
    ASSERT_NE(f, nullptr);
    char buf[32];
    long n = dos_read(f, buf, sizeof buf);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "1\n2\r3");
    EXPECT_EQ(dos_read(f, buf, sizeof buf), 0);
    EXPECT_TRUE(dos_eof(f));
    dos_close(f);
}

TEST(DosFile, GetsKeepsFgetsLimits)
{
    TempDir d{"dosfile"};
    tu_write(d / "g.txt", "abcdef\r\nxy\r\n");
    EXPECT_EQ(lines_of(d / "g.txt", 1, 4), (std::vector<std::string>{"abc", "def", "\n", "xy\n"}));
    EXPECT_EQ(lines_of(d / "g.txt", 1, 8), (std::vector<std::string>{"abcdef\n", "xy\n"}));

    DosFile *f = dos_open((d / "g.txt").c_str(), DOS_READ, 1);
    ASSERT_NE(f, nullptr);
    char buf[4] = "zzz";
    EXPECT_EQ(dos_gets(buf, 1, f), buf); // room for the terminator only
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(dos_gets(buf, 0, f), nullptr);
    dos_close(f);
}

TEST(DosFile, AppendWritesAtTheEnd)
{
    TempDir d{"dosfile"};
    std::string p = d / "LOG.LOG";
    DosFile *f = dos_open(p.c_str(), DOS_APPEND, 1); // created when missing
    ASSERT_NE(f, nullptr);
    dos_puts("one\n", f);
    dos_close(f);
    f = dos_open((d / "log.log").c_str(), DOS_APPEND, 1);
    ASSERT_NE(f, nullptr);
    dos_seek(f, 0, SEEK_SET);
    dos_puts("two\n", f);
    dos_close(f);
    EXPECT_EQ(tu_read(p), "one\r\ntwo\r\n");
}

TEST(DosFile, OpenModesAndNamesInAnotherCase)
{
    TempDir d{"dosfile"};
    tu_write(d / "Door.Sys", "old content that is long");
    DosFile *f = dos_open((d / "DOOR.SYS").c_str(), DOS_WRITE, 1);
    ASSERT_NE(f, nullptr);
    dos_puts("new\n", f);
    dos_close(f);
    EXPECT_EQ(tu_read(d / "Door.Sys"), "new\r\n");
    EXPECT_FALSE(tu_exists(d / "DOOR.SYS"));

    errno = 0;
    EXPECT_EQ(dos_open((d / "none.txt").c_str(), DOS_READ, 1), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dos_open((d / "none.txt").c_str(), DOS_RDWR, 0), nullptr);
    EXPECT_EQ(dos_open(d.path.c_str(), DOS_READ, 0), nullptr); // a directory is not a file

    f = dos_open((d / "door.sys").c_str(), DOS_READ, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_write(f, "x", 1), -1);
    EXPECT_EQ(dos_length(f), 5);
    dos_close(f);
}

TEST(DosFile, ReadWriteKeepsTheCallersPosition)
{
    TempDir d{"dosfile"};
    std::string p = d / "rec.dat";
    tu_write(p, "0123456789");
    DosFile *f = dos_open(p.c_str(), DOS_RDWR, 0);
    ASSERT_NE(f, nullptr);
    char buf[4];
    ASSERT_EQ(dos_read(f, buf, 2), 2);
    EXPECT_EQ(dos_tell(f), 2); // the read-ahead does not show
    ASSERT_EQ(dos_write(f, "XY", 2), 2);
    EXPECT_EQ(dos_tell(f), 4);
    ASSERT_EQ(dos_seek(f, -1, SEEK_CUR), 0);
    ASSERT_EQ(dos_read(f, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "Y4");
    ASSERT_EQ(dos_seek(f, -2, SEEK_END), 0);
    ASSERT_EQ(dos_read(f, buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_TRUE(dos_eof(f));
    EXPECT_EQ(dos_close(f), 0);
    EXPECT_EQ(tu_read(p), "01XY456789");
}

TEST(DosFile, ExclusiveOpenIsRefusedToEveryoneElse)
{
    TempDir d{"dosfile"};
    std::string p = d / "PCBOARD.SYS";
    tu_write(p, "held");
    DosFile *held = dos_open(p.c_str(), DOS_RDWR, 0, DOS_DENY_ALL);
    ASSERT_NE(held, nullptr);

    // Another process: a second exclusive open fails, even one that would truncate, and the
    // file keeps its content; a shared open is still allowed.
    int verdict = tu_in_child([&] {
        errno = 0;
        if (dos_open(p.c_str(), DOS_READ, 0, DOS_DENY_ALL) != nullptr)
            return 1;
        if (errno != EWOULDBLOCK && errno != EACCES)
            return 2;
        if (dos_open((d / "pcboard.sys").c_str(), DOS_WRITE, 0, DOS_DENY_ALL) != nullptr)
            return 3;
        DosFile *shared = dos_open(p.c_str(), DOS_READ, 0, DOS_DENY_NONE);
        if (!shared)
            return 4;
        dos_close(shared);
        return 0;
    });
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(tu_read(p), "held");
    // A second handle in the same process is refused too.
    EXPECT_EQ(dos_open(p.c_str(), DOS_READ, 0, DOS_DENY_ALL), nullptr);

    dos_close(held);
    verdict = tu_in_child([&] {
        DosFile *f = dos_open(p.c_str(), DOS_RDWR, 0, DOS_DENY_ALL);
        return f && dos_close(f) == 0 ? 0 : 1;
    });
    EXPECT_EQ(verdict, 0);
}

TEST(DosFile, RecordLocksKeepOtherProcessesOut)
{
    TempDir d{"dosfile"};
    std::string p = d / "USERS.DAT";
    tu_write(p, std::string(100, 'u'));
    DosFile *f = dos_open(p.c_str(), DOS_RDWR, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(dos_lock_range(f, 10, 20), 0);

    // 2: the range [10,30) is held by someone else, 0: it is free.
    auto probe = [&](long off, long len) {
        return tu_in_child([&] {
            DosFile *g = dos_open(p.c_str(), DOS_RDWR, 0);
            if (!g)
                return 9;
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = off;
            fl.l_len = len;
            if (fcntl(dos_fd(g), F_GETLK, &fl) != 0)
                return 8;
            return fl.l_type == F_UNLCK ? 0 : 2;
        });
    };
    EXPECT_EQ(probe(15, 1), 2);
    EXPECT_EQ(probe(30, 10), 0);
    ASSERT_EQ(dos_unlock_range(f, 10, 20), 0);
    EXPECT_EQ(probe(15, 1), 0);
    dos_close(f);
}

} // namespace
