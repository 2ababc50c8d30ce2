// The UART register model on the simulated device: interrupt identification, FIFO, THRE,
// modem-status deltas and OUT2.
#include <gtest/gtest.h>

#include <string>

#include "platform/uart.h"

namespace {

struct Sim {
    UartDevice *d;
    explicit Sim(int fifo = 1) : d(uart_sim_open(fifo)) {}
    ~Sim() { d->close(d); }
    uint8_t rd(int r) { return d->read(d, r); }
    void wr(int r, uint8_t v) { d->write(d, r, v); }
};

TEST(Uart, FifoDetectionAndIdentification)
{
    Sim with(1), without(0);
    with.wr(UART_FCR, 0xC1);
    without.wr(UART_FCR, 0xC1);
    EXPECT_EQ(with.rd(UART_IIR) & 0xC0, 0xC0);
    EXPECT_EQ(without.rd(UART_IIR) & 0xC0, 0x00);
    EXPECT_EQ(with.rd(UART_IIR) & 0x0F, kIirNone);
}

TEST(Uart, ThreInterruptRaisedBySwitchingOnAndClearedByIir)
{
    Sim s;
    s.wr(UART_MCR, 0x0B);
    s.wr(UART_IER, 0x0D);
    EXPECT_FALSE(s.d->irq_pending(s.d));
    s.wr(UART_IER, 0);
    s.wr(UART_IER, 0x0B);
    EXPECT_TRUE(s.d->irq_pending(s.d));
    EXPECT_EQ(s.rd(UART_IIR) & 0x0F, kIirThre);
    EXPECT_EQ(s.rd(UART_IIR) & 0x0F, kIirNone);
    // A byte written: THRE only after it has moved to the shift register.
    s.wr(UART_THR, 'A');
    EXPECT_EQ(s.rd(UART_LSR) & kLsrTHRE, 0);
    uart_sim_clock(s.d, 1);
    EXPECT_EQ(s.rd(UART_LSR) & (kLsrTHRE | kLsrTEMT), kLsrTHRE);
    EXPECT_EQ(s.rd(UART_IIR) & 0x0F, kIirThre);
    uart_sim_clock(s.d, 1);
    EXPECT_EQ(s.rd(UART_LSR) & kLsrTEMT, kLsrTEMT);
    char out[4];
    ASSERT_EQ(uart_sim_sent(s.d, out, sizeof out), 1u);
    EXPECT_EQ(out[0], 'A');
}

TEST(Uart, PrioritiesOut2AndReceiveFifo)
{
    Sim s;
    s.wr(UART_FCR, 0xC1);
    s.wr(UART_IER, 0x0F);
    uart_sim_lines(s.d, kMsrCTS | kMsrDCD);
    uart_sim_send(s.d, "xyz", 3);
    uart_sim_clock(s.d, 3);
    EXPECT_FALSE(s.d->irq_pending(s.d)) << "OUT2 off: nothing reaches the controller";
    s.wr(UART_MCR, 0x0B);
    EXPECT_TRUE(s.d->irq_pending(s.d));
    EXPECT_EQ(s.rd(UART_IIR) & 0x0F, kIirRx);
    EXPECT_EQ(s.rd(UART_RBR), 'x');
    EXPECT_EQ(s.rd(UART_RBR), 'y');
    EXPECT_EQ(s.rd(UART_RBR), 'z');
    EXPECT_EQ(s.rd(UART_IIR) & 0x0F, kIirThre);
    EXPECT_EQ(s.rd(UART_IIR) & 0x0F, kIirModem);
    EXPECT_EQ(s.rd(UART_MSR), kMsrCTS | kMsrDCD | kMsrDCTS | kMsrDDCD);
    EXPECT_EQ(s.rd(UART_MSR), kMsrCTS | kMsrDCD);
    EXPECT_EQ(s.rd(UART_IIR) & 0x0F, kIirNone);
}

TEST(Uart, OverrunKeepsWhatTheFifoHolds)
{
    Sim s;
    s.wr(UART_FCR, 0xC1);
    std::string in(20, 'a');
    for (int i = 0; i < 20; i++)
        in[i] = (char)('a' + i);
    uart_sim_send(s.d, in.data(), in.size());
    uart_sim_clock(s.d, 20);
    uint8_t lsr = s.rd(UART_LSR);
    EXPECT_TRUE(lsr & kLsrOE);
    EXPECT_FALSE(s.rd(UART_LSR) & kLsrOE) << "errors clear when read";
    std::string got;
    while (s.rd(UART_LSR) & kLsrDR)
        got += (char)s.rd(UART_RBR);
    EXPECT_EQ(got, in.substr(0, kUartFifoLen));
}

} // namespace
