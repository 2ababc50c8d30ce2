// The door server's readers of outside input and its records: the rlogin handshake, the board
// check, names as a drop file holds them, and user numbers that stay a caller's own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "doorserver/doorserver.h"
#include "support/testutil.h"

namespace
{

// Feeds the door server's parsers and record files hand-made input and compares the results and
// out-parameters. The helper here passes a byte string on as pointer and length, so NULs inside it
// survive. The file-backed tests work in a TempDir of their own, so none leans on another's state.
// Within the user-number test the order of calls matters, since later numbers follow from earlier
// ones.
int parse(const std::string &bytes, RloginHello *h, size_t *used)
{
    return rlogin_parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), h, used);
}

TEST(RloginHandshake, ReadsTheFourFieldsAndStopsAtTheLastNul)
{
    RloginHello h;
    size_t used = 0;
    // The length is given because a plain literal would end at its first NUL. The handshake is
    // 1+9+1+6+1+11+1 = 30 bytes and "typed" the other 5, so used must come out as 30.
    std::string hello("\0[T1]Alice\0secret\0xterm/38400\0typed", 35);
    ASSERT_EQ(parse(hello, &h, &used), RLOGIN_DONE);
    EXPECT_EQ(used, hello.size() - 5); // what follows is the caller's, not the handshake's
    EXPECT_STREQ(h.client_user, "[T1]Alice");
    EXPECT_STREQ(h.server_user, "secret");
    EXPECT_STREQ(h.terminal, "xterm");
    EXPECT_EQ(h.speed, 38400);
}

TEST(RloginHandshake, RefusesWhatIsNoHandshakeAsSoonAsItShows)
{
    struct Case {
        const char *what;
        std::string bytes;
        int want;
    } cases[] = {
        {"no NUL at the start", "GET / HTTP/1.0\r\n", RLOGIN_NO_NUL},
        {"text without any NUL", "[T1]Alice secret xterm", RLOGIN_NO_NUL},
        {"an endless client user", std::string(1, '\0') + std::string(100000, 'a'),
         RLOGIN_TOO_LONG},
        {"an endless terminal", std::string("\0a\0b\0", 5) + std::string(100000, 'x'),
         RLOGIN_TOO_LONG},
        {"a control byte in the alias", std::string("\0[T1]Al\x1b[2Jice\0s\0t/9600\0", 23),
         RLOGIN_BAD_BYTES},
        {"a line end in the secret", std::string("\0[T1]A\0s\r\nx\0t\0", 14), RLOGIN_BAD_BYTES},
        {"a start that is still coming", std::string("\0[T1]Al", 7), RLOGIN_MORE},
    };
    // The cases that run on for 100000 bytes never close their field, so the refusal has to come
    // from the length alone. The unfinished start is valid so far and must ask for more instead.
    for (const Case &c : cases) {
        RloginHello h;
        size_t used = 0;
        EXPECT_EQ(parse(c.bytes, &h, &used), c.want) << c.what;
    }
}

TEST(RloginHandshake, ClientUserIsTagThenAlias)
{
    char tag[kRloginTagMax + 1], alias[64];
    // The doubled space inside the alias becomes one and the trailing space goes.
    ASSERT_EQ(rlogin_split_user("[DOORNET]Big  Joe ", tag, sizeof tag, alias, sizeof alias), 0);
    EXPECT_STREQ(tag, "DOORNET");
    EXPECT_STREQ(alias, "Big Joe");
    // In turn: no brackets, an empty tag, an empty alias, a space in the tag, no closing bracket,
    // and a tag of 17 letters.
    for (const char *bad : {"Alice", "[]Alice", "[T1]", "[T 1]Alice", "[T1Alice",
                            "[ABCDEFGHIJKLMNOPQ]Alice"})
        EXPECT_EQ(rlogin_split_user(bad, tag, sizeof tag, alias, sizeof alias), -1) << bad;
}

TEST(RloginHandshake, WindowSizeMessageIsKnownOnlyWhole)
{
    // Two 0xFF bytes and "ss", then rows, columns and two pixel sizes as 16-bit numbers, high byte
    // first: 0,40 is 40 rows and 0,132 is 132 columns.
    const uint8_t ws[12] = {0xFF, 0xFF, 's', 's', 0, 40, 0, 132, 0, 0, 0, 0};
    int rows = 0, cols = 0;
    EXPECT_EQ(rlogin_winsize(ws, 12, &rows, &cols), 1);
    EXPECT_EQ(rows, 40);
    EXPECT_EQ(cols, 132);
    // 2 means the bytes so far could still become the message, so the reader must wait; 0 means
    // they are ordinary keys.
    EXPECT_EQ(rlogin_winsize(ws, 3, &rows, &cols), 2);
    const uint8_t keys[3] = {'1', '\r', 0};
    EXPECT_EQ(rlogin_winsize(keys, 3, &rows, &cols), 0);
}

TEST(DropFileNames, ControlBytesGoAndTheFieldWidthHolds)
{
    char out[32];
    // The literal is split after \x07 because the B that follows is a hex digit and would be read
    // into the escape. Of the colour sequence just the ESC byte goes; its printable rest stays.
    doorserver_clean_name("  Joe\x1b[31m\t \x07" "Bloggs\x7f  ", out, 25);
    EXPECT_STREQ(out, "Joe[31m Bloggs");
    doorserver_clean_name("An Alias Far Longer Than Fifteen", out, 15);
    EXPECT_STREQ(out, "An Alias Far Lo");
    doorserver_clean_name("\r\n\x01", out, 25);
    EXPECT_STREQ(out, "");
}

TEST(BoardsFile, TagSecretAndAddressAreAllChecked)
{
    TempDir dir("boards");
    char hash[kBoardHashMax];
    ASSERT_EQ(board_hash_secret("open sesame", hash, sizeof hash), 0);
    ASSERT_EQ(hash[0], '$');
    EXPECT_EQ(std::string(hash).find("open sesame"), std::string::npos);
    tu_write(dir / "boards.lst", "# tag hash [address]\n"
                                 "T1 " + std::string(hash) + "\n"
                                 "T2 " + std::string(hash) + " 10.0.0.5\n"
                                 "PLAIN open-sesame\n");
    std::string path = dir / "boards.lst";
    struct Case {
        const char *tag, *secret, *peer;
        int want;
    } cases[] = {
        {"T1", "open sesame", "127.0.0.1", BOARD_OK},
        {"t1", "open sesame", "", BOARD_OK},
        {"T1", "open sesamE", "127.0.0.1", BOARD_BAD_SECRET},
        {"T1", "", "127.0.0.1", BOARD_BAD_SECRET},
        {"T9", "open sesame", "127.0.0.1", BOARD_UNKNOWN},
        {"T2", "open sesame", "10.0.0.5", BOARD_OK},
        {"T2", "open sesame", "::ffff:10.0.0.5", BOARD_OK},
        {"T2", "open sesame", "10.0.0.6", BOARD_BAD_ADDRESS},
        {"T2", "open sesame", "", BOARD_BAD_ADDRESS},
        {"PLAIN", "open-sesame", "", BOARD_NOT_HASHED},
    };
    // Tags match in either case but secrets do not. An IPv4 peer written in its IPv6-mapped form
    // equals the plain one, and an unknown peer fails just where the line names an address. A line
    // holding plain text is refused even when the caller presents that very text.
    for (const Case &c : cases)
        EXPECT_EQ(board_check(path.c_str(), c.tag, c.secret, c.peer, nullptr), c.want)
            << c.tag << " " << c.secret << " from " << c.peer;
    EXPECT_EQ(board_check((dir / "none").c_str(), "T1", "x", "", nullptr), BOARD_NO_FILE);
}

TEST(UserNumbers, ACallerKeepsTheirNumberAndNewCallersGetTheNext)
{
    TempDir dir("users");
    std::string path = dir / "users.dat";
    EXPECT_EQ(users_number(path.c_str(), "T1", "Alice"), 1);
    EXPECT_EQ(users_number(path.c_str(), "T1", "Bob"), 2);
    EXPECT_EQ(users_number(path.c_str(), "T2", "Alice"), 3); // another board's Alice
    EXPECT_EQ(users_number(path.c_str(), "t1", "ALICE"), 1);
    // Many calls at once each get a number of their own, and none is lost.
    for (int i = 0; i < 12; i++) {
        // Numbers 1 to 3 are taken, so a new caller must get more than 3. _exit ends the child
        // without running the rest of the test program.
        if (fork() == 0) {
            std::string who = "caller" + std::to_string(i);
            _exit(users_number(path.c_str(), "T3", who.c_str()) > 3 ? 0 : 1);
        }
    }
    int bad = 0;
    for (int i = 0; i < 12; i++) {
        int st = 0;
        wait(&st);
        bad += !WIFEXITED(st) || WEXITSTATUS(st) != 0;
    }
    EXPECT_EQ(bad, 0);
    // Asking again for the same names must give back the stored numbers. Twelve different ones
    // with 15 the largest (3 + 12) show that no entry was overwritten: a lost caller would be
    // given 16 here.
    std::set<long> seen;
    for (int i = 0; i < 12; i++) {
        std::string who = "caller" + std::to_string(i);
        seen.insert(users_number(path.c_str(), "T3", who.c_str()));
    }
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_EQ(*seen.rbegin(), 15);
    EXPECT_FALSE(tu_exists(path + ".tmp" + std::to_string(getpid())));
}

TEST(NodeDropFile, FoundFromTheNodesKestaBat)
{
    TempDir dir("kesta");
    // The drop file is the source of the copy line, and its name DOOR32.SYS sets the door32 flag.
    tu_write(dir / "KESTA.BAT", "@echo off\r\nREM\r\ncopy C:\\BBS\\NODE3\\DOOR32.SYS .\\door32.sys\r\n"
                                ":TOP\r\n");
    char drop[256];
    int door32 = 0;
    ASSERT_EQ(nodes_dropfile((dir / "KESTA.BAT").c_str(), drop, sizeof drop, &door32), 0);
    EXPECT_STREQ(drop, "C:\\BBS\\NODE3\\DOOR32.SYS");
    EXPECT_EQ(door32, 1);
    // With no copy line there is nothing to take the path from.
    tu_write(dir / "KESTA.BAT", "@echo off\r\n:TOP\r\nvelmoran door.sys\r\n");
    EXPECT_EQ(nodes_dropfile((dir / "KESTA.BAT").c_str(), drop, sizeof drop, &door32), -1);
}

} // namespace
