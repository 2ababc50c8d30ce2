// Installing this build as a sysop would: cmake --install into a fresh prefix puts down the one
// command halvoria in bin/, every other program in lib/halvoria/, the example home, the README,
// the copyright and changelogs, the compressed manual pages, the web callers' page and the
// systemd units, and nothing else; the installed halvoria plays a whole call in a copy of the
// installed home; every installed page reads without a warning and points to the others; and
// the Debian package cpack builds holds the same tree under /usr, depends on the packages of
// every library the programs load, and gives lintian nothing to say beyond the overrides, each
// with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
            out.insert(prefix + e.path().lexically_relative(dir).string());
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
        want.insert(p == "halvoria" ? "bin/halvoria" : "lib/halvoria/" + p);
    for (const char *doc : {"README.md", "copyright", "changelog.gz", "changelog.Debian.gz"})
        want.insert(std::string("share/doc/halvoria/") + doc);
    want.insert("share/lintian/overrides/halvoria");
    for (const std::string &f : words(HALVORIA_WEB_LIST))
        want.insert("share/halvoria/web/" + f);
    if (HALVORIA_MAN_BUILT)
        for (const std::string &p : pages())
            want.insert("share/man/man" + p.substr(p.rfind('.') + 1) + "/" + p + ".gz");
    for (const std::string &f : files_under(tu_src("examples/home"), "share/halvoria/examples/home/"))
        want.insert(f);
    // The socket units of a stand-alone board, installed but not enabled.
    for (const auto &e : fs::directory_iterator(tu_src("units")))
        want.insert("lib/systemd/system/" + e.path().filename().string());
    return want;
}

// The systemd units of the installation: named for Halvoria, in the units directory.
bool is_unit(const std::string &f)
{
    const std::string dir = "lib/systemd/system/halvoria";
    if (f.compare(0, dir.size(), dir) != 0 || f.find('/', dir.size()) != std::string::npos)
        return false;
    for (const char *kind : {".service", ".socket"})
        if (f.size() > strlen(kind) && f.compare(f.size() - strlen(kind), std::string::npos, kind) == 0)
            return true;
    return false;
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
        EXPECT_TRUE(want.count(f) || is_unit(f)) << "not ours to install: " << f;
    // The PATH gets one name, and it says whose it is.
    EXPECT_EQ(files_under(prefix->path + "/bin"), std::set<std::string>{"halvoria"});
    for (const std::string &p : words(HALVORIA_PROGRAM_LIST)) {
        std::string at = prefix->path + (p == "halvoria" ? "/bin/" : "/lib/halvoria/") + p;
        fs::perms perm = fs::status(at).permissions();
        EXPECT_NE(perm & fs::perms::others_exec, fs::perms::none) << p;
        if (HALVORIA_INSTALL_STRIP && have("file")) {
            RunResult f = tu_run({"file", "-bL", at}, "/"); // dropfix is a link to runbat
            EXPECT_NE(f.out.find(", stripped"), std::string::npos) << p << ": " << f.out;
        }
    }
    // The example home byte for byte, the doors' scripts still runnable.
    for (const std::string &f : files_under(tu_src("examples/home")))
        EXPECT_EQ(tu_read(prefix->path + "/share/halvoria/examples/home/" + f),
                  tu_read(tu_src(("examples/home/" + f).c_str())))
            << f;
    // The copyright file carries the licence the source tree is under, word for word.
    std::string licence = tu_read(tu_src("LICENSE"));
    std::string copyright = tu_read(prefix->path + "/share/doc/halvoria/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    EXPECT_NE(licence.find("Copyright (c) 2027 the Halvoria authors\n"), std::string::npos);
    size_t from = licence.find("Permission is hereby granted");
    ASSERT_NE(from, std::string::npos);
    std::istringstream in(licence.substr(from));
    for (std::string line; std::getline(in, line);)
        EXPECT_NE(copyright.find(line.empty() ? "\n .\n" : " " + line + "\n"), std::string::npos)
            << "the copyright file lacks the licence's line: " << line;
    // The changelogs are gzip files that read back.
    for (const char *log : {"changelog.gz", "changelog.Debian.gz"}) {
        RunResult z = tu_run({"gzip", "-dc", prefix->path + "/share/doc/halvoria/" + log}, "/");
        EXPECT_EQ(z.exit_code, 0) << log << z.err;
        EXPECT_NE(z.out.find("2.7"), std::string::npos) << log << ": " << z.out;
    }
}

TEST_F(Installed, ManualPagesReadWithoutWarningsAndNameEachOther)
{
    if (!HALVORIA_MAN_BUILT)
        GTEST_SKIP() << "scdoc was not found: the build made no manual pages";
    if (!have("man"))
        GTEST_SKIP() << "man is not installed";
    std::vector<std::string> all = pages();
    for (const std::string &p : words(HALVORIA_PROGRAM_LIST))
        EXPECT_NE(std::find(all.begin(), all.end(), p + ".1"), all.end()) << p << " has no page";
    for (const std::string &p : all) {
        SCOPED_TRACE(p);
        std::string file = prefix->path + "/share/man/man1/" + p + ".gz";
        RunResult r = tu_run({"man", "--warnings", "-l", file}, "/", "", {{"MANWIDTH", "200"}});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        std::string program = p.substr(0, p.rfind('.'));
        EXPECT_NE(r.out.find("NAME\n       " + program + " - "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos);
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
        size_t see = r.out.find("\nSEE ALSO\n");
        ASSERT_NE(see, std::string::npos);
        std::string also = r.out.substr(see);
        for (const std::string &other : all) {
            if (other == p)
                continue;
            EXPECT_NE(also.find(other.substr(0, other.rfind('.')) + "(1)"), std::string::npos)
                << "SEE ALSO lacks " << other << ":" << also;
        }
    }
}

// A whole call with nothing but the installed files: the installed halvoria runs the installed
// home's KESTA.BAT through the installed runbat, through a door and out, and the door's count
// is read back through halvoria doorstats. The programs the batch files name are looked up on
// PATH here, which names the installation's lib/halvoria.
TEST_F(Installed, HalvoriaRunsTheInstalledHome)
{
    TempDir home("hv_installed_home");
    fs::copy(prefix->path + "/share/halvoria/examples/home", home.path, fs::copy_options::recursive);
    std::string halvoria = prefix->path + "/bin/halvoria";
    std::string lib = prefix->path + "/lib/halvoria";
    PtyTerm t;
    ASSERT_TRUE(t.start({halvoria, "run", "KESTA.BAT"}, home.path,
                        {{"PATH", lib + ":" + home.path + ":/usr/bin:/bin"}}));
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
    RunResult r = tu_run({halvoria, "doorstats", "--csv"}, home.path, "", {{"PATH", "/usr/bin:/bin"}});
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

// The demo builds the target "installed" and the README sends the sysop from there to cpack:
// every source of an installed file that the build makes (the web page, the manual pages, the
// changelogs) must be among that target's inputs, or cpack stops on a file never made.
TEST(Package, TheDemosTargetMakesEverythingInstalled)
{
    if (tu_read(std::string(HALVORIA_BUILD_DIR) + "/CMakeCache.txt")
            .find("\nCMAKE_GENERATOR:INTERNAL=Ninja\n") == std::string::npos)
        GTEST_SKIP() << "the build graph is read through ninja";
    RunResult r = tu_run({"ninja", "-C", HALVORIA_BUILD_DIR, "-t", "inputs", "installed"}, "/");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> inputs;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 1 && line.front() == '\'' && line.back() == '\'')
            line = line.substr(1, line.size() - 2);
        inputs.insert(line);
    }
    std::vector<std::string> want = {tu_src("packaging/changelog"),
                                     tu_src("packaging/changelog.Debian")};
    for (const std::string &f : words(HALVORIA_WEB_LIST))
        if (fs::exists(tu_src(("web/" + f).c_str())))
            want.push_back(tu_src(("web/" + f).c_str()));
    if (HALVORIA_MAN_BUILT)
        for (const std::string &p : pages())
            want.push_back(tu_src(("man/" + p + ".scd").c_str()));
    for (const std::string &f : want)
        EXPECT_EQ(inputs.count(f), 1u) << f << " is installed but not made by target installed";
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
        size_t arrow = line.find(" -> "); // a link: its own path, not its target
        if (arrow != std::string::npos)
            line.erase(arrow);
        std::string path = line.substr(line.rfind(' ') + 1);
        if (!path.empty() && path.back() != '/')
            got.insert(path);
    }
    std::set<std::string> want;
    for (const std::string &f : expected_tree())
        want.insert("./usr/" + f);
    for (const std::string &f : got)
        if (is_unit(f.substr(6)))
            want.insert(f);
    EXPECT_EQ(got, want);

    // Its programs, stripped, still read the example home it carries, through the one command
    // on the PATH and from wherever the tree was unpacked.
    std::string x = out / "x";
    ASSERT_EQ(tu_run({"dpkg-deb", "-x", deb, x}, "/").exit_code, 0);
    RunResult di = tu_run({x + "/usr/bin/halvoria", "dropinfo",
                           x + "/usr/share/halvoria/examples/home/door.sys"},
                          "/", "", {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(di.exit_code, 0) << di.err;
    EXPECT_NE(di.out.find("ck_GAP=1\n"), std::string::npos) << di.out;

    // Its version is the Debian changelog's first entry's.
    RunResult v = tu_run({"dpkg-deb", "-f", deb, "Version"}, "/");
    EXPECT_EQ(v.out, std::string(HALVORIA_DEBIAN_VERSION) + "\n");
    RunResult log = tu_run({"gzip", "-dc", x + "/usr/share/doc/halvoria/changelog.Debian.gz"}, "/");
    EXPECT_EQ(log.out.rfind("halvoria (" + std::string(HALVORIA_DEBIAN_VERSION) + ") ", 0), 0u)
        << log.out;

    // lintian finds no error and no warning, beyond the overrides, and every override has its
    // reason in a comment just above it.
    std::istringstream overrides(tu_read(x + "/usr/share/lintian/overrides/halvoria"));
    bool reason = false;
    int count = 0;
    for (std::string line; std::getline(overrides, line);) {
        if (line.empty())
            reason = false;
        else if (line[0] == '#')
            reason = true;
        else {
            ++count;
            EXPECT_TRUE(reason) << "an override without its reason: " << line;
        }
    }
    EXPECT_GT(count, 0);
    if (have("lintian")) {
        RunResult l = tu_run({"lintian", "--fail-on", "error,warning", deb}, "/", "", {}, 120);
        EXPECT_EQ(l.exit_code, 0) << l.out << l.err;
        std::istringstream tags(l.out);
        for (std::string line; std::getline(tags, line);)
            EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
    }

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
