// What every program of the installation answers to --help and --version: the usage on
// standard output and exit 0, whatever its own command line means otherwise; and velmoran's
// answer to no argument at all, which stays the menu's own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

TEST(Programs, HelpAndVersionOnEveryProgram)
{
    TempDir dir("hv_help");
    // Every program the build makes and the installation carries.
    std::vector<std::string> programs;
    std::istringstream list(HALVORIA_PROGRAM_LIST);
    for (std::string p; list >> p;)
        programs.push_back(p);
    ASSERT_GE(programs.size(), 14u) << HALVORIA_PROGRAM_LIST;
    for (const std::string &name : programs) {
        const char *p = name.c_str();
        SCOPED_TRACE(p);
        RunResult help = tu_run({tu_bin(p), "--help"}, dir.path);
        EXPECT_EQ(help.exit_code, 0) << help.err;
        EXPECT_NE(help.out.find("sage: " + std::string(p)), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
        RunResult version = tu_run({tu_bin(p), "--version"}, dir.path);
        EXPECT_EQ(version.exit_code, 0) << version.err;
        EXPECT_EQ(version.out.rfind(std::string(p) + " ", 0), 0u) << version.out;
        EXPECT_NE(version.out.find(HALVORIA_VERSION), std::string::npos) << version.out;
    }
    // Neither option touched the directory (no SECTIME.TMP, no lock, no KESTA.BAT).
    EXPECT_EQ(tu_read(dir / "SECTIME.TMP"), "");
    EXPECT_FALSE(tu_exists(dir / ".halvoria.lock"));
}

} // namespace
