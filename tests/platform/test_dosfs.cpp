// DOS names on Linux: case-insensitive lookup, drives, backslashes, directory operations, search.
#include "platform/dosfs.h"
#include "support/testutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A scratch tree with names in mixed case, and the process's directory put back afterwards.
struct DosNames : ::testing::Test {
    TempDir dir{"dosfs"};
    std::string saved_cwd;

    void SetUp() override
    {
        char buf[kDosPathMax];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        saved_cwd = buf;
        mkdir((dir / "Doors").c_str(), 0755);
        mkdir((dir / "Doors/Sub").c_str(), 0755);
        tu_write(dir / "DOOR.SYS", "door");
        tu_write(dir / "dortorun.bat", "bat");
        tu_write(dir / "Doors/Sub/Game.Bat", "game");
        unsetenv("HALVORIA_DRIVE_Q");
    }
    void TearDown() override
    {
        unsetenv("HALVORIA_DRIVE_Q");
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    std::string resolve(const std::string &p)
    {
        char out[kDosPathMax];
        EXPECT_EQ(dosfs_resolve(p.c_str(), out, sizeof out), 0) << p;
        return out;
    }
};

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(DosNames, FindsEachComponentWhateverItsCase)
{
    struct Row {
        const char *in, *want;
    } rows[] = {
        {"door.sys", "DOOR.SYS"},
        {"DORTORUN.BAT", "dortorun.bat"},
        {"doors\\SUB\\game.bat", "Doors/Sub/Game.Bat"},
        {"DOORS/sub/GAME.BAT", "Doors/Sub/Game.Bat"},
        {"Doors\\Sub\\", "Doors/Sub"},            // final backslash accepted
        {"doors/sub/", "Doors/Sub"},              // and a final slash
        {"doors\\sub\\NEW.TXT", "Doors/Sub/NEW.TXT"}, // missing last name kept as written
        {"NODIR\\SUB\\X", "NODIR/SUB/X"},         // nothing after a missing directory is changed
        {"Doors\\.\\Sub\\..\\Sub\\GAME.BAT", "Doors/./Sub/../Sub/Game.Bat"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(resolve(dir / r.in), dir.path + "/" + r.want) << r.in;
        // An upper-cased absolute path, as the kit hands it over, finds the same file.
        EXPECT_EQ(resolve(upper(dir / r.in)), dir.path + "/" + r.want) << upper(r.in);
    }
}

TEST_F(DosNames, ExactNameWinsOverOtherCases)
{
    tu_write(dir / "readme", "lower");
    tu_write(dir / "README", "upper");
    EXPECT_EQ(resolve(dir / "readme"), dir / "readme");
    EXPECT_EQ(resolve(dir / "README"), dir / "README");
    // Neither is exact: the choice must be the same every time.
    EXPECT_EQ(resolve(dir / "ReadMe"), dir / "README");
}

// A name found by case is looked for first where it was found last time; what others did to the
// directory since must still show: the file gone, made again in another case, a missing one made,
// and the same name in the directory a cd went to.
TEST_F(DosNames, NamesFoundBeforeFollowWhatChangedSince)
{
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_EQ(resolve("door.sys"), "DOOR.SYS");
    ASSERT_EQ(std::rename((dir / "DOOR.SYS").c_str(), (dir / "Door.Sys").c_str()), 0);
    EXPECT_EQ(resolve("door.sys"), "Door.Sys");
    ASSERT_EQ(unlink((dir / "Door.Sys").c_str()), 0);
    EXPECT_EQ(resolve("door.sys"), "door.sys"); // missing: kept as written
    EXPECT_FALSE(dos_exists("DOOR.SYS"));
    tu_write(dir / "DOOR.SYS", "made again");
    EXPECT_TRUE(dos_exists("door.sys"));
    EXPECT_EQ(resolve("door.sys"), "DOOR.SYS");
    tu_write(dir / "Doors/door.sys", "another");
    ASSERT_EQ(chdir((dir / "Doors").c_str()), 0);
    EXPECT_EQ(resolve("DOOR.SYS"), "door.sys");
    ASSERT_EQ(unlink((dir / "Doors/door.sys").c_str()), 0);
    tu_write(dir / "Doors/Door.sys", "and another");
    EXPECT_EQ(resolve("DOOR.SYS"), "Door.sys");
}

TEST_F(DosNames, RelativePathsUseTheCurrentDirectory)
{
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_EQ(resolve("doors\\sub\\game.bat"), "Doors/Sub/Game.Bat");
    EXPECT_EQ(resolve("Door.Sys"), "DOOR.SYS");
    EXPECT_TRUE(dos_exists("DOOR.sys"));
}

TEST_F(DosNames, DriveLetterMapsThroughTheEnvironment)
{
    setenv("HALVORIA_DRIVE_Q", dir.path.c_str(), 1);
    EXPECT_EQ(resolve("q:\\DOORS\\SUB\\GAME.BAT"), dir / "Doors/Sub/Game.Bat");
    EXPECT_EQ(resolve("Q:\\"), dir.path);
    unsetenv("HALVORIA_DRIVE_Q");
    // Unset: the letter goes and the path is taken from the root.
    EXPECT_EQ(resolve("Q:\\TMP"), "/tmp");
    EXPECT_EQ(resolve(std::string("Q:") + upper(dir.path) + "\\door.sys"), dir / "DOOR.SYS");
}

TEST_F(DosNames, TooSmallBufferIsRefused)
{
    char out[8];
    EXPECT_EQ(dosfs_resolve("/tmp/a-long-name", out, sizeof out), -1);
    EXPECT_EQ(dosfs_resolve("abc", out, 3), -1);
    EXPECT_EQ(dosfs_resolve("abc", out, 4), 0);
    EXPECT_STREQ(out, "abc");
}

TEST_F(DosNames, ExistsOnlyForRegularFiles)
{
    EXPECT_TRUE(dos_exists((dir / "door.sys").c_str()));
    EXPECT_FALSE(dos_exists((dir / "DOORS").c_str()));
    EXPECT_FALSE(dos_exists((dir / "missing.dat").c_str()));
}

// Several names at once answer as each alone: exact and other-case names, missing ones,
// directories, a link, names in two directories and in a missing one, and more names than
// one search takes.
TEST_F(DosNames, SeveralNamesAtOnceAnswerAsEachAlone)
{
    ASSERT_EQ(symlink("dortorun.bat", (dir / "Link.BAT").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling.bat").c_str()), 0);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::vector<std::string> names = {
        "door.sys", "DOOR.SYS", "Dortorun.BAT", "missing.dat", "doors", "link.bat",
        "DANGLING.BAT", "doors\\sub\\GAME.BAT", "Doors/Sub/none.bat", "nodir\\x.bat",
        dir / "DOORS/SUB/game.bat", "DOORS\\SUB\\..\\..\\door.sys",
    };
    std::vector<const char *> ptrs;
    for (const std::string &n : names)
        ptrs.push_back(n.c_str());
    for (size_t count : {size_t(3), size_t(8), names.size()}) {
        std::vector<int> have(count, -1);
        dos_exists_each(ptrs.data(), static_cast<int>(count), have.data());
        for (size_t i = 0; i < count; i++)
            EXPECT_EQ(have[i], dos_exists(ptrs[i])) << names[i] << " among " << count;
    }
}

TEST_F(DosNames, RemoveAndRenameFollowCaseOnDisk)
{
    EXPECT_EQ(dos_remove((dir / "Door.sys").c_str()), 0);
    EXPECT_FALSE(tu_exists(dir / "DOOR.SYS"));
    EXPECT_EQ(dos_remove((dir / "Door.sys").c_str()), -1);

    // Renaming onto a name that exists in another case replaces that file: one file remains.
    tu_write(dir / "new.txt", "stale");
    tu_write(dir / "old.txt", "fresh");
    EXPECT_EQ(dos_rename((dir / "OLD.TXT").c_str(), (dir / "NEW.TXT").c_str()), 0);
    EXPECT_EQ(tu_read(dir / "new.txt"), "fresh");
    EXPECT_FALSE(tu_exists(dir / "NEW.TXT"));
    EXPECT_FALSE(tu_exists(dir / "old.txt"));
    EXPECT_EQ(dos_rename((dir / "gone").c_str(), (dir / "x").c_str()), -1);
}

TEST_F(DosNames, ChdirAndChdriveFollowTheDriveRule)
{
    char cwd[kDosPathMax];
    setenv("HALVORIA_DRIVE_Q", dir.path.c_str(), 1);
    ASSERT_EQ(dos_chdir("Q:\\DOORS\\SUB\\"), 0);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir / "Doors/Sub");
    ASSERT_EQ(dos_chdrive('q'), 0);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir.path);

    unsetenv("HALVORIA_DRIVE_Q");
    ASSERT_EQ(dos_chdir("doors"), 0);
    EXPECT_EQ(dos_chdrive('Q'), 0); // unmapped: stays where it is
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir / "Doors");
    EXPECT_EQ(dos_chdir("NOSUCH"), -1);
    EXPECT_EQ(dos_chdrive('1'), -1);
}

// Collects the names dos_find reports.
int collect(const char *name, void *ctx)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(name);
    return 0;
}

TEST_F(DosNames, FindMatchesWildcardsWithoutCase)
{
    TempDir d{"dosfind"};
    for (const char *n : {"MAIN.MEN", "games.men", "DORINFO1.DEF", "dorinfo2.def", "DORINFO.DEF",
                          "DORINFO12.DEF", "velmoran.ctl", "README", "menu.men.bak"})
        tu_write(d / n, "x");
    mkdir((d / "SUB.MEN").c_str(), 0755); // directories are never reported
    tu_write(d / ".hidden.men", "x");

    struct Row {
        const char *pattern;
        std::vector<std::string> want; // sorted
    } rows[] = {
        {"*.MEN", {"MAIN.MEN", "games.men"}},
        {"DORINFO?.DEF", {"DORINFO1.DEF", "dorinfo2.def"}},
        {"VELMORAN.CTL", {"velmoran.ctl"}},
        {"readme.*", {"README"}},
        {"*.*", {"DORINFO.DEF", "DORINFO1.DEF", "DORINFO12.DEF", "MAIN.MEN", "README", "dorinfo2.def",
                 "games.men", "menu.men.bak", "velmoran.ctl"}},
        {"*MEN*", {"MAIN.MEN", "games.men", "menu.men.bak"}},
        {"?????.men", {"games.men"}},
        {"*.", {"README"}},
        {"nothing*", {}},
    };
    for (const Row &r : rows) {
        std::vector<std::string> got;
        int n = dos_find((d.path + "\\" + r.pattern).c_str(), collect, &got);
        EXPECT_EQ(got, r.want) << r.pattern;
        EXPECT_EQ(n, static_cast<int>(r.want.size())) << r.pattern;
    }
}

TEST_F(DosNames, FindUsesThePatternsDirectoryAndStopsOnRequest)
{
    setenv("HALVORIA_DRIVE_Q", dir.path.c_str(), 1);
    tu_write(dir / "Doors/Sub/Other.bat", "o");
    std::vector<std::string> got;
    EXPECT_EQ(dos_find("Q:\\doors\\sub\\*.BAT", collect, &got), 2);
    EXPECT_EQ(got, (std::vector<std::string>{"Game.Bat", "Other.bat"}));

    ASSERT_EQ(chdir((dir / "Doors").c_str()), 0);
    got.clear();
    EXPECT_EQ(dos_find("SUB\\g*.bat", collect, &got), 1);
    EXPECT_EQ(got, (std::vector<std::string>{"Game.Bat"}));

    int calls = 0;
    auto first_only = [](const char *, void *ctx) {
        ++*static_cast<int *>(ctx);
        return 1;
    };
    EXPECT_EQ(dos_find("Q:\\doors\\sub\\*.*", first_only, &calls), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dos_find("Q:\\nodir\\*.*", collect, &got), 0);
}

} // namespace
