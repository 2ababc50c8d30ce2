// The telnet filter of a caller's line: what the caller sends, cut into reads of sizes the
// input chooses, and every byte sent back out; with the character set asked for or not, so the
// CHARSET and TTYPE subnegotiations are read too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include "platform/telnet.h"

// One input: a run of (read size, bytes) pairs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    TelnetState t;
    telnet_init(&t);
    if (in.ConsumeBool())
        telnet_greet(&t);
    int ask = in.ConsumeIntegralInRange<int>(0, 2);
    if (ask)
        telnet_ask_charset(&t, ask - 1);
    uint8_t reply[kTelnetReplyLen + 16];
    while (in.remaining_bytes() > 0) {
        size_t want = in.ConsumeIntegralInRange<size_t>(0, 64);
        std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(want);
        std::vector<uint8_t> out(chunk.size() + 1);
        size_t kept = telnet_rx(&t, chunk.data(), chunk.size(), out.data());
        if (kept > chunk.size())
            abort(); // the filter only ever takes bytes out
        for (size_t i = 0; i < kept; i++) {
            uint8_t two[2];
            size_t n = telnet_tx(out[i], two);
            if (n != 1 && n != 2)
                abort();
        }
        if (t.reply_len > kTelnetReplyLen || t.sb_len > kTelnetSbLen)
            abort();
        if (t.ttype[kTelnetTtypeLen - 1] != 0 || t.charset < kCharsetAgreedNone ||
            t.charset > kCharsetAgreedCp437)
            abort();
        if (in.ConsumeBool()) {
            size_t moved = telnet_take_reply(&t, reply, sizeof reply);
            if (moved > sizeof reply)
                abort();
        }
        for (uint8_t opt = 0; opt < 4; opt++) {
            telnet_option_on(&t, 1, opt);
            telnet_option_on(&t, 0, opt);
        }
    }
    return 0;
}
