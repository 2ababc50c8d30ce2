// Terminal bytes to BIOS key words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pump.h"
#include "platform/screen.h"

// All key words now queued.
static std::vector<uint16_t> drain()
{
    std::vector<uint16_t> keys;
    while (keyboard_key_waiting())
        keys.push_back(keyboard_read_key());
    return keys;
}

static std::vector<uint16_t> decode(const std::string &bytes)
{
    keyboard_reset();
    keyboard_feed(bytes.data(), bytes.size());
    return drain();
}

TEST(Keyboard, SequencesToKeyWords)
{
    struct Case {
        const char *name;
        std::string in;
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        {"enter", "\r", {0x1C0D}},
        {"backspace", "\x7f\b", {0x0E08, 0x0E08}},
        {"tab", "\t", {0x0F09}},
        {"letters", "aZ1 ", {0x1E61, 0x2C5A, 0x0231, 0x3920}},
        {"ctrl-c", "\x03", {0x2E03}},
        {"xterm F1-F4", "\033OP\033OQ\033OR\033OS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        {"vt F1 F5 F10", "\033[11~\033[15~\033[21~", {0x3B00, 0x3F00, 0x4400}},
        {"vt F6-F9", "\033[17~\033[18~\033[19~\033[20~", {0x4000, 0x4100, 0x4200, 0x4300}},
        {"linux F1 F5", "\033[[A\033[[E", {0x3B00, 0x3F00}},
        {"arrows", "\033[A\033[B\033[D\033[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
        {"app arrows", "\033OA\033OD", {0x4800, 0x4B00}},
        {"home end", "\033[H\033[F\033[1~\033[4~\033OH", {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700}},
        {"pgup pgdn ins del", "\033[5~\033[6~\033[2~\033[3~", {0x4900, 0x5100, 0x5200, 0x5300}},
        {"alt-h n x", "\033h\033n\033x", {0x2300, 0x3100, 0x2D00}},
        {"alt upper", "\033H", {0x2300}},
        {"alt digit", "\0331\0330", {0x7800, 0x8100}},
        {"esc then punctuation", "\033,", {0x011B, 0x332C}},
        {"modified key swallowed", "\033[1;5Aq", {0x1071}},
        {"esc esc x", "\033\033x", {0x011B, 0x2D00}},
        {"esc then enter", "\033\r", {0x011B, 0x1C0D}},
        {"utf-8 to cp437", "\xc3\xa9\xe2\x96\x91", {0x0082, 0x00B0}},
        {"utf-8 with no cp437", "\xe2\x82\xacz", {0x2C7A}},
        {"broken utf-8", "\xc3z", {0x2C7A}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(decode(k.in), k.keys);
    }
}

TEST(Keyboard, SequenceSplitAcrossReadsAndLoneEscThroughThePump)
{
    pump_reset();
    keyboard_reset();
    keyboard_feed("\033[1", 3);
    EXPECT_FALSE(keyboard_key_waiting());
    EXPECT_GE(keyboard_pending_ms(), 0);
    keyboard_feed("5~", 2);
    EXPECT_EQ(drain(), std::vector<uint16_t>{0x3F00});
    EXPECT_EQ(keyboard_pending_ms(), -1);

    keyboard_feed("\033", 1);
    EXPECT_FALSE(keyboard_key_waiting()); // could still become a function key
    for (int i = 0; i < 50 && !keyboard_key_waiting(); i++)
        pump(1000); // returns once the Esc's time is up, not after a second
    EXPECT_EQ(drain(), std::vector<uint16_t>{0x011B});
    // Esc O with nothing more is Alt-O.
    keyboard_feed("\033O", 2);
    for (int i = 0; i < 50 && !keyboard_key_waiting(); i++)
        pump(1000);
    EXPECT_EQ(drain(), std::vector<uint16_t>{0x1800});
}

TEST(Keyboard, QueueIsBoundedAndPushedKeysComeInOrder)
{
    keyboard_reset();
    EXPECT_EQ(keyboard_read_key(), 0);
    for (int i = 0; i < 1000; i++)
        keyboard_push_key(static_cast<uint16_t>(0x1E00 + i));
    std::vector<uint16_t> got = drain();
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), 1000u);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], 0x1E00 + i);
    keyboard_push_key(0x4400);
    EXPECT_EQ(keyboard_read_key(), 0x4400);
}
