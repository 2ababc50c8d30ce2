// lockout run as the real program: which callers a list refuses, how each drop-file kind
// gives the name, and that a caller who cannot be identified is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

const char kRefused[] = "You are not allowed to use this door.\r\n";

// A text file of the given lines, CR LF ended.
std::string lines(const std::vector<std::string> &l)
{
    std::string text;
    for (const std::string &s : l)
        text += s + "\r\n";
    return text;
}

// A DOOR.SYS whose line 10 is name.
std::string door_sys(const std::string &name)
{
    std::vector<std::string> l(52, "0");
    l[0] = "COM1:";
    l[9] = name;
    return lines(l);
}

// A PCBOARD.SYS image: the current layout (a ':' at 114, name at 84) or the older one (name
// at 14), name blank-padded to 25.
std::string pcboard_sys(const std::string &name, bool current)
{
    std::string img(130, ' ');
    std::string field = name + std::string(25 - name.size(), ' ');
    img.replace(current ? 84 : 14, 25, field);
    if (current) {
        img.replace(9, 2, " 0"); // error corrected off, then the rest of the record
        img.replace(112, 5, "23:00");
    }
    return img;
}

// The drop file path as the menu writes it into DORTORUN.BAT: upper-cased.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

struct Case {
    const char *what;
    const char *dropname;   // file name of the drop file ("" for none written)
    std::string drop;       // its content
    const char *listname;   // file name of the list on disk (nullptr: no list)
    std::string list;
    int status;
    bool refused_message;   // the caller is told on standard output
    bool sysop_message;     // something is said on standard error
};

const std::vector<Case> kCases = {
    {"listed caller, any case, blanks around", "DOOR.SYS", door_sys("John Smith"), "TEST.LST",
     lines({"Jane Doe", "  jOHN smith\t "}), 1, true, false},
    {"DOOR.SYS in a directory named PCBOARD: still line 10", "pcboard/DOOR.SYS",
     door_sys("John Smith"), "TEST.LST", lines({"john smith"}), 1, true, false},
    {"door.sys under dorinfo/: still line 10", "dorinfo/door.sys", door_sys("Mary Jones"),
     "TEST.LST", lines({"John Smith"}), 0, false, false},
    {"DOOR32.SYS: line 6, LF alone", "door32.sys",
     "2\n5\n38400\nHost 1.0\n3\nJohn Smith\nJS\n10\n60\n1\n1\n", "TEST.LST",
     lines({"JOHN SMITH"}), 1, true, false},
    {"DOOR32.SYS of another caller", "DOOR32.SYS",
     lines({"2", "5", "38400", "Host 1.0", "3", "Mary Jones", "John Smith", "10", "60", "1", "1"}),
     "TEST.LST", lines({"John Smith"}), 0, false, false},
    {"unlisted caller", "DOOR.SYS", door_sys("John Smith"), "TEST.LST", lines({"Jane Doe", "John"}), 0,
     false, false},
    {"a longer list line is not the name", "DOOR.SYS", door_sys("John"), "TEST.LST",
     lines({"John Smith"}), 0, false, false},
    {"list with LF lines and no final line end, found in another case", "door.sys",
     door_sys("John Smith"), "test.lst", "a\nJohn Smith", 1, true, false},
    {"no list: nobody is refused, even with no drop file", "", "", nullptr, "", 0, false, false},
    {"DORINFO1.DEF: lines 7 and 8", "DORINFO1.DEF",
     lines({"BBS", "JOE", "SYSOP", "COM1", "2400 BAUD,N,8,1", " 0", "JOHN", "SMITH", "TOWN", "1", "10", "60"}),
     "TEST.LST", lines({"john smith"}), 1, true, false},
    {"CALLINFO.BBS: line 1", "CALLINFO.BBS", lines({"JOHN SMITH", "5", "TOWN"}), "TEST.LST",
     lines({"John Smith"}), 1, true, false},
    {"PCBOARD.SYS, current layout: offset 84", "PCBOARD.SYS", pcboard_sys("JOHN   SMITH", true),
     "TEST.LST", lines({"john smith"}), 1, true, false},
    {"PCBOARD.SYS, older layout: offset 14", "PCBOARD.SYS", pcboard_sys("JOHN SMITH", false), "TEST.LST",
     lines({"john smith"}), 1, true, false},
    {"PCBOARD.SYS of another caller", "PCBOARD.SYS", pcboard_sys("MARY JONES", true), "TEST.LST",
     lines({"john smith"}), 0, false, false},
    {"drop file missing: refused, told to the sysop only", "", "", "TEST.LST", lines({"x"}), 1, false,
     true},
    {"DOOR.SYS too short to hold a name: refused", "DOOR.SYS", lines({"COM1:", "2400"}), "TEST.LST",
     lines({"x"}), 1, false, true},
    {"GENERIC.SYS holds no name: refused", "GENERIC.SYS", lines({"SYSOP", "COM1:", "30"}), "TEST.LST",
     lines({"x"}), 1, false, true},
};

// Names a case by what it shows.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class LockoutTable : public ::testing::TestWithParam<Case> {};

TEST_P(LockoutTable, Decides)
{
    const Case &c = GetParam();
    TempDir t("lockout");
    mkdir((t / "menus").c_str(), 0755);
    std::string drop = t / (*c.dropname ? c.dropname : "DOOR.SYS");
    if (strchr(c.dropname, '/'))
        mkdir(drop.substr(0, drop.rfind('/')).c_str(), 0755);
    if (*c.dropname)
        tu_write(drop, c.drop);
    if (c.listname)
        tu_write(t / "menus/" + c.listname, c.list);
    RunResult r = tu_run({tu_bin("lockout"), upper(drop), upper(t / "menus") + "/TEST"}, t.path);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.status) << c.what;
    EXPECT_EQ(r.out, c.refused_message ? kRefused : "") << c.what;
    EXPECT_EQ(!r.err.empty(), c.sysop_message) << c.what << "\nstderr: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Callers, LockoutTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return tu_case_name(p.index, p.param.what); });

TEST(Lockout, WrongArgumentCountRefuses)
{
    TempDir t("lockout");
    RunResult r = tu_run({tu_bin("lockout"), "DOOR.SYS"}, t.path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
}

} // namespace
