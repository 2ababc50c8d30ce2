// Display files: what reaches the caller from a file's bytes, paging by lines (a long line
// counting as several), the More prompt's answers, NS stacked ahead, Ctrl-K, and the state put
// back at every return. Answers to the More prompt are typed when the prompt has been sent, as a
// caller would: keys typed earlier are taken by the Ctrl-K check after each chunk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>

#include "support/console_twin.h"
#include "support/kitfixture.h"
#include "support/testutil.h"

namespace
{

std::string remote;              // what the kit handed to the caller's line
std::deque<std::string> answers; // typed, one per More prompt, when the prompt has gone out
int prompts;                     // More prompts seen
int ctrlk_on_send;               // 1: the line reports a Ctrl-K with the next file text sent
size_t ctrlk_typed_at;           // the sysop types Ctrl-K once the caller has this many bytes
size_t ctrlk_typed_when;         // how many the caller had then (0: not typed yet)
// A local write while the display streams: made when the caller's text has passed at_sent bytes;
// after_bytes is how much the caller had then.
struct LocalWrite {
    size_t at_sent;
    const char *text;
    int through_dos; // the console driver's path, or the BIOS writer's
    size_t after_bytes;
} *local_write;

const char kMoreTail[] = "(NS)nonstop? ";

void tap(const char *bytes, size_t n)
{
    remote.append(bytes, n);
    if (ctrlk_typed_at && !ctrlk_typed_when && remote.size() >= ctrlk_typed_at) {
        ctrlk_typed_when = remote.size();
        keyboard_push_key(11);
    }
    if (local_write && local_write->after_bytes == 0 && remote.size() >= local_write->at_sent) {
        local_write->after_bytes = remote.size();
        if (local_write->through_dos)
            dos_write_console(local_write->text, strlen(local_write->text));
        else
            local_puts(local_write->text);
    }
    if (ctrlk_on_send && ctrlk_check) {
        ctrlk_on_send = 0;
        ctrlk_seen = 1;
    }
    if (std::string(bytes, n).find(kMoreTail) == std::string::npos)
        return;
    prompts++;
    if (answers.empty())
        return;
    for (unsigned char c : answers.front())
        keyboard_push_key(c);
    answers.pop_front();
}

struct Display : KitTest {
    TempDir dir{"hvdisp"};

    void SetUp() override
    {
        KitTest::SetUp();
        // A display that waits for an answer nobody types ends the call instead of hanging.
        pump_set_tick_handler(timer_handler);
        ck_set_kybd_time(1, 1);
        ck_display = 1;
        ck_local = 1;
        ck_graphics = 1;
        ck_min_left = 2880;
        ck_page_length = 0;
        remote.clear();
        answers.clear();
        prompts = 0;
        ctrlk_on_send = 0;
        local_write = nullptr;
        ctrlk_typed_at = ctrlk_typed_when = 0;
        remote_tap = tap;
    }
    std::string file(const std::string &data)
    {
        std::string p = dir / "screen.clr";
        tu_write(p, data);
        return p;
    }
    int show(const std::string &data) { return ck_display_file(file(data).c_str()); }
};

// The text the caller got, without the prompts: each runs from its colour to the last of the
// back-spaces that erase it and the answer echoed after it.
std::string shown_text()
{
    std::string s = remote;
    const std::string erase = "\b \b";
    for (;;) {
        size_t at = s.find("\x1b[1;33mMore: ");
        if (at == std::string::npos)
            break;
        size_t stop = s.find(erase, at);
        if (stop == std::string::npos)
            break;
        while (s.compare(stop, erase.size(), erase) == 0)
            stop += erase.size();
        s.erase(at, stop - at);
    }
    return s;
}

TEST_F(Display, BytesAsTheCallerGetsThem)
{
    std::string long_text(600, 'x');
    long_text[300] = 26; // a Ctrl-Z in the middle of the second chunk ends only that chunk
    struct Case {
        std::string file;
        std::string sent;
    } cases[] = {
        {"A\tB\r\n", "A B\r\n"},
        {"\x1b[1;31mRed\x1b[0m\r\n", "\x1b[1;31mRed\x1b[0m\r\n"},
        {"last line\r\n\x1a", "last line\r\n"},
        {"ab\x1a" "cd", "ab"},
        {long_text, std::string(300, 'x') + std::string(600 - 508, 'x')},
        {"", ""},
    };
    for (const Case &c : cases) {
        remote.clear();
        EXPECT_EQ(show(c.file), 0);
        EXPECT_EQ(remote, "\r\n" + c.sent) << "file of " << c.file.size() << " bytes";
    }
    EXPECT_EQ(prompts, 0);
}

TEST_F(Display, LargeFileArrivesWholeAcrossBlocks)
{
    std::string data;
    for (int i = 0; data.size() < 9000; i++)
        data += "line " + std::to_string(i) + " \x1b[1;3" + std::to_string(i % 8) + "m colour\r\n";
    EXPECT_EQ(show(data), 0);
    EXPECT_EQ(remote, "\r\n" + data);
}

// The local screen ends as the caller's bytes one at a time through the console driver leave it,
// whenever it takes them: a file of several reads, with tabs, a NUL and a Ctrl-Z in it, alone
// and with the sysop's own writes (both local paths) landing after the last read's bytes went to
// the caller, where they stay in sight.
TEST_F(Display, LocalScreenEndsAsTheBytesOneAtATime)
{
    std::string data;
    for (int i = 0; data.size() < 150000; i++)
        data += "\x1b[1;3" + std::to_string(i % 8) + "mrow " + std::to_string(i) + "\tend" +
                std::string(static_cast<size_t>(i % 97), static_cast<char>('A' + i % 26)) + "\r\n";
    data[70000] = 0;
    data[data.size() - 200] = 26;
    LocalWrite writes[] = {
        {0, nullptr, 0, 0},
        {129000, "\x1b[5;5H\x1b[44m<sysop>", 1, 0},
        {129000, "<status>\r\n", 0, 0},
    };
    for (LocalWrite &w : writes) {
        static ConsoleState shown, reference;
        ConsoleStart start = console_start_of(0, 0);
        console_begin(start);
        int attr = get_local_attr();
        remote.clear();
        local_write = w.text ? &w : nullptr;
        ASSERT_EQ(show(data), 0);
        screen_sync(); // what the file still owes the cells is paid when something looks
        shown = console_state();
        ASSERT_LT(remote.size(), data.size()) << "the Ctrl-Z ends the display";

        console_begin(start);
        local_puts("\r\n");
        size_t split = w.text ? w.after_bytes : remote.size();
        ASSERT_GE(split, 2u);
        for (size_t i = 2; i < split; i++)
            dos_display_char(static_cast<uint8_t>(remote[i]));
        if (w.text && w.through_dos)
            local_puts_dos(w.text);
        else if (w.text)
            local_puts(w.text);
        for (size_t i = split; i < remote.size(); i++)
            dos_display_char(static_cast<uint8_t>(remote[i]));
        set_local_attr(attr);
        reference = console_state();
        EXPECT_TRUE(shown == reference) << (w.text ? w.text : "no local write");
    }
}

// Whether or not anybody looks at the local screen, the display's debt to it is still owed when
// the prompt after the display reaches the caller, and once something looks the cells are
// exactly those of the same display and prompt written one after the other. The file is gone by
// then: what is owed is read from a descriptor of the local screen's own.
TEST_F(Display, TheCallerGetsThePromptBeforeTheLocalScreenIsPaid)
{
    std::string data;
    for (int i = 0; data.size() < 200000; i++)
        data += "\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n";
    // The menu's lines after the file, through every writer with its own local attribute: a
    // short menu, and one with more lines than wait behind the debt (it is paid when they no
    // longer fit, and the rest go straight on, still in order).
    std::string listing;
    auto after = [&](void (*bios)(const char *), void (*dos)(const char *), void (*chr)(int)) {
        int attr = get_local_attr();
        set_local_attr(0x1E);
        bios(listing.c_str());
        set_local_attr(0x4F);
        bios("Time left");
        set_local_attr(attr);
        dos("\x1b[0;35mPrompt> ");
        chr('!');
    };
    static ConsoleState shown, reference;
    ConsoleStart start = console_start_of(0, 0);
    for (int run = 0; run < 4; run++) {
        int lazy = run % 2, entries = run < 2 ? 12 : 400;
        listing.clear();
        for (int i = 0; i < entries; i++)
            listing += "entry " + std::to_string(i) + "\r\n";
        console_begin(start);
        screen_lazy = lazy;
        remote.clear();
        std::string path = file(data);
        ASSERT_EQ(ck_display_file(path.c_str()), 0);
        unlink(path.c_str());
        int owed_at_prompt = -1;
        static int *seen;
        seen = &owed_at_prompt;
        remote_tap = [](const char *bytes, size_t n) {
            remote.append(bytes, n);
            if (std::string(bytes, n).find("Prompt>") != std::string::npos)
                *seen = screen_owed != nullptr;
        };
        after(ck_s_puts, ck_s_putstd, ck_s_putc);
        remote_tap = tap;
        EXPECT_EQ(owed_at_prompt, entries < 100 ? 1 : 0) << "lazy " << lazy;
        screen_sync();
        shown = console_state();
        screen_lazy = 0;

        console_begin(start);
        local_puts("\r\n");
        for (unsigned char c : data)
            dos_display_char(c);
        after(local_puts, local_puts_dos, local_putc);
        reference = console_state();
        EXPECT_TRUE(shown == reference) << "lazy " << lazy << ", " << entries << " entries";
        std::string tail = "entry " + std::to_string(entries - 1) + "\r\nTime left\x1b[0;35mPrompt> !";
        EXPECT_EQ(remote.substr(remote.size() - tail.size()), tail);
    }
}

TEST_F(Display, PageBreaksFollowLinesAndLongLines)
{
    ck_page_length = 3;
    struct Case {
        const char *name;
        std::string file;
        int prompts;
        std::string before_first; // the last text sent before the first prompt
    } cases[] = {
        {"exactly one page", "1\n2\n3\n", 1, "3\n"},
        {"a page and a bit", "1\n2\n3\n4\n", 1, "3\n"},
        {"two pages", "1\n2\n3\n4\n5\n6\n7\n", 2, "3\n"},
        {"a 200-character line is two lines", std::string(200, 'x') + "\nB\nC\nD\n", 2,
         std::string(36, 'x') + "\n"},
        {"82 bytes without a line feed wrap", std::string(82, 'y') + "\nB\nC\nD\n", 1, "B\n"},
        {"81 bytes and a line feed do not", std::string(80, 'y') + "\nB\nC\nD\n", 1, "C\n"},
    };
    for (const Case &c : cases) {
        remote.clear();
        prompts = 0;
        answers.assign(4, "\r");
        EXPECT_EQ(show(c.file), 0) << c.name;
        EXPECT_EQ(prompts, c.prompts) << c.name;
        size_t at = remote.find("\x1b[1;33mMore: ");
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(remote.substr(at - c.before_first.size(), c.before_first.size()),
                  c.before_first)
            << c.name;
        EXPECT_EQ(shown_text(), "\r\n" + c.file) << c.name;
    }
}

TEST_F(Display, PageBreakOnABlockBoundaryIsNotLost)
{
    // 99-byte lines count as two (a wrap after 82 bytes, then the line feed): twenty of them
    // and a 20-byte line make 41 lines in exactly one 2000-byte block. With a page of 41 the
    // break falls on the block's last byte; the next block starts with a line feed, after which
    // a count that missed the break would never equal the page length again.
    std::string lines;
    for (int i = 0; i < 20; i++)
        lines += std::string(98, 'c') + "\n";
    lines += std::string(19, 'd') + "\n";
    ASSERT_EQ(lines.size(), 2000u);
    for (int i = 0; i < 41; i++)
        lines += "\nafter";
    ck_page_length = 41;
    answers.assign(3, "\r");
    EXPECT_EQ(show(lines), 0);
    EXPECT_EQ(prompts, 2);
    size_t at = remote.find("\x1b[1;33mMore: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, remote.find("after"));
    EXPECT_EQ(shown_text(), "\r\n" + lines);
}

TEST_F(Display, MoreAnswers)
{
    ck_page_length = 2;
    std::string data = "1\n2\n3\n4\n5\n6\n7\n";
    struct Case {
        const char *answer;
        int prompts;
        std::string shown;
    } cases[] = {
        {"N\r", 1, "1\n2\n"},
        {"n\r", 1, "1\n2\n"},
        {"NS\r", 1, data},
        {"\r", 3, data},
        {"Y\r", 3, data},
        {"Y N\r", 3, data}, // the first stacked token answers; the rest is dropped at the next
    };
    for (const Case &c : cases) {
        remote.clear();
        prompts = 0;
        answers.assign(3, c.answer);
        EXPECT_EQ(show(data), 0) << c.answer;
        EXPECT_EQ(prompts, c.prompts) << c.answer;
        EXPECT_EQ(shown_text(), "\r\n" + c.shown) << c.answer;
        EXPECT_EQ(ck_cmdline[0], 0) << c.answer;
    }
}

TEST_F(Display, NonstopStackedAhead)
{
    ck_page_length = 2;
    std::string data = "1\n2\n3\n4\n5\n";
    // The choice that led to the file came first on the same line; NS follows it.
    snprintf(ck_cmdline, sizeof ck_cmdline, "5 NS");
    ASSERT_EQ(ck_get_nextpar(), 1);
    ASSERT_STREQ(ck_par, "5");
    EXPECT_EQ(show(data), 0);
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(remote, "\r\n" + data);
    EXPECT_EQ(ck_get_nextpar(), 0);

    // Another token stacked ahead is dropped, and paging stays on.
    snprintf(ck_cmdline, sizeof ck_cmdline, "X");
    par_pending = 0;
    remote.clear();
    answers.assign(3, "\r");
    EXPECT_EQ(show(data), 0);
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(ck_cmdline[0], 0);
}

TEST_F(Display, CtrlKStopsAfterTheChunkUnderWay)
{
    keyboard_push_key(11);
    EXPECT_EQ(show(std::string(1000, 'k')), 0);
    EXPECT_EQ(remote, "\r\n" + std::string(254, 'k'));
    EXPECT_EQ(ctrlk_check, 0);
    EXPECT_EQ(ctrlk_seen, 0);

    // A Ctrl-K from the line arrives while the first chunk goes out: nothing more is sent.
    remote.clear();
    ctrlk_on_send = 1;
    EXPECT_EQ(show(std::string(1000, 'k')), 0);
    EXPECT_EQ(remote, "\r\n" + std::string(254, 'k'));
    EXPECT_EQ(ctrlk_seen, 0);
}

// Deep in a long screen on a line that keeps up, where sends go out many chunks at a time, a
// Ctrl-K still stops it within the chunk under way.
TEST_F(Display, CtrlKDeepInAFastLongScreenStopsWithinAChunk)
{
    std::string data;
    for (int i = 0; data.size() < 400000; i++)
        data += "line " + std::to_string(i) + " of a long screen\r\n";
    for (size_t at : {size_t(70000), size_t(200001), size_t(333333)}) {
        remote.clear();
        ctrlk_typed_at = at;
        ctrlk_typed_when = 0;
        EXPECT_EQ(show(data), 0);
        ASSERT_GT(ctrlk_typed_when, 0u) << at;
        EXPECT_LE(remote.size(), ctrlk_typed_when + 254) << at;
        EXPECT_EQ(remote, "\r\n" + data.substr(0, remote.size() - 2)) << at;
        EXPECT_EQ(ctrlk_check, 0);
    }
}

TEST_F(Display, EndOfCallStopsQuietly)
{
    ck_DUMP_USER = 1;
    EXPECT_EQ(show("nothing of this\r\n"), 0);
    EXPECT_EQ(remote, "\r\n");
}

TEST_F(Display, OpenFailureAndStatePutBack)
{
    set_local_attr(0x1E);
    snprintf(ck_cmdline, sizeof ck_cmdline, "A B");
    par_pending = 0;
    std::string missing = dir / "nothere.clr";
    EXPECT_EQ(ck_display_file(missing.c_str()), 1);
    EXPECT_EQ(remote, "\r\nERROR: Unable to open file!\a\r\n");
    EXPECT_EQ(ck_cmdline[0], 0);
    EXPECT_EQ(get_local_attr(), 0x1E);
    EXPECT_EQ(ctrlk_check, 0);

    // The More prompt's colours move the local attribute; the call's own comes back.
    remote.clear();
    ck_page_length = 1;
    answers.assign(2, "\r");
    EXPECT_EQ(show("\x1b[1;31mred\r\nline\r\n"), 0);
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(get_local_attr(), 0x1E);
    EXPECT_EQ(ctrlk_check, 0);
}

TEST_F(Display, ReadOnlyFileIsShown)
{
    std::string p = file("read only\r\n");
    ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    if (access(p.c_str(), W_OK) == 0)
        GTEST_SKIP() << "running as a user that may write any file";
    EXPECT_EQ(ck_display_file(p.c_str()), 0);
    EXPECT_EQ(remote, "\r\nread only\r\n");
}

} // namespace
