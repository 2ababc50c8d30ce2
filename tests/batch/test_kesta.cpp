// The top batch loop KESTA.BAT, exactly as setup writes it, run by runbat with stand-ins for
// dropfix and velmoran that record how they were called, and the real lockout guarding the
// doors that DORTORUN.BAT runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/kesta.h"
#include "support/testutil.h"

namespace {

// Writes an executable shell script.
void write_prog(const std::string &path, const std::string &body)
{
    tu_write(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// runbat copied into bin: it takes the installation's programs from beside itself, so the
// stand-ins there are the velmoran and dropfix it runs.
std::string runbat_beside(const std::string &bin)
{
    std::string copy = bin + "/runbat";
    EXPECT_EQ(system(("cp " + tu_bin("runbat") + " " + copy).c_str()), 0);
    return copy;
}

// A DOOR.SYS whose line 10 is the caller's name.
std::string door_sys(const std::string &name)
{
    std::string text;
    for (int i = 1; i <= 52; i++)
        text += (i == 10 ? name : i == 1 ? std::string("COM0:") : std::string("0")) + "\r\n";
    return text;
}

// Stand-in velmoran: pass 1 picks door A, pass 2 door B (both behind lockout), pass 3 leaves.
// DORTORUN.BAT is written as the menu writes it, with the upper-cased drop-file path.
const char kVelmoran[] =
    "n=$(cat \"$STATE\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$STATE\"\n"
    "echo \"velmoran $#:$* in $(pwd)\" >> \"$LOG\"\n"
    "up=$(pwd | tr a-z A-Z)\n"
    "case $n in\n"
    "1) door=DOORA;; 2) door=DOORB;;\n"
    "*) printf '@echo off\\r\\necho Returning To BBS' > DORTORUN.BAT; exit 1;;\n"
    "esac\n"
    "printf '@ECHO OFF\\r\\nlockout %s/DOOR.SYS %s/menus/%s\\r\\nIf ERRORLEVEL 1 GOTO SKIPIT\\r\\n' "
    "\"$up\" \"$(pwd)\" $door > DORTORUN.BAT\n"
    "cat menus/$door.BAT >> DORTORUN.BAT\n"
    "printf ':SKIPIT' >> DORTORUN.BAT\n"
    "exit 0\n";

const char kDropfix[] =
    "s=no-sectime; [ -e SECTIME.TMP ] && s=sectime\n"
    "echo \"dropfix $#:$* in $(pwd) $s\" >> \"$LOG\"\n"
    "touch SECTIME.TMP\n";

const char kDoor[] = "echo \"door $(basename $0) $* in $(pwd)\" >> \"$LOG\"\nexit 5\n";

TEST(Kesta, LoopRunsDoorsUntilTheMenuExitsWithOne)
{
    TempDir t("kesta");
    std::string bbs = t / "bbs", hv = t / "hv", bin = t / "bin";
    for (const std::string &d : {bbs, hv, bin, hv + "/menus", hv + "/doors"})
        mkdir(d.c_str(), 0755);
    write_prog(bin + "/velmoran", kVelmoran);
    write_prog(bin + "/dropfix", kDropfix);
    write_prog(bin + "/doora", kDoor);
    write_prog(bin + "/doorb", kDoor);
    symlink(tu_bin("lockout").c_str(), (bin + "/lockout").c_str());
    tu_write(bbs + "/DOOR.SYS", door_sys("Jane Caller"));
    tu_write(hv + "/SECTIME.TMP", "left from an earlier call\r\n");
    // Door A changes directory before it runs; door B's list names the caller.
    tu_write(hv + "/menus/DOORA.BAT", "cd doors\r\ndoora x\r\n");
    tu_write(hv + "/menus/DOORB.BAT", "doorb y\r\n");
    tu_write(hv + "/menus/DOORA.LST", "Someone Else\r\n");
    tu_write(hv + "/menus/doorb.lst", "Someone Else\r\n  JANE caller \r\n");
    tu_write(hv + "/KESTA.BAT", tu_kesta_bat(bbs + "/", hv + "/"));

    std::string log = t / "log";
    RunResult r = tu_run({runbat_beside(bin), hv + "/KESTA.BAT", "sub.men", "subd"}, hv, "",
                         {{"PATH", bin + ":/usr/bin:/bin"}, {"LOG", log}, {"STATE", t / "state"}}, 20);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0); // the loop ran to its end: the caller left
    EXPECT_EQ(r.out, "You are not allowed to use this door.\r\n");
    EXPECT_EQ(tu_read(hv + "/door.sys"), door_sys("Jane Caller"));

    std::string v = "velmoran 1:" + hv + "/door.sys in " + hv + "\n";
    std::string first = "dropfix 2:sub.men subd in " + hv + " ";
    std::string after = "dropfix 0: in " + hv + " sectime\n";
    EXPECT_EQ(tu_read(log), first + "no-sectime\n" + v + after +            // pass 1: door A
                                "door doora x in " + hv + "/doors\n" +   //
                                first + "sectime\n" + v + after +         // pass 2: B refused
                                first + "sectime\n" + v);                 // pass 3: leaves
    EXPECT_NE(r.err.find("1 file(s) copied"), std::string::npos);
}

TEST(Kesta, WithoutArgumentsDropfixGetsNone)
{
    TempDir t("kesta");
    std::string bbs = t / "bbs", hv = t / "hv", bin = t / "bin";
    for (const std::string &d : {bbs, hv, bin})
        mkdir(d.c_str(), 0755);
    write_prog(bin + "/velmoran", "echo velmoran >> \"$LOG\"; exit 2\n");
    write_prog(bin + "/dropfix", kDropfix);
    tu_write(bbs + "/door.sys", door_sys("Jane Caller"));
    tu_write(hv + "/KESTA.BAT", tu_kesta_bat(bbs + "/", hv + "/"));
    std::string log = t / "log";
    RunResult r = tu_run({runbat_beside(bin), hv + "/kesta.bat"}, hv, "",
                         {{"PATH", bin + ":/usr/bin:/bin"}, {"LOG", log}}, 20);
    // An exit code above 1 leaves the loop too: IF ERRORLEVEL 1 means 1 or more.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(tu_read(log), "dropfix 0: in " + hv + " no-sectime\nvelmoran\n");
}

} // namespace
