// The kit's own UART driver on the simulated 8250/16550: receive overflow and RTS, the
// transmit queue's wrap rule, Ctrl-S and Ctrl-K, CTS per byte, the carrier watch and the
// transmit waits.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kit/terminal/line.h"
#include "support/kitfixture.h"
#include "support/testutil.h"

namespace {

constexpr uint8_t kUp = kMsrCTS | kMsrDSR | kMsrDCD;

struct Serial : KitTest {
    UartDevice *dev = nullptr;
    void SetUp() override
    {
        KitTest::SetUp();
        ck_display = 0;
        ck_min_left = 2880; // the time check never ends these calls
        dev = kit_sim_line(kUp, 0);
    }
    // n byte times, the handler taken after each as the interrupt would be.
    void run(int n)
    {
        for (int i = 0; i < n; i++) {
            uart_sim_clock(dev, 1);
            serial_poll();
        }
    }
    void arrive(const std::string &s)
    {
        uart_sim_send(dev, s.data(), s.size());
        run((int)s.size());
    }
    std::string sent() { return kit_sim_sent(dev); }
    int rts() { return (dev->read(dev, UART_MCR) & kMcrRTS) != 0; }
};

// Printable bytes that never repeat within a queue's length, so a lost or doubled byte shows.
std::string pattern(size_t n)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('!' + (i % 94 + i / 94) % 94);
    return s;
}

// Where two byte strings first differ (npos when equal).
size_t first_difference(const std::string &a, const std::string &b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? std::string::npos : n;
}

TEST_F(Serial, UnreadInputStopsAt96WithRtsDown)
{
    std::string in = pattern(200);
    arrive(in);
    EXPECT_EQ(fifo_burst, 15);
    EXPECT_EQ(rq_count, 96);
    EXPECT_EQ(rts_dropped, 1);
    EXPECT_EQ(rts(), 0);
    std::string got;
    while (rq_count > 65)
        got += (char)rx_get();
    EXPECT_EQ(rts(), 0) << "still above 64";
    got += (char)rx_get();
    EXPECT_EQ(rq_count, 64);
    EXPECT_EQ(rts(), 1) << "raised again at 64";
    while (ck_r_count())
        got += (char)rx_get();
    EXPECT_EQ(got, in.substr(0, 96)) << "the first 96 kept in order, the rest lost";
}

TEST_F(Serial, FlushWhileRtsDownRaisesItOnlyWithTheNextByte)
{
    arrive(pattern(100));
    ASSERT_EQ(rts(), 0);
    ck_flush_RQUEUE();
    EXPECT_EQ(rq_count, 0);
    EXPECT_EQ(rts_dropped, 0);
    EXPECT_EQ(rts(), 0);
    arrive("a");
    EXPECT_EQ(rts(), 1);
    EXPECT_EQ(ck_r_count(), 1);
    EXPECT_EQ(rx_get(), 'a');
}

TEST_F(Serial, LongStringWrapsAtTheLastSlotWithNothingLostOrDoubled)
{
    uart_sim_instant_tx(dev, 1);
    std::string text = pattern(5000);
    remote_puts(text.c_str());
    serial_poll();
    std::string got = sent();
    EXPECT_EQ(got.size(), text.size());
    size_t at = first_difference(got, text);
    EXPECT_EQ(at, std::string::npos) << (at < got.size() ? got.substr(at - 3, 8) + " vs " + text.substr(at - 3, 8) : "");
    EXPECT_EQ(tq_count, 0);
    EXPECT_EQ(tq_full, 0);
    // At the last slot with unsent bytes below it, a byte that may not wait is dropped.
    uart_sim_instant_tx(dev, 0);
    ck_flush_TQUEUE();
    tq_head = kTqLen - 1;
    tq_tail = 100;
    tq_count = (int16_t)(tq_head - tq_tail);
    remote_putc('Z');
    EXPECT_EQ(tq_head, kTqLen - 1);
    EXPECT_EQ(tq_count, kTqLen - 1 - 100);
    EXPECT_EQ(tq_full, 0);
}

TEST_F(Serial, CtrlSPausesAndAnyKeyResumesNeitherQueued)
{
    std::string text = pattern(300);
    remote_puts(text.c_str());
    run(40);
    arrive("\x13");
    std::string before = sent();
    EXPECT_EQ(xoff_paused, 1);
    run(200);
    std::string during = sent();
    EXPECT_LE(during.size(), 17u) << "only what the FIFO already held";
    arrive("x");
    run(400);
    EXPECT_EQ(before + during + sent(), text);
    EXPECT_EQ(rq_count, 0) << "Ctrl-S and x never reach the receive queue";
    EXPECT_EQ(xoff_paused, 0);
}

TEST_F(Serial, CtrlKDiscardsQueuedOutputWhenCheckingIsOn)
{
    ck_CtrlK_ON();
    std::string text = pattern(1500);
    remote_puts(text.c_str());
    run(30);
    arrive("\x0b");
    run(40);
    std::string got = sent();
    EXPECT_LT(got.size(), 100u);
    EXPECT_EQ(text.compare(0, got.size(), got), 0);
    EXPECT_EQ(tq_count, 0);
    EXPECT_EQ(rq_count, 0) << "the Ctrl-K is not queued";
    EXPECT_NE(ck_check_CTRL_K(), 0);
    remote_puts("more");
    run(20);
    EXPECT_EQ(sent(), "") << "a string under a Ctrl-K abort stops at once";
    arrive("q");
    EXPECT_EQ(ctrlk_seen, 0) << "a further key clears the request";
    ck_CtrlK_OFF();
    remote_puts("ok");
    run(10);
    EXPECT_EQ(sent(), "ok");

    // With checking off the queue is left alone.
    remote_puts("abcdefghijklmnopqrstuvwxyz");
    run(3);
    arrive("\x0b");
    run(40);
    EXPECT_EQ(sent(), "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(Serial, CtsLowHoldsEveryByteAndItsReturnResumes)
{
    uart_sim_lines(dev, kMsrDSR | kMsrDCD);
    serial_poll();
    remote_puts("held back");
    run(50);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(tq_count, 9);
    uart_sim_lines(dev, kUp);
    run(50);
    EXPECT_EQ(sent(), "held back");
    EXPECT_EQ(tx_held, 0);
}

TEST_F(Serial, CarrierWatchActsOnTheTenthReadWithoutCarrier)
{
    auto ticks = [](int n) {
        for (int i = 0; i < n; i++)
            timer_handler();
    };
    // Two reads without carrier early in the call count towards the ten.
    uart_sim_lines(dev, kMsrCTS | kMsrDSR);
    ticks(10 + 9);
    uart_sim_lines(dev, kUp);
    ticks(9 * 5);
    EXPECT_EQ(carrier_lost, 0);
    uart_sim_lines(dev, kMsrCTS | kMsrDSR);
    ticks(9 * 7);
    EXPECT_EQ(carrier_lost, 0) << "nine reads without carrier so far";
    ticks(8);
    EXPECT_EQ(carrier_lost, 0);
    ticks(1);
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(ck_option, 1);
    EXPECT_EQ(ck_DUMP_USER, 1);
}

TEST_F(Serial, FullQueueWithoutCarrierEndsTheCall)
{
    uart_sim_lines(dev, kMsrCTS | kMsrDSR);
    serial_poll();
    std::string text = pattern(3000);
    remote_puts(text.c_str());
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(ck_DUMP_USER, 1);
    EXPECT_EQ(tx_held, 1);
    EXPECT_EQ(sent(), "") << "no byte goes out without carrier";
}

TEST_F(Serial, DrainGivesUpWhenCtsStaysLow)
{
    std::string text = pattern(60);
    remote_puts(text.c_str());
    run(3); // a full burst is under way
    ASSERT_EQ(tx_running, 1);
    uart_sim_lines(dev, kMsrDSR | kMsrDCD);
    run(20);
    EXPECT_EQ(tx_running, 1) << "CTS stopped the transmitter in the middle";
    tx_wait_tries = 1;
    EXPECT_EQ(wait_tx_drain(), 1);
    EXPECT_EQ(tx_held, 1);
    uart_sim_lines(dev, kUp);
    run(80);
    EXPECT_EQ(wait_tx_drain(), 0);
    EXPECT_EQ(tx_held, 0);
    EXPECT_EQ(sent(), text);
}

TEST_F(Serial, ModemCommandGoesPastTheQueue)
{
    uart_sim_instant_tx(dev, 1);
    uart_sim_lines(dev, kMsrDSR | kMsrDCD); // CTS low: the queue could not move
    remote_puts("queued");
    ck_transmit_modem("ATH1\r");
    EXPECT_EQ(sent(), "ATH1\r");
    EXPECT_EQ(tq_count, 0) << "the queue was emptied first";
    EXPECT_EQ(carrier_check, 0);
}

TEST_F(Serial, DtrCallsAndCarrierRead)
{
    EXPECT_NE(ck_check_cd(), 0);
    ck_lower_dtr();
    EXPECT_EQ(dev->read(dev, UART_MCR) & 0x0B, 0);
    EXPECT_EQ(dtr_state, 0);
    ck_raise_dtr();
    EXPECT_EQ(dev->read(dev, UART_MCR), 0x0B);
    EXPECT_EQ(dtr_state, 1);
    uart_sim_lines(dev, kMsrCTS);
    EXPECT_EQ(ck_check_cd(), 0);
}

TEST_F(Serial, EightBitUartSendsOneBytePerInterrupt)
{
    line_attach(nullptr);
    dev->close(dev);
    dev = uart_sim_open(0);
    uart_sim_lines(dev, kUp);
    line_attach(dev);
    uart_init();
    EXPECT_EQ(fifo_burst, 1);
    remote_puts("8250");
    run(12);
    EXPECT_EQ(sent(), "8250");
}

} // namespace

// The kit's driver on a stream device (a socket, as a telnet caller's line is handed over).
struct StreamSerial : KitTest {
    int sv[2] = {-1, -1};
    UartDevice *dev = nullptr;
    void open_line(int telnet)
    {
        ck_display = 0;
        ck_min_left = 2880;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        dev = uart_stream_open(sv[1], sv[1], telnet, 0);
        ASSERT_NE(dev, nullptr);
        line_attach(dev);
        ck_local = 0;
        port_active = 1;
        uart_init();
        serial_poll();
    }
    void TearDown() override
    {
        line_attach(nullptr);
        if (dev)
            dev->close(dev);
        dev = nullptr;
        port_active = 0;
        if (sv[0] >= 0)
            close(sv[0]);
        if (sv[1] >= 0)
            close(sv[1]);
        KitTest::TearDown();
    }
    // What the caller's end holds, once the pump has let out what the driver still keeps.
    std::string received()
    {
        std::string got;
        char buf[65536];
        for (int i = 0; i < 20; i++) {
            pump(5);
            serial_poll();
            ssize_t n;
            while ((n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0)
                got.append(buf, (size_t)n);
        }
        return got;
    }
};

// A burst typed ahead while the program reads nothing: on a socket or a pty this program is the
// caller's modem, so RTS at the 96th byte stops it taking more from the descriptor, and the
// kernel holds the rest until the queue is read down. Every byte arrives, in order.
TEST_F(StreamSerial, TypedAheadWaitsOnTheLineNothingLost)
{
    for (const char *kind : {"socket", "pty"}) {
        SCOPED_TRACE(kind);
        int caller = -1, line = -1;
        if (kind[0] == 's') {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            caller = sv[0];
            line = sv[1];
            dev = uart_stream_open(line, line, 0, 0);
        } else {
            ASSERT_EQ(openpty(&sv[0], &sv[1], nullptr, nullptr, nullptr), 0);
            caller = sv[0];
            line = sv[1];
            dev = uart_tty_open(nullptr, line);
        }
        ASSERT_NE(dev, nullptr);
        line_attach(dev);
        ck_local = 0;
        port_active = 1;
        uart_init();
        std::string in = pattern(3000);
        tu_write_all(caller, in);
        for (int i = 0; i < 20; i++) {
            pump(5);
            serial_poll();
        }
        EXPECT_EQ(rq_count, 96);
        EXPECT_EQ(rts_dropped, 1);
        int waiting = 0;
        ioctl(line, FIONREAD, &waiting);
        EXPECT_GT(waiting, 0) << "the rest waits in the kernel, not in this program";
        std::string got;
        for (int idle = 0; idle < 50 && got.size() < in.size();) {
            if (ck_r_count()) {
                got += (char)rx_get();
                idle = 0;
            } else {
                pump(5);
                idle++;
            }
        }
        EXPECT_EQ(first_difference(got, in), std::string::npos) << got.size() << " bytes";
        TearDown();
        sv[0] = sv[1] = -1;
    }
}

// Strings longer than the queue, in a row and between short ones, arrive whole and in order;
// on a telnet line every 0xFF is doubled whichever way the bytes went.
TEST_F(StreamSerial, LongStringsArriveWholeAndInOrder)
{
    for (int telnet : {0, 1}) {
        SCOPED_TRACE(telnet ? "telnet" : "raw");
        open_line(telnet);
        std::string a = pattern(5000), b1 = pattern(3000), b2 = pattern(2100);
        std::string b = b1 + "\xff" + b2;
        ck_transmit_data("short ");
        ck_transmit_data(a.c_str());
        ck_transmit_data(" and ");
        ck_transmit_data(b.c_str());
        std::string want = "short " + a + " and " + b1 + (telnet ? "\xff\xff" : "\xff") + b2;
        std::string got = received();
        // A telnet line starts with its option offers; the text follows them.
        std::string text = telnet && got.size() >= want.size() ? got.substr(got.size() - want.size())
                                                               : got;
        EXPECT_EQ(first_difference(text, want), std::string::npos) << got.size() << " bytes";
        EXPECT_EQ(ck_tqueue_len(), 0);
        TearDown();
        sv[0] = sv[1] = -1;
    }
}

// A Ctrl-K that came in before a long string stops it, as it stops one that goes through the
// queue.
TEST_F(StreamSerial, CtrlKAlreadyInStopsALongString)
{
    open_line(0);
    ck_CtrlK_ON();
    ASSERT_EQ(write(sv[0], "\x0b", 1), 1);
    for (int i = 0; i < 5 && !ctrlk_seen; i++) {
        pump(10);
        serial_poll();
    }
    std::string a = pattern(6000);
    ck_transmit_data(a.c_str());
    EXPECT_EQ(received(), "");
    ck_CtrlK_OFF();
}

// More than the device and the socket hold at once: what the device does not take waits in the
// queue, and the caller still gets every byte in order.
TEST_F(StreamSerial, MoreThanTheDeviceTakesGoesOnThroughTheQueue)
{
    open_line(0);
    std::string big = pattern(700000), got;
    std::thread reader([&] {
        char buf[65536];
        for (int quiet = 0; quiet < 50;) {
            ssize_t n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, (size_t)n);
                quiet = 0;
            } else {
                usleep(2000);
                quiet++;
            }
        }
    });
    ck_transmit_data(big.c_str());
    for (int i = 0; i < 20; i++)
        pump(5);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(first_difference(got, big), std::string::npos);
}

// A caller on a slow line presses Ctrl-K part way through a long screen. The sysop's screen
// stops about where the caller's does: at most the chunk under way and what the transmit queue
// held ahead of the caller, as when every chunk went out on its own.
TEST_F(StreamSerial, CtrlKOnASlowLineStopsTheSysopsScreenNearTheCallers)
{
    open_line(0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ck_display = 1;
    ck_page_length = 0; // the caller reads non-stop
    constexpr int kLineLen = 26; // "line 00000 of the screen" and CR LF
    std::string data;
    for (int i = 0; i < 80000; i++) {
        char line[32];
        snprintf(line, sizeof line, "line %05d of the screen\r\n", i);
        data += line;
    }
    TempDir dir{"hvslow"};
    tu_write(dir / "long.clr", data);
    std::string got;
    std::atomic<int> shown{0};
    std::thread caller([&] {
        char buf[2048];
        int sent_ctrlk = 0;
        for (int quiet = 0; quiet < 100;) {
            ssize_t n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, (size_t)n);
                quiet = 0;
            } else if (shown.load()) {
                quiet++;
            }
            if (!sent_ctrlk && got.size() > 400000)
                sent_ctrlk = write(sv[0], "\x0b", 1) == 1;
            usleep(1000); // a slow caller: about 2 MB a second
        }
    });
    ck_display_file((dir / "long.clr").c_str());
    // What the driver passed on still goes out, as it does while the program waits at its prompt.
    for (int i = 0; i < 100; i++)
        pump(5);
    shown = 1;
    caller.join();
    // The last whole line each of them got.
    int callers = -1, sysops = -1;
    for (size_t at = got.find("line "); at != std::string::npos; at = got.find("line ", at + 1))
        if (at + kLineLen <= got.size())
            callers = atoi(got.c_str() + at + 5);
    for (int r = 0; r < kScreenRows; r++) {
        char text[kScreenCols + 1];
        screen_row_text(r, text, sizeof text);
        if (strncmp(text, "line ", 5) == 0 && strlen(text) == kLineLen - 2)
            sysops = atoi(text + 5) > sysops ? atoi(text + 5) : sysops;
    }
    ASSERT_GT(callers, 400000 / kLineLen) << got.size();
    ASSERT_LT(callers, 79999); // the Ctrl-K stopped the screen
    EXPECT_GE(sysops, callers);
    EXPECT_LE(sysops - callers, (2047 + 254) / kLineLen + 2) << callers << " " << sysops;
}
