// runbat run as the real program on small batch files: what reaches standard output, the
// messages on standard error, and the exit status (the last ERRORLEVEL).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

// Writes an executable shell script.
void write_prog(const std::string &path, const std::string &body)
{
    tu_write(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Replaces every "{cwd}" in text with dir.
std::string with_cwd(std::string text, const std::string &dir)
{
    for (size_t at; (at = text.find("{cwd}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

// A scratch home with a bin/ directory on PATH and a few stand-in programs: code N exits with
// N, args prints each argument in brackets, who tells which copy of it ran.
struct Home {
    TempDir dir{"runbat"};
    Home()
    {
        mkdir((dir / "bin").c_str(), 0755);
        write_prog(dir / "bin/code", "exit \"$1\"\n");
        write_prog(dir / "bin/args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'\n");
        write_prog(dir / "bin/who", "echo path-who\n");
        write_prog(dir / "bin/pathonly", "echo pathonly\n");
    }
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const
    {
        extra["PATH"] = dir / "bin" + ":/usr/bin:/bin";
        return extra;
    }
    RunResult run(const std::string &bat, const std::vector<std::string> &args = {},
                  std::map<std::string, std::string> extra = {}) const
    {
        tu_write(dir / "T.BAT", bat);
        std::vector<std::string> argv = {tu_bin("runbat"), "T.BAT"};
        argv.insert(argv.end(), args.begin(), args.end());
        return tu_run(argv, dir.path, "", env(extra), 10);
    }
    // Starts runbat on the T.BAT already written, in the background with standard error
    // thrown away, for tests that signal it; log, when given, is HALVORIA_LOG.
    pid_t start(const char *log = nullptr) const
    {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            setenv("PATH", (dir / "bin" + ":/usr/bin:/bin").c_str(), 1);
            if (log)
                setenv("HALVORIA_LOG", (dir / log).c_str(), 1);
            execl(tu_bin("runbat").c_str(), "runbat", "T.BAT", static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }
};

struct Case {
    const char *what;
    std::map<std::string, std::string> files; // extra files in the home before the run
    std::string bat;
    std::vector<std::string> args;
    std::string out;        // expected standard output ({cwd} is the home directory)
    int status;             // expected exit status (run inside a call: the last ERRORLEVEL)
    const char *err;        // text standard error must hold, or nullptr for none at all
};

const std::vector<Case> kCases = {
    {"echo starts on and shows the prompt, @ hides one line, ECHO. is an empty line",
     {},
     "echo a\r\n@echo off\r\necho hi\r\necho.\r\necho.dot\r\necho\r\necho on\r\nrem z\r\n@echo y\r\necho   two\r\nECHO OFF\r\necho\r\n",
     {},
     "{cwd}>echo a\r\na\r\nhi\r\n\r\ndot\r\nECHO is off\r\n{cwd}>rem z\r\ny\r\n{cwd}>echo   two\r\n  two\r\n{cwd}>ECHO OFF\r\nECHO is off\r\n",
     0,
     nullptr},
    {"SET gives later lines and the programs run a variable, named in upper case; NAME= takes it away",
     {},
     "@echo off\nset greet=Hello there\necho %GREET%\nprintenv GREET\nset GREET=\necho [%greet%]\n"
     "set =x\nset nothing\n",
     {},
     "Hello there\r\nHello there\n[]\r\n",
     0,
     "Syntax error"},
    {"labels match in any case on their first eight characters",
     {},
     "@echo off\ngoto eNd\necho no\n:LONGLABZ\necho z\ngoto fin\n:END\necho yes\ngoto :LONGLABEL1\necho no2\n  :longlabe rest\necho eight\n:fin\n",
     {},
     "yes\r\neight\r\n",
     0,
     nullptr},
    {"a missing label ends the batch with DOS's message",
     {},
     "@echo off\necho before\ngoto nowhere\necho after\n:nowher\n",
     {},
     "before\r\n",
     0,
     "Label not found"},
    {"CALL passes arguments and comes back; a missing label ends only the called file",
     {{"SUB.BAT", "@echo sub %0 %1 %2\r\n@goto gone\r\n"}},
     "@echo off\ncall sub.bat x y\necho back\nCALL Sub q\necho end\n",
     {},
     "sub sub.bat x y\r\nback\r\nsub Sub q \r\nend\r\n",
     0,
     "Label not found"},
    {"a batch file run without CALL replaces the current one, also inside a CALL",
     {{"NEXT.BAT", "@echo in next %1\n"}, {"MID.BAT", "@next z\n@echo not reached\n"}},
     "@echo off\ncall mid\necho main again\nnext a\necho not reached\n",
     {},
     "in next z\r\nmain again\r\nin next a\r\n",
     0,
     nullptr},
    {"IF ERRORLEVEL n is true for n or more; NOT inverts it",
     {},
     "@echo off\ncode 3\nif errorlevel 3 echo ge3\nif errorlevel 4 echo ge4\nif not errorlevel 4 echo lt4\n"
     "IF ERRORLEVEL 0 echo ge0\nif not errorlevel 3 echo lt3\ncode 0\nif errorlevel 1 echo ge1\n",
     {},
     "ge3\r\nlt4\r\nge0\r\n",
     0,
     nullptr},
    {"the exit status is the last ERRORLEVEL; internal commands keep it",
     {},
     "@echo off\ncode 7\necho x\nrem y\n",
     {},
     "x\r\n",
     7,
     nullptr},
    {"a program that cannot be found sets ERRORLEVEL 127, so a loop's IF ERRORLEVEL 1 ends it",
     {},
     "@echo off\ncode 0\nnosuchprog a b\nif errorlevel 127 echo set\nif errorlevel 128 echo over\n",
     {},
     "set\r\n",
     127,
     "Bad command or file name"},
    {"a program killed by a signal gives 128 + the signal",
     {{"killme", "#!/bin/sh\nkill -TERM $$\n"}},
     "@echo off\nkillme\nif errorlevel 143 echo killed\n",
     {},
     "killed\r\n",
     143,
     nullptr},
    {"IF EXIST and DEL, any case, with wildcards; DEL of nothing says so",
     {{"a.tmp", "x"}, {"x.log", ""}, {"Y.LOG", ""}, {"keep.txt", ""}},
     "@echo off\nif exist A.TMP echo yes\nDEL a.tmp\nif not exist a.tmp echo gone\nif exist *.LOG echo logs\n"
     "del *.log\nif not exist *.log echo nologs\nif exist keep.txt echo kept\ndel a.tmp\n",
     {},
     "yes\r\ngone\r\nlogs\r\nnologs\r\nkept\r\n",
     0,
     "File not found"},
    {"IF compares strings exactly; an empty side is a syntax error",
     {},
     "@echo off\nif \"%1\"==\"a\" echo A\nif not %1==b echo notb\nif %1==A echo wrongcase\nif \"%2\"==\"\" echo nosecond\nif %2==x echo never\n",
     {"a"},
     "A\r\nnotb\r\nnosecond\r\n",
     0,
     "Syntax error"},
    {"%0 to %9, %% and environment variables",
     {},
     "@echo off\necho %0 %1 %2 %3 %9.\necho 100%% %HV_TEST_VAR% [%HV_UNSET_VAR%]\n",
     {"one", "two", "three"},
     "T.BAT one two three .\r\n100% value []\r\n",
     0,
     nullptr},
    {"programs: current directory first, then PATH, any case; .bat and .exe forms",
     {{"who", "#!/bin/sh\necho cwd-who\n"}, {"Tool", "#!/bin/sh\necho tool \"$@\"\n"}, {"DOOR.BAT", "@echo door batch %1\n"}},
     "@echo off\nwho\nWHO\nPATHONLY\ntool.exe 1\ncall door 5\ndoor.bat 6\n",
     {},
     "cwd-who\ncwd-who\npathonly\ntool 1\ndoor batch 5\r\ndoor batch 6\r\n",
     0,
     nullptr},
    {"CR LF and LF lines, a last line without its line end, an overlong line skipped",
     {},
     "@echo off\r\necho a\r\necho b\n" + std::string(2000, 'x') + "\necho c",
     {},
     "a\r\nb\r\nc\r\n",
     0,
     "Line too long"},
    {"a lone CR ends a line as LF and CR LF do, for commands, labels and an overlong line",
     {},
     "@echo off\recho one\r\necho two\ngoto eNd\recho no\r:END\r" + std::string(2000, 'x') +
         "\recho three\r\recho four",
     {},
     "one\r\ntwo\r\nthree\r\nfour\r\n",
     0,
     "Line too long"},
    {"a Ctrl-Z ends the file",
     {},
     "@echo off\necho d\n\x1a" "echo e\n",
     {},
     "d\r\n",
     0,
     nullptr},
    {"COPY a b, COPY into a directory, COPY of a missing file",
     {{"src.txt", "data\r\n"}},
     "@echo off\ncopy SRC.TXT dst.txt\nif exist dst.txt echo copied\ncopy src.txt sub\nif exist sub/src.txt echo indir\ncopy none.txt x.txt\nif not exist x.txt echo nox\n",
     {},
     "copied\r\nindir\r\nnox\r\n",
     0,
     "File not found - none.txt"},
};

// Names a case by what it shows.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class RunbatTable : public ::testing::TestWithParam<Case> {};

TEST_P(RunbatTable, Runs)
{
    const Case &c = GetParam();
    Home h;
    mkdir((h.dir / "sub").c_str(), 0755);
    for (auto &f : c.files) {
        if (f.second.rfind("#!/bin/sh", 0) == 0)
            write_prog(h.dir / f.first, f.second.substr(10));
        else
            tu_write(h.dir / f.first, f.second);
    }
    // As a runbat inside a call runs: no lock, no call's log lines, the last ERRORLEVEL out.
    RunResult r = h.run(c.bat, c.args, {{"HV_TEST_VAR", "value"}, {"HALVORIA_CALL_LOCKED", "1"}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, with_cwd(c.out, h.dir.path)) << c.what;
    EXPECT_EQ(r.exit_code, c.status) << c.what;
    if (c.err)
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\nstderr: " << r.err;
    else
        EXPECT_EQ(r.err, "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(Scripts, RunbatTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return tu_case_name(p.index, p.param.what); });

TEST(Runbat, CopyAndDeleteChangeFiles)
{
    Home h;
    tu_write(h.dir / "src.txt", "line\r\n\x1a");
    tu_write(h.dir / "old.tmp", "x");
    RunResult r = h.run("@echo off\ncopy src.txt dst.txt\ndel OLD.TMP\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(tu_read(h.dir / "dst.txt"), "line\r\n\x1a"); // byte for byte
    EXPECT_FALSE(tu_exists(h.dir / "old.tmp"));
    EXPECT_NE(r.err.find("1 file(s) copied"), std::string::npos);
}

TEST(Runbat, CdWithDrivesAndHostPaths)
{
    Home h;
    std::string drv = h.dir / "drv";
    mkdir(drv.c_str(), 0755);
    mkdir((drv + "/sub").c_str(), 0755);
    write_prog(drv + "/sub/here", "pwd\n");
    RunResult r = h.run("@echo off\ncd C:\\SUB\ncd\nhere\ncd ..\ncd\nC:\ncd\ncd " + h.dir.path +
                            "\ncd\ncd nosuchdir\necho on\necho x\n",
                        {}, {{"HALVORIA_DRIVE_C", drv}});
    EXPECT_EQ(r.out, "C:\\sub\r\n" + drv + "/sub\nC:\\\r\nC:\\\r\n" + h.dir.path + "\r\n" + h.dir.path +
                         ">echo x\r\nx\r\n");
    EXPECT_NE(r.err.find("Invalid directory"), std::string::npos);
}

TEST(Runbat, ShellMetacharactersReachTheProgramLiterally)
{
    Home h;
    // From the batch text and from the batch file's own arguments alike.
    RunResult r = h.run("@echo off\nargs ; rm -rf x $(touch made1) `touch made2` |&>\nargs %1 %2\n",
                        {";touch${IFS}made3", "$(touch made4)"});
    EXPECT_EQ(r.out, "[;][rm][-rf][x][$(touch][made1)][`touch][made2`][|&>]\n"
                     "[;touch${IFS}made3][$(touch][made4)]\n");
    for (const char *f : {"made1", "made2", "made3", "made4", "made4)"})
        EXPECT_FALSE(tu_exists(h.dir / f)) << f;
}

TEST(Runbat, CtrlCWhileAProgramRunsIsTheProgramsOwn)
{
    Home h;
    // Ctrl-C reaches the whole foreground group: runbat stays, the program may die of it.
    write_prog(h.dir / "bin/hitparent", "kill -INT $PPID\nexit 3\n");
    write_prog(h.dir / "bin/hitself", "kill -INT $$\nexit 0\n");
    RunResult r = h.run("@echo off\nhitparent\nif errorlevel 3 echo survived\nhitself\nif errorlevel 130 echo child-died\n",
                        {}, {{"HALVORIA_CALL_LOCKED", "1"}});
    EXPECT_EQ(r.out, "survived\r\nchild-died\r\n");
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.err, "");
}

TEST(Runbat, CtrlCBetweenProgramsEndsTheBatch)
{
    Home h;
    write_prog(h.dir / "bin/ready", "touch ready\n");
    tu_write(h.dir / "T.BAT", "@echo off\nready\n:spin\ngoto spin\n");
    pid_t pid = h.start();
    ASSERT_GT(pid, 0);
    int status = -1;
    bool sent = false;
    for (int i = 0; i < 500; i++) { // five seconds at most
        // "ready" may still be running when its file appears, and a Ctrl-C then belongs to
        // it; so it is sent again until it lands between programs.
        if (tu_exists(h.dir / "ready") && i % 5 == 0) {
            kill(pid, SIGINT);
            sent = true;
        }
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        usleep(10000);
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "runbat kept spinning after Ctrl-C";
    }
    ASSERT_TRUE(sent);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
}

// A loop that runs no program, with the caller on a socket (which sends no SIGHUP): when the
// caller hangs up runbat notices between lines and ends, instead of spinning for ever. A
// caller who typed ahead and then hung up counts too, and so does a CALLed file's loop.
TEST(Runbat, CallerHangingUpOnASocketEndsALoopThatRunsNoProgram)
{
    struct HangCase {
        const char *what;
        const char *typed; // bytes the caller sent and nobody read
        const char *bat;
    } cases[] = {
        {"plain loop", "", "@echo off\n:A\ngoto A\n"},
        {"typed ahead, then gone", "1\r\n", "@echo off\n:A\ngoto A\n"},
        {"inside a CALL", "", "@echo off\ncall inner\necho after\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        tu_write(h.dir / "INNER.BAT", "@echo off\r:B\rgoto B\r");
        tu_write(h.dir / "T.BAT", c.bat);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(h.dir.path.c_str()) != 0)
                _exit(126);
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            close(sv[0]);
            close(sv[1]);
            execl(tu_bin("runbat").c_str(), "runbat", "T.BAT", static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        close(sv[1]);
        tu_write_all(sv[0], c.typed);
        // While the caller is there the loop goes on.
        usleep(100000);
        ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "runbat ended with the caller still there";
        close(sv[0]);
        int status = -1;
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; i++) { // ten seconds at most
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                usleep(10000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "runbat kept spinning after the caller hung up";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 4);
    }
}

TEST(Runbat, BatchFileRewrittenBetweenRunsIsReadFresh)
{
    // KESTA.BAT calls DORTORUN.BAT once per pass, and the menu rewrites it in between.
    Home h;
    write_prog(h.dir / "bin/rewrite", "printf '@echo second\\r\\n' > DORTORUN.BAT\n");
    tu_write(h.dir / "DORTORUN.BAT", "@echo first\r\n@rewrite\r\n");
    RunResult r = h.run("@echo off\ncall dortorun.bat\ncall DORTORUN.BAT\n");
    EXPECT_EQ(r.out, "first\r\nsecond\r\n");
}

TEST(Runbat, MissingFileAndUsage)
{
    Home h;
    RunResult r = tu_run({tu_bin("runbat"), "NOPE.BAT"}, h.dir.path);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("NOPE.BAT"), std::string::npos);
    r = tu_run({tu_bin("runbat")}, h.dir.path);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
    // The name without .bat finds the file, as DOS did.
    tu_write(h.dir / "GO.BAT", "@echo went %1\n");
    r = tu_run({tu_bin("runbat"), "go", "now"}, h.dir.path);
    EXPECT_EQ(r.out, "went now\r\n");
}

// What a host reads from runbat's exit status, and the sysop log line for each way out.
TEST(Runbat, ExitStatusTellsTheHostHowTheCallEnded)
{
    struct StatusCase {
        const char *what;
        const char *bat;
        int status;
        const char *logged;
    } cases[] = {
        {"ran to its end, whatever the last ERRORLEVEL", "@echo off\ncode 7\n", 0,
         "call ends: T.BAT ran to its end (status 0)"},
        {"a command found nowhere", "@echo off\nnosuchprog\n", 0,
         "error: T.BAT: nosuchprog: not found in the current directory or on PATH"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        RunResult r = h.run(c.bat, {}, {{"HALVORIA_LOG", h.dir / "sysop.log"}});
        EXPECT_EQ(r.exit_code, c.status);
        std::string log = tu_read(h.dir / "sysop.log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("runbat["), std::string::npos) << log;
    }
}

// SIGTERM from the host (systemd stopping the unit) stops the batch file at the next line,
// logged, with 128 + 15.
TEST(Runbat, SigtermEndsTheBatchWithItsStatus)
{
    Home h;
    write_prog(h.dir / "bin/ready", "touch ready\nsleep 0.3\n");
    tu_write(h.dir / "T.BAT", "@echo off\nready\n:spin\ngoto spin\n");
    pid_t pid = h.start("sysop.log");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && !tu_exists(h.dir / "ready"); i++)
        usleep(10000);
    kill(pid, SIGTERM); // while "ready" runs: the batch goes on to the next line and stops
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; i++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            usleep(10000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "runbat did not stop on SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_NE(tu_read(h.dir / "sysop.log").find("call ends: stopped by SIGTERM"), std::string::npos)
        << tu_read(h.dir / "sysop.log");
}

// A loop whose menu is nowhere to be found ends at once with the reason logged, instead of
// running the DORTORUN.BAT of an earlier call again and again.
TEST(Runbat, MissingMenuEndsTheLoopAtOnce)
{
    Home h;
    tu_write(h.dir / "DORTORUN.BAT", "@echo stale door ran\r\n");
    int64_t t0 = tu_now_ms();
    RunResult r = h.run("@echo off\r\n:TOP\r\nnosuchmenu door.sys\r\nIF ERRORLEVEL 1 GOTO EXIT\r\n"
                        "call dortorun.bat\r\nGOTO TOP\r\n:EXIT\r\n",
                        {}, {{"HALVORIA_LOG", h.dir / "sysop.log"}});
    EXPECT_LT(tu_now_ms() - t0, 2000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    std::string log = tu_read(h.dir / "sysop.log");
    EXPECT_NE(log.find("nosuchmenu: not found"), std::string::npos) << log;
    EXPECT_NE(log.find("ERRORLEVEL 127"), std::string::npos) << log;
}

// The installation's own programs are found beside runbat before the current directory and
// PATH, so a host's short PATH does not lose them; any other name is looked up as DOS did.
TEST(Runbat, InstallationProgramsAreFoundBesideRunbat)
{
    Home h;
    std::string lib = h.dir / "lib";
    mkdir(lib.c_str(), 0755);
    ASSERT_EQ(system(("cp " + tu_bin("runbat") + " " + lib + "/runbat").c_str()), 0);
    write_prog(lib + "/velmoran", "echo lib-velmoran \"$@\"\n");
    write_prog(lib + "/who", "echo lib-who\n");
    write_prog(h.dir / "velmoran", "echo cwd-velmoran\n");
    write_prog(h.dir / "bin/dropfix", "echo path-dropfix\n");
    tu_write(h.dir / "T.BAT", "@echo off\nvelmoran door.sys\nVELMORAN.EXE\nwho\ndropfix\n");
    RunResult r = tu_run({lib + "/runbat", "T.BAT"}, h.dir.path, "",
                         {{"PATH", h.dir / "bin" + ":/usr/bin:/bin"}}, 10);
    EXPECT_EQ(r.out, "lib-velmoran door.sys\nlib-velmoran\npath-who\npath-dropfix\n");
}

// The installation's dropfix is a link to runbat, which runs it itself; a sysop who put a program
// of their own in its place gets that program.
TEST(Runbat, DropfixIsRunbatsLinkAndASysopsOwnDropfixStillRuns)
{
    Home h;
    std::string lib = h.dir / "lib";
    mkdir(lib.c_str(), 0755);
    ASSERT_EQ(system(("cp " + tu_bin("runbat") + " " + lib + "/runbat").c_str()), 0);
    ASSERT_EQ(symlink("runbat", (lib + "/dropfix").c_str()), 0);
    tu_write(h.dir / "T.BAT", "@echo off\ndropfix --version\nIF ERRORLEVEL 3 ECHO three\n");
    RunResult r = tu_run({lib + "/runbat", "T.BAT"}, h.dir.path, "", h.env(), 10);
    EXPECT_EQ(r.out, "dropfix (Halvoria) " HALVORIA_VERSION "\n") << r.err;
    ASSERT_EQ(unlink((lib + "/dropfix").c_str()), 0);
    write_prog(lib + "/dropfix", "echo sysop-dropfix \"$@\"\nexit 3\n");
    r = tu_run({lib + "/runbat", "T.BAT"}, h.dir.path, "", h.env(), 10);
    EXPECT_EQ(r.out, "sysop-dropfix --version\nthree\r\n") << r.err;
}

} // namespace
