// The telnet filter: what the caller's bytes become, and what is answered.
#include <gtest/gtest.h>

#include <string>

#include "platform/telnet.h"

namespace {

std::string rx(TelnetState *t, const std::string &in)
{
    std::string out(in.size(), '\0');
    size_t n = telnet_rx(t, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                         reinterpret_cast<uint8_t *>(&out[0]));
    out.resize(n);
    return out;
}

std::string reply(TelnetState *t)
{
    uint8_t buf[kTelnetReplyLen];
    size_t n = telnet_take_reply(t, buf, sizeof buf);
    return std::string(reinterpret_cast<char *>(buf), n);
}

const std::string IAC = "\xff";

struct RxCase {
    const char *name;
    std::string in, data, answer;
};

TEST(Telnet, FiltersInputAndAnswersOnce)
{
    const std::string WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
    const RxCase cases[] = {
        {"plain", "abc", "abc", ""},
        {"cr lf is one cr", "a\r\nb", "a\rb", ""},
        {"cr nul is one cr", std::string("a\r\0b", 4), "a\rb", ""},
        {"cr cr lf", "\r\r\n", "\r\r", ""},
        {"lf alone stays", "a\nb", "a\nb", ""},
        {"doubled iac is data", IAC + IAC + "x", "\xffx", ""},
        {"do echo already on", IAC + DO + "\x01", "", ""},
        {"do ttype refused", IAC + DO + "\x18" + "z", "z", IAC + WONT + "\x18"},
        {"will naws refused", IAC + WILL + "\x1f", "", IAC + DONT + "\x1f"},
        {"will sga accepted", IAC + WILL + "\x03", "", IAC + DO + "\x03"},
        {"dont echo", IAC + DONT + "\x01", "", IAC + WONT + "\x01"},
        {"wont never agreed", IAC + WONT + "\x05", "", ""},
        {"subnegotiation stripped",
         "a" + IAC + "\xfa\x1f" + std::string("\0P\0\x18", 4) + IAC + IAC + IAC + "\xf0" + "b",
         "ab", ""},
        {"nop and ga dropped", IAC + "\xf1" + "q" + IAC + "\xf9", "q", ""},
    };
    for (const RxCase &c : cases) {
        TelnetState t;
        telnet_init(&t);
        telnet_greet(&t);
        EXPECT_EQ(reply(&t), IAC + WILL + "\x01" + IAC + WILL + "\x03") << c.name;
        EXPECT_EQ(rx(&t, c.in), c.data) << c.name;
        EXPECT_EQ(reply(&t), c.answer) << c.name;
    }
}

TEST(Telnet, StateCarriesAcrossReads)
{
    TelnetState t;
    telnet_init(&t);
    EXPECT_EQ(rx(&t, "x\r"), "x\r");
    EXPECT_EQ(rx(&t, "\ny"), "y");
    EXPECT_EQ(rx(&t, IAC), "");
    EXPECT_EQ(rx(&t, "\xfd"), "");
    EXPECT_EQ(rx(&t, "\x18k"), "k");
    EXPECT_EQ(reply(&t), IAC + "\xfc\x18");
    // A second WILL SGA after it was accepted is not answered again (no loops).
    rx(&t, IAC + "\xfb\x03");
    EXPECT_EQ(reply(&t).size(), 3u);
    rx(&t, IAC + "\xfb\x03");
    EXPECT_EQ(reply(&t), "");
}

TEST(Telnet, OutputDoublesIac)
{
    uint8_t two[2];
    EXPECT_EQ(telnet_tx(0xFF, two), 2u);
    EXPECT_EQ(two[0], 0xFF);
    EXPECT_EQ(two[1], 0xFF);
    EXPECT_EQ(telnet_tx('A', two), 1u);
    EXPECT_EQ(two[0], 'A');
}

} // namespace
