// A descriptor a program hands runbat is held until the batch file that ran the program ends:
// the slot a door's guard takes in DORTORUN.BAT is held for the door's run, and freed when
// DORTORUN.BAT returns to the loop or runbat is killed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>

#include "support/testutil.h"

namespace
{

TEST(RunbatHold, AGuardsSlotIsHeldForTheCalledBatchFileAndFreedAfterIt)
{
    TempDir d("hold");
    tu_write(d / "door.bat", "@echo off\r\n"
                             "doorslot 1 SLOT\r\nIF ERRORLEVEL 1 echo first refused\r\n"
                             "doorslot 1 SLOT\r\nIF ERRORLEVEL 1 echo second refused\r\n");
    tu_write(d / "loop.bat", "@echo off\r\ncall door.bat\r\necho back\r\n"
                             "doorslot 1 SLOT\r\nIF ERRORLEVEL 1 echo third refused\r\n"
                             "doorslot 1 SLOT\r\nIF ERRORLEVEL 1 echo fourth refused\r\n");
    std::map<std::string, std::string> env = {
        {"PATH", std::string(HALVORIA_BUILD_DIR) + ":" + getenv("PATH")}};
    RunResult r = tu_run({tu_bin("runbat"), "loop.bat"}, d.path, "", env);
    EXPECT_EQ(r.exit_code, 0) << r.err; // ran to its end (the last guard refused: see below)
    EXPECT_EQ(r.out.find("first refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("back"), std::string::npos);
    EXPECT_EQ(r.out.find("third refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fourth refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("That door is in use by another caller"), std::string::npos);
}

TEST(RunbatHold, AKilledRunbatFreesTheSlot)
{
    TempDir d("holdkill");
    tu_write(d / "door.bat", "@echo off\r\ndoorslot 1 SLOT\r\nsleep 30\r\n");
    std::map<std::string, std::string> env = {
        {"PATH", std::string(HALVORIA_BUILD_DIR) + ":" + getenv("PATH")}};
    pid_t pid = fork();
    if (pid == 0) {
        setenv("PATH", env["PATH"].c_str(), 1);
        if (chdir(d.path.c_str()) != 0)
            _exit(126);
        setpgid(0, 0);
        execl(tu_bin("runbat").c_str(), "runbat", "door.bat", (char *)nullptr);
        _exit(127);
    }
    // Held while the door runs ...
    int held = 0;
    for (int i = 0; i < 200 && !held; i++) {
        usleep(20000);
        held = tu_run({tu_bin("doorslot"), "1", "SLOT"}, d.path, "", env).exit_code == 1;
    }
    EXPECT_TRUE(held);
    // ... and free once runbat is gone, though the door it ran is still running.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    RunResult r = tu_run({tu_bin("doorslot"), "1", "SLOT"}, d.path, "", env);
    kill(-pid, SIGKILL);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

} // namespace
