// Installing this build as a sysop would: cmake --install into a fresh prefix puts down the
// programs, the example home, the README, the manual pages, the web callers' page and its
// unit, and nothing else; the installed programs play a whole call in a copy of the installed
// home; every installed manual page reads without a warning; and the Debian package cpack
// builds holds the same tree under /usr and depends on the packages of every library the
// programs load.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ptyterm.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Every file under dir, as paths relative to it, with prefix before each.
std::set<std::string> files_under(const std::string &dir, const std::string &prefix = "")
{
    std::set<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory())
            out.insert(prefix + fs::relative(e.path(), dir).string());
    return out;
}

// The manual pages the build makes: one per man/*.scd, named without the .scd.
std::vector<std::string> pages()
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(tu_src("man")))
        if (e.path().extension() == ".scd")
            out.push_back(e.path().stem().string());
    return out;
}

// What an install must hold, relative to its prefix.
std::set<std::string> expected_tree()
{
    std::set<std::string> want;
    for (const std::string &p : words(HALVORIA_PROGRAM_LIST))
        want.insert("bin/" + p);
    want.insert("share/doc/halvoria/README.md");
    want.insert("lib/systemd/system/halvoria-web.service");
    for (const std::string &f : words(HALVORIA_WEB_LIST))
        want.insert("share/halvoria/web/" + f);
    if (HALVORIA_MAN_BUILT)
        for (const std::string &p : pages())
            want.insert("share/man/man" + p.substr(p.rfind('.') + 1) + "/" + p);
    for (const std::string &f : files_under(tu_src("examples/home"), "share/halvoria/examples/home/"))
        want.insert(f);
    // The socket units of a stand-alone board, installed but not enabled.
    for (const auto &e : fs::directory_iterator(tu_src("units")))
        want.insert("lib/systemd/system/" + e.path().filename().string());
    return want;
}

bool have(const char *program)
{
    return tu_run({"/bin/sh", "-c", std::string("command -v ") + program}, "/").exit_code == 0;
}

struct Installed : ::testing::Test {
    static TempDir *prefix;
    static void SetUpTestSuite()
    {
        prefix = new TempDir("hv_install");
        RunResult r = tu_run({HALVORIA_CMAKE_COMMAND, "--install", HALVORIA_BUILD_DIR, "--prefix",
                              prefix->path},
                             "/", "", {}, 60);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    static void TearDownTestSuite()
    {
        delete prefix;
        prefix = nullptr;
    }
};
TempDir *Installed::prefix = nullptr;

TEST_F(Installed, TreeHoldsWhatItShouldAndNothingElse)
{
    std::set<std::string> got = files_under(prefix->path);
    std::set<std::string> want = expected_tree();
    for (const std::string &f : want)
        EXPECT_TRUE(got.count(f)) << "missing: " << f;
    for (const std::string &f : got)
        EXPECT_TRUE(want.count(f)) << "not ours to install: " << f;
    for (const std::string &p : words(HALVORIA_PROGRAM_LIST)) {
        fs::perms perm = fs::status(prefix->path + "/bin/" + p).permissions();
        EXPECT_NE(perm & fs::perms::others_exec, fs::perms::none) << p;
    }
    // The example home byte for byte, the doors' scripts still runnable.
    for (const std::string &f : files_under(tu_src("examples/home")))
        EXPECT_EQ(tu_read(prefix->path + "/share/halvoria/examples/home/" + f),
                  tu_read(tu_src(("examples/home/" + f).c_str())))
            << f;
}

TEST_F(Installed, ManualPagesReadWithoutWarnings)
{
    if (!HALVORIA_MAN_BUILT)
        GTEST_SKIP() << "scdoc was not found: the build made no manual pages";
    if (!have("man"))
        GTEST_SKIP() << "man is not installed";
    for (const std::string &p : pages()) {
        SCOPED_TRACE(p);
        std::string file = prefix->path + "/share/man/man1/" + p;
        RunResult r = tu_run({"man", "--warnings", "-l", file}, "/", "", {{"MANWIDTH", "80"}});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        std::string program = p.substr(0, p.rfind('.'));
        EXPECT_NE(r.out.find("NAME\n       " + program + " - "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos);
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
    }
}

// A whole call with nothing but the installed files: the installed runbat runs the installed
// home's KESTA.BAT with only the installed programs on PATH, through a door and out.
TEST_F(Installed, ProgramsRunTheInstalledHome)
{
    TempDir home("hv_installed_home");
    fs::copy(prefix->path + "/share/halvoria/examples/home", home.path, fs::copy_options::recursive);
    std::string bin = prefix->path + "/bin";
    PtyTerm t;
    ASSERT_TRUE(t.start({bin + "/runbat", "KESTA.BAT"}, home.path,
                        {{"PATH", bin + ":" + home.path + ":/usr/bin:/bin"}}));
    // The opening screen, the opening bulletin, the menu.
    ASSERT_TRUE(t.wait_raw("Press (Enter) to continue", 0)) << t.screen();
    size_t from = t.raw.size();
    t.send("\r");
    ASSERT_TRUE(t.wait_raw("Press (Enter) to continue", from)) << t.screen();
    from = t.raw.size();
    t.send("\r");
    ASSERT_TRUE(t.wait_raw("to Relist ->", from)) << t.screen();
    from = t.raw.size();
    t.send("6\r");
    ASSERT_TRUE(t.wait_raw("Hello from a Halvoria door!", from)) << t.screen();
    from = t.raw.size();
    t.send("\r");
    ASSERT_TRUE(t.wait_raw("to Relist ->", from)) << t.screen();
    t.send("x\r");
    ASSERT_TRUE(t.wait_exit(10000)) << t.screen();
    EXPECT_EQ(t.exit_code, 0) << "the caller left";
    EXPECT_EQ(tu_read(home / "DORTORUN.BAT"), "@echo off\r\necho Returning To BBS");
    // The door was counted, and the installed doorstats reads the count.
    RunResult r = tu_run({bin + "/doorstats", "--csv"}, home.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"SAY HELLO\","), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 5), ",1,1\n") << r.out;
}

// The packages that hold the libraries a program loads, as ldd resolves them.
std::set<std::string> library_packages(const std::string &program)
{
    std::set<std::string> out;
    RunResult l = tu_run({"ldd", program}, "/");
    std::istringstream in(l.out);
    for (std::string line; std::getline(in, line);) {
        size_t arrow = line.find("=> /");
        if (arrow == std::string::npos)
            continue;
        std::string lib = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
        RunResult s = tu_run({"dpkg", "-S", lib}, "/");
        if (s.exit_code != 0)
            s = tu_run({"dpkg", "-S", fs::canonical(lib).string()}, "/");
        if (s.exit_code != 0)
            continue; // not from a package: nothing to depend on
        std::string pkg = s.out.substr(0, s.out.find(':'));
        out.insert(pkg);
    }
    return out;
}

TEST(Package, DebianPackageHoldsTheTreeAndItsDependencies)
{
    if (!HALVORIA_MAN_BUILT)
        GTEST_SKIP() << "scdoc was not found: a package build is refused without the pages";
    if (!have("dpkg-deb") || !have("dpkg-shlibdeps") || !have("file"))
        GTEST_SKIP() << "dpkg-dev and file are needed to build the package";
    TempDir out("hv_package");
    RunResult r = tu_run({HALVORIA_CPACK_COMMAND, "-G", "DEB", "-B", out.path, "--config",
                          std::string(HALVORIA_BUILD_DIR) + "/CPackConfig.cmake"},
                         out.path, "", {}, 120);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string deb;
    for (const auto &e : fs::directory_iterator(out.path))
        if (e.path().extension() == ".deb")
            deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << r.out;

    // Its files: the install tree under /usr.
    RunResult c = tu_run({"dpkg-deb", "-c", deb}, "/");
    ASSERT_EQ(c.exit_code, 0) << c.err;
    std::set<std::string> got;
    std::istringstream in(c.out);
    for (std::string line; std::getline(in, line);) {
        std::string path = line.substr(line.rfind(' ') + 1);
        if (!path.empty() && path.back() != '/')
            got.insert(path);
    }
    std::set<std::string> want;
    for (const std::string &f : expected_tree())
        want.insert("./usr/" + f);
    EXPECT_EQ(got, want);

    // Its programs, stripped, still read the example home it carries.
    std::string x = out / "x";
    ASSERT_EQ(tu_run({"dpkg-deb", "-x", deb, x}, "/").exit_code, 0);
    RunResult di = tu_run({x + "/usr/bin/dropinfo", x + "/usr/share/halvoria/examples/home/door.sys"}, "/");
    EXPECT_EQ(di.exit_code, 0) << di.err;
    EXPECT_NE(di.out.find("ck_GAP=1\n"), std::string::npos) << di.out;

    // Its control fields, and a dependency for the package of every library a program loads
    // (none at all for programs linked statically).
    std::map<std::string, std::string> needed; // package -> a program that needs it
    for (const std::string &p : words(HALVORIA_PROGRAM_LIST))
        for (const std::string &pkg : library_packages(std::string(HALVORIA_BUILD_DIR) + "/" + p))
            needed[pkg] = p;
    RunResult f = tu_run({"dpkg-deb", "-f", deb, "Package", "Depends"}, "/");
    ASSERT_EQ(f.exit_code, 0);
    EXPECT_NE(f.out.find("Package: halvoria\n"), std::string::npos) << f.out;
    size_t dep_at = f.out.find("Depends:");
    if (needed.empty())
        return;
    ASSERT_NE(dep_at, std::string::npos) << "no runtime dependencies worked out:\n" << f.out;
    std::string depends = f.out.substr(dep_at) + ",";
    for (char &ch : depends)
        if (ch == '\n')
            ch = ',';
    for (const auto &n : needed)
        EXPECT_TRUE(depends.find(" " + n.first + " (") != std::string::npos ||
                    depends.find(" " + n.first + ",") != std::string::npos)
            << n.second << " loads a library of " << n.first << ": " << depends;
}

} // namespace
