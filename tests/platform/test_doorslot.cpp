// Door slots: the side file of limits as the sysop and setup write it, and the slots of a door
// counted, taken and freed by their locks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/doorslot.h"
#include "support/testutil.h"

namespace
{

TEST(DoorSlots, TheSideFileGivesEachDoorItsLimitWhateverTheCase)
{
    TempDir d("limits");
    std::string dir = d.path + "/";
    tu_write(d / "DOORLIM.DAT", "TW2002.BAT,1\r\nlord.bat,4\r\nno comma here\r\nbad.bat,x\r\n"
                                "huge.bat,100\r\n");
    EXPECT_EQ(doorslot_limit(dir.c_str(), "tw2002.bat"), 1);
    EXPECT_EQ(doorslot_limit(dir.c_str(), "LORD.BAT"), 4);
    for (const char *none : {"bad.bat", "huge.bat", "other.bat", "no comma here"})
        EXPECT_EQ(doorslot_limit(dir.c_str(), none), 0) << none;
    ASSERT_EQ(doorslot_set_limit(dir.c_str(), "lord.bat", 2), 0);
    ASSERT_EQ(doorslot_set_limit(dir.c_str(), "TW2002.BAT", 0), 0);
    EXPECT_EQ(tu_read(d / "DOORLIM.DAT"), "no comma here\r\nbad.bat,x\r\nhuge.bat,100\r\n"
                                          "lord.bat,2\r\n");
    EXPECT_EQ(doorslot_set_limit(dir.c_str(), "a,b.bat", 1), -1);
    EXPECT_EQ(doorslot_set_limit(dir.c_str(), "x.bat", 100), -1);
    TempDir empty("nolimits");
    std::string none = empty.path + "/";
    EXPECT_EQ(doorslot_limit(none.c_str(), "x.bat"), 0);
    EXPECT_EQ(doorslot_set_limit(none.c_str(), "x.bat", 0), 0);
    EXPECT_FALSE(tu_exists(empty / "DOORLIM.DAT"));
}

TEST(DoorSlots, EachHolderTakesOneSlotUntilItsDescriptorGoes)
{
    TempDir d("slots");
    char path[kDoorSlotPathMax];
    std::string dir = d.path + "/";
    ASSERT_EQ(doorslot_path(dir.c_str(), "LORD.BAT", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), d.path + "/LORD.RUN");
    EXPECT_EQ(doorslot_free(path, 2), 2);
    int a = doorslot_take(path, 2);
    ASSERT_GE(a, 0);
    // Another process sees what this one holds (the locks are per open file, not per process).
    int b = doorslot_take(path, 2);
    ASSERT_GE(b, 0);
    EXPECT_EQ(doorslot_free(path, 2), 0);
    EXPECT_EQ(doorslot_take(path, 2), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(a);
    EXPECT_EQ(doorslot_free(path, 2), 1);
    int c = doorslot_take(path, 2);
    EXPECT_GE(c, 0);
    close(b);
    close(c);
    EXPECT_EQ(doorslot_free(path, 2), 2);
}

} // namespace
