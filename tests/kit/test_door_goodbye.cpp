// Closing the door on the simulated UART: the goodbye must reach a caller whose line was
// held, even when the caller had paused output with Ctrl-S.
#include <gtest/gtest.h>

#include <string>

#include "kit/host/host.h"
#include "kit/terminal/line.h"
#include "support/kitfixture.h"

namespace {

constexpr uint8_t kLinesUp = kMsrCTS | kMsrDSR | kMsrDCD;

struct DoorOnLine : KitTest {
    UartDevice *dev = nullptr;
    void SetUp() override
    {
        KitTest::SetUp();
        ck_min_left = 60;
        dev = kit_sim_line(kLinesUp, 1);
        // A text drop file was read and the door is open on this line.
        dropfile_is_text = 1;
        door_is_open = 1;
    }
    std::string sent() { return kit_sim_sent(dev); }
};

// Closing the door gives the device back; what reached the wire is taken just before.
std::string g_sent_at_close;
void (*g_sim_close)(UartDevice *d);
void close_keeping_sent(UartDevice *d)
{
    g_sent_at_close += kit_sim_sent(d);
    g_sim_close(d);
}

TEST_F(DoorOnLine, HeldTransmitterIsClearedSoTheGoodbyeIsSent)
{
    struct Case {
        const char *what;
        int paused;
    } cases[] = {{"held", 0}, {"held and paused by Ctrl-S", 1}};
    for (const Case &c : cases) {
        SetUp();
        // A transmitter that gave up waiting; when paused, bytes from before are still queued.
        xoff_paused = static_cast<uint8_t>(c.paused);
        remote_puts("stale output");
        tx_held = 1;
        sent();
        g_sent_at_close.clear();
        g_sim_close = dev->close;
        dev->close = close_keeping_sent;
        ck_close_door();
        std::string out = g_sent_at_close;
        EXPECT_NE(out.find("Returning to system, Please wait..."), std::string::npos)
            << c.what << ": " << out;
        if (c.paused) {
            EXPECT_EQ(out.find("stale output"), std::string::npos) << c.what;
        }
        EXPECT_EQ(xoff_paused, 0) << c.what;
        TearDown();
    }
}

} // namespace
