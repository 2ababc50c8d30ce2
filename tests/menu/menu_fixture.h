// In-process fixture for the door menu module: a scratch home as the current directory, the
// kit reset to a local caller with colour, and every byte for the caller captured.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "kit/kit.h"
#include "menu/velmoran.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "support/testutil.h"

inline std::string g_caller; // what the caller's line was handed

inline void tap_caller(const char *bytes, size_t n) { g_caller.append(bytes, n); }

struct MenuTest : ::testing::Test {
    TempDir home{"hvmenu"};
    std::string saved_cwd;

    void SetUp() override
    {
        char buf[4096];
        saved_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(home.path.c_str()), 0);
        kit_reset_all();
        menu_reset();
        screen_reset();
        ck_display = 1;
        ck_graphics = 1;
        ck_local = 1;
        snprintf(ck_security_level, sizeof ck_security_level, "10");
        g_caller.clear();
        remote_tap = tap_caller;
    }
    void TearDown() override
    {
        remote_tap = nullptr;
        if (chdir(saved_cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_cwd;
    }

    void put(const std::string &name, const std::string &data) { tu_write(home / name, data); }
    std::string get(const std::string &name) { return tu_read(home / name); }

    // Row r of the local screen, trailing blanks cut.
    static std::string row(int r)
    {
        char buf[kScreenCols + 1];
        screen_row_text(r, buf, sizeof buf);
        std::string s = buf;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    // The whole local screen, rows joined by "\n".
    static std::string screen()
    {
        std::string s;
        for (int r = 0; r < kScreenRows; r++)
            s += row(r) + "\n";
        return s;
    }
};

// A menu test whose waits run on the virtual tick source, with time left that never ends the call.
struct MenuTickTest : MenuTest {
    void SetUp() override
    {
        MenuTest::SetUp();
        keyboard_reset();
        pump_reset();
        clock_reset();
        tick_source_virtual(1);
        ck_min_left = 2880;
    }
};

// The outcome of running fn in a child process: its exit code and what it wrote to stderr.
struct ForkResult {
    int code = -1;
    std::string err;
};

inline ForkResult run_forked(const std::function<void()> &fn)
{
    ForkResult res;
    int p[2];
    if (pipe(p) != 0)
        return res;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 2);
        fn();
        fflush(nullptr);
        _exit(0);
    }
    close(p[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        res.err.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    res.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return res;
}
