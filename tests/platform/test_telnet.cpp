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

// CHARSET (42) and TTYPE (24) while the caller's character set is to be found out.
TEST(Telnet, CharsetAndTerminalTypeWhenAskedFor)
{
    const std::string WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa",
                      SE = IAC + "\xf0", CS = "\x2a", TT = "\x18";
    const std::string request = IAC + SB + CS + "\x01;UTF-8;IBM437;CP437" + SE;
    const std::string send = IAC + SB + TT + "\x01" + SE;
    {
        // Not asked for: a client's offer is refused, as before.
        TelnetState t;
        telnet_init(&t);
        rx(&t, IAC + WILL + CS);
        EXPECT_EQ(reply(&t), IAC + DONT + CS);
    }
    {
        // Asked: WILL CHARSET and DO TTYPE; the client's DO brings our REQUEST, its ACCEPTED
        // settles it; WILL TTYPE brings SEND until a type repeats.
        TelnetState t;
        telnet_init(&t);
        telnet_ask_charset(&t, 1);
        EXPECT_EQ(reply(&t), IAC + WILL + CS + IAC + DO + TT);
        rx(&t, IAC + DO + CS + IAC + WILL + TT);
        EXPECT_EQ(reply(&t), request + send) << "no DO TTYPE back for the answer to ours";
        rx(&t, IAC + SB + CS + "\x02UTF-8" + SE);
        EXPECT_EQ(t.charset, kCharsetAgreedUtf8);
        rx(&t, IAC + SB + TT + std::string(1, '\0') + "XTERM" + SE);
        EXPECT_EQ(reply(&t), send);
        rx(&t, IAC + SB + TT + std::string(1, '\0') + "XTERM" + SE);
        EXPECT_EQ(reply(&t), "") << "a repeated type ends the list";
        EXPECT_STREQ(t.ttype, "XTERM");
        EXPECT_EQ(t.ttype_utf8, 0);
    }
    struct Case {
        const char *name;
        std::string in, answer;
        int charset;
    } cases[] = {
        {"client's request with UTF-8", IAC + SB + CS + "\x01 ISO-8859-1 utf-8 IBM437" + SE,
         IAC + SB + CS + "\x02utf-8" + SE, kCharsetAgreedUtf8},
        {"client's request with CP437 only", IAC + SB + CS + "\x01;CP437" + SE,
         IAC + SB + CS + "\x02" "CP437" + SE, kCharsetAgreedCp437},
        {"client's request with a translation table", IAC + SB + CS + "\x01[TTABLE]\x01;UTF-8" + SE,
         IAC + SB + CS + "\x02UTF-8" + SE, kCharsetAgreedUtf8},
        {"client's request with neither", IAC + SB + CS + "\x01;KOI8-R" + SE,
         IAC + SB + CS + "\x03" + SE, kCharsetAgreedNone},
        {"our request rejected", IAC + SB + CS + "\x03" + SE, "", kCharsetAgreedNone},
        {"our request accepted as IBM437", IAC + SB + CS + "\x02IBM437" + SE, "",
         kCharsetAgreedCp437},
        {"a translation table refused", IAC + SB + CS + "\x04\x01" + SE,
         IAC + SB + CS + "\x05" + SE, kCharsetAgreedNone},
        {"the client will not tell its type", IAC + WONT + TT, "", kCharsetAgreedNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TelnetState t;
        telnet_init(&t);
        telnet_ask_charset(&t, 0);
        EXPECT_EQ(reply(&t), "") << "letting the client tell sends nothing";
        rx(&t, IAC + WILL + CS);
        EXPECT_EQ(reply(&t), IAC + DO + CS);
        EXPECT_EQ(rx(&t, "a" + c.in + "b"), "ab");
        EXPECT_EQ(reply(&t), c.answer);
        EXPECT_EQ(t.charset, c.charset);
    }
    // A MUD client's last type: MTTS with the UTF-8 bit (4); and a type naming UTF-8.
    for (const char *type : {"MTTS 141", "xterm-utf8"}) {
        TelnetState t;
        telnet_init(&t);
        telnet_ask_charset(&t, 1);
        rx(&t, IAC + WILL + TT);
        reply(&t);
        rx(&t, IAC + SB + TT + std::string(1, '\0') + type + SE);
        EXPECT_EQ(t.ttype_utf8, 1) << type;
    }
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
