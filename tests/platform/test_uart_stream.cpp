// The stream and tty devices on real descriptors: socket pairs, loopback TCP and a pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/serial_ports.h"
#include "platform/uart.h"
#include "support/homes.h"
#include "support/testutil.h"
#include "support/uart_service.h"

namespace {

std::string drain_rx(UartDevice *d)
{
    std::string got;
    while (d->read(d, UART_LSR) & kLsrDR)
        got += (char)d->read(d, UART_RBR);
    return got;
}

std::string peer_read(int fd, size_t want, int ms = 1000)
{
    std::string got;
    while (got.size() < want && tu_read_some(fd, &got, ms) > 0) {
    }
    return got;
}

void start(UartDevice *d)
{
    d->write(d, UART_FCR, 0xC1);
    d->write(d, UART_MCR, 0x0B);
    d->write(d, UART_IER, 0x0D);
}

struct Pair {
    int sv[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0); }
    ~Pair()
    {
        for (int fd : sv)
            if (fd >= 0)
                close(fd);
    }
};

TEST(UartStream, DataBothWaysAndCarrierWhileOpen)
{
    Pair p;
    UartDevice *d = uart_stream_open(p.sv[0], p.sv[0], -1, 0);
    ASSERT_NE(d, nullptr);
    start(d);
    EXPECT_EQ(d->read(d, UART_MSR) & (kMsrDCD | kMsrDSR | kMsrCTS), kMsrDCD | kMsrDSR | kMsrCTS);
    ASSERT_EQ(write(p.sv[1], "hi\xff\r\n", 5), 5);
    tu_service(d);
    EXPECT_EQ(drain_rx(d), "hi\xff\r\n") << "no telnet on a socket pair";
    const char *msg = "out\xff";
    for (const char *c = msg; *c; c++)
        d->write(d, UART_THR, (uint8_t)*c);
    EXPECT_EQ(peer_read(p.sv[1], 1, 20), "") << "THR writes wait for the pump";
    tu_service(d);
    EXPECT_EQ(peer_read(p.sv[1], 4), "out\xff");
    d->close(d);
}

// RTS low is honoured as a modem honours it: the descriptor is not read, so the bytes wait in
// the kernel; what the receive FIFO already held goes back ahead of them, in order.
TEST(UartStream, RtsLowLeavesInputOnTheLine)
{
    Pair p;
    UartDevice *d = uart_stream_open(p.sv[0], p.sv[0], 0, 0);
    start(d);
    d->write(d, UART_MCR, 0x09);
    ASSERT_EQ(write(p.sv[1], "abc", 3), 3);
    tu_service(d);
    EXPECT_EQ(drain_rx(d), "");
    int waiting = 0;
    ioctl(p.sv[0], FIONREAD, &waiting);
    EXPECT_EQ(waiting, 3) << "still in the socket";
    d->write(d, UART_MCR, 0x0B);
    tu_service(d);
    ASSERT_EQ(write(p.sv[1], "def", 3), 3);
    tu_service(d);
    EXPECT_TRUE(d->read(d, UART_LSR) & kLsrDR);
    d->write(d, UART_MCR, 0x09);
    EXPECT_FALSE(d->read(d, UART_LSR) & kLsrDR) << "the FIFO's bytes went back";
    d->write(d, UART_MCR, 0x0B);
    EXPECT_EQ(drain_rx(d), "abcdef");
    d->close(d);
}

TEST(UartStream, HangUpEitherWay)
{
    {
        Pair p;
        UartDevice *d = uart_stream_open(p.sv[0], p.sv[0], 0, 0);
        start(d);
        close(p.sv[1]);
        p.sv[1] = -1;
        tu_service(d);
        EXPECT_TRUE(d->hung_up);
        EXPECT_EQ(d->read(d, UART_MSR) & kMsrDCD, 0);
        short ev;
        EXPECT_EQ(d->watch(d, 0, &ev), -1) << "a hung-up link is not polled again";
        d->write(d, UART_THR, 'x'); // dropped, no SIGPIPE
        EXPECT_TRUE(d->read(d, UART_LSR) & kLsrTHRE);
        d->close(d);
    }
    {
        Pair p;
        UartDevice *d = uart_stream_open(p.sv[0], p.sv[0], 0, 0);
        start(d);
        d->write(d, UART_MCR, 0x08); // DTR down
        EXPECT_TRUE(d->hung_up);
        EXPECT_EQ(peer_read(p.sv[1], 1), "") << "the peer sees the end of the connection";
        d->close(d);
    }
    {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        UartDevice *d = uart_stream_open(in[0], out[1], 0, 0);
        start(d);
        close(out[0]); // the reader of our output went away
        d->write(d, UART_THR, 'x');
        tu_service(d);
        EXPECT_TRUE(d->hung_up) << "EPIPE is carrier loss";
        d->close(d);
        close(in[0]);
        close(in[1]);
        close(out[1]);
    }
}

TEST(UartStream, TelnetOnTcpSocketByGuess)
{
    int c = -1, s = -1;
    ASSERT_TRUE(tu_loopback_pair(&c, &s));
    unsetenv("HALVORIA_TELNET");
    UartDevice *d = uart_stream_open(s, s, -1, 1);
    ASSERT_NE(d, nullptr);
    start(d);
    tu_service(d);
    EXPECT_EQ(peer_read(c, 6), "\xff\xfb\x01\xff\xfb\x03");
    ASSERT_EQ(write(c, "\xff\xfd\x18" "a\r\n\xff\xff", 8), 8);
    tu_service(d);
    EXPECT_EQ(drain_rx(d), "a\r\xff");
    d->write(d, UART_THR, 0xFF);
    tu_service(d);
    EXPECT_EQ(peer_read(c, 5), "\xff\xfc\x18\xff\xff");
    d->close(d);
    // HALVORIA_TELNET=0 overrides the guess.
    int c2 = -1, s2 = -1;
    ASSERT_TRUE(tu_loopback_pair(&c2, &s2));
    setenv("HALVORIA_TELNET", "0", 1);
    d = uart_stream_open(s2, s2, -1, 1);
    unsetenv("HALVORIA_TELNET");
    d->write(d, UART_THR, 0xFF);
    tu_service(d);
    EXPECT_EQ(peer_read(c2, 2, 100), "\xff");
    d->close(d);
    close(c);
    close(c2);
}

// A long run goes to the socket from where it lies while nothing is buffered ahead of it; what
// a small socket does not take is buffered and follows in order, 0xFF doubled on a telnet line.
TEST(UartStream, LongRunsArriveWholeAndInOrder)
{
    // Whole, and in pieces where short runs (buffered) come between long ones (sent from where
    // they lie once the buffer has gone ahead).
    static const size_t kPieces[] = {50, 17000, 3, 40000, 1000, 16384, 16383, 70000};
    for (int telnet : {0, 1})
    for (int pieces : {0, 1}) {
        Pair p;
        int small = 4096;
        setsockopt(p.sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        UartDevice *d = uart_stream_open(p.sv[1], p.sv[1], telnet, 0);
        ASSERT_NE(d, nullptr);
        start(d);
        std::string data;
        for (int i = 0; i < 300000; i++)
            data += (char)('a' + i % 26);
        for (size_t k : {20000u, 150000u, 150001u, 299999u})
            data[k] = (char)0xFF;
        std::string want = telnet ? "\xff\xfb\x01\xff\xfb\x03" : "";
        for (char c : data)
            want += c == (char)0xFF && telnet ? std::string("\xff\xff") : std::string(1, c);
        std::string got;
        size_t done = 0;
        for (int rounds = 0; rounds < 20000 && got.size() < want.size(); rounds++) {
            size_t want_now = data.size() - done;
            if (pieces && want_now > kPieces[rounds % 8])
                want_now = kPieces[rounds % 8];
            if (done < data.size())
                done += d->tx_run(d, reinterpret_cast<const uint8_t *>(data.data()) + done, want_now);
            else
                d->tx_flush(d);
            tu_read_some(p.sv[0], &got, 1);
        }
        EXPECT_EQ(done, data.size()) << telnet << pieces;
        ASSERT_EQ(got.size(), want.size()) << telnet << pieces;
        EXPECT_TRUE(got == want) << telnet << pieces;
        d->close(d);
    }
}

// A TCP caller's socket sends at once while the stream has it (its own buffer gathers the
// writes), and is given back with Nagle as the host left it.
TEST(UartStream, TcpNoDelayWhileOpenAndAsTheHostLeftIt)
{
    auto nodelay = [](int fd) {
        int v = -1;
        socklen_t n = sizeof v;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &n);
        return v != 0;
    };
    for (int host_had : {0, 1}) {
        int c = -1, s = -1;
        ASSERT_TRUE(tu_loopback_pair(&c, &s)) << host_had;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &host_had, sizeof host_had);
        UartDevice *d = uart_stream_open(s, s, 0, 0);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(nodelay(s)) << host_had;
        d->close(d);
        EXPECT_EQ(nodelay(s), host_had != 0) << host_had;
        close(s);
        close(c);
    }
}

TEST(UartTty, RawModeKeepsLineSettingsAndRestores)
{
    int master, slave;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct termios before;
    tcgetattr(slave, &before);
    cfsetospeed(&before, B2400);
    cfsetispeed(&before, B2400);
    tcsetattr(slave, TCSANOW, &before);
    tcgetattr(slave, &before);

    UartDevice *d = uart_tty_open(name, -1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->kind, "tty");
    struct termios now;
    tcgetattr(slave, &now);
    EXPECT_EQ(cfgetospeed(&now), (speed_t)B2400);
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | CSTOPB), before.c_cflag & (CSIZE | PARENB | CSTOPB));
    EXPECT_TRUE(now.c_cflag & CLOCAL);
    EXPECT_FALSE(now.c_cflag & CRTSCTS);
    EXPECT_FALSE(now.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(now.c_iflag & (IXON | ICRNL));
    EXPECT_FALSE(now.c_oflag & OPOST);

    start(d);
    EXPECT_TRUE(d->read(d, UART_MSR) & kMsrDCD) << "a pty has no modem lines: carrier while open";
    ASSERT_EQ(write(master, "k\r\x03", 3), 3);
    tu_service(d);
    EXPECT_EQ(drain_rx(d), "k\r\x03") << "raw: no CR translation, no signal";
    d->write(d, UART_THR, '\n');
    d->write(d, UART_THR, 'z');
    tu_service(d);
    EXPECT_EQ(peer_read(master, 2), "\nz") << "no output processing";
    d->close(d);
    tcgetattr(slave, &now);
    EXPECT_EQ(now.c_iflag, before.c_iflag) << "termios put back at close";
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_cflag, before.c_cflag);
    EXPECT_EQ(memcmp(now.c_cc, before.c_cc, sizeof now.c_cc), 0);

    d = uart_tty_open(name, -1);
    start(d);
    close(master);
    tu_service(d);
    EXPECT_TRUE(d->hung_up);
    d->close(d);
    close(slave);
}

TEST(SerialPorts, ComNamesAndSysfsMatch)
{
    char path[kSerialPathLen];
    unsetenv("HALVORIA_COM2");
    ASSERT_EQ(serial_port_path(2, path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/ttyS1");
    setenv("HALVORIA_COM2", "stdio", 1);
    serial_port_path(2, path, sizeof path);
    EXPECT_STREQ(path, "stdio");
    unsetenv("HALVORIA_COM2");
    EXPECT_EQ(serial_port_path(0, path, sizeof path), -1);
    EXPECT_EQ(serial_port_path(5, path, sizeof path), -1);

    char root[] = "/tmp/hv_sysfsXXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    struct Entry {
        const char *name, *port, *irq;
    } entries[] = {{"ttyS0", "0x03F8", "4"}, {"ttyS1", "0x02F8", "3"}, {"ttyS4", "0x02F8", "10"},
                   {"tty0", "", ""}};
    for (const Entry &e : entries) {
        std::string dir = std::string(root) + "/" + e.name;
        mkdir(dir.c_str(), 0755);
        if (e.port[0]) {
            FILE *f = fopen((dir + "/port").c_str(), "w");
            fprintf(f, "%s\n", e.port);
            fclose(f);
            f = fopen((dir + "/irq").c_str(), "w");
            fprintf(f, "%s\n", e.irq);
            fclose(f);
        }
    }
    ASSERT_EQ(serial_port_match(root, 0x2F8, 10, path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/ttyS4");
    ASSERT_EQ(serial_port_match(root, 0x2F8, 3, path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/ttyS1");
    EXPECT_EQ(serial_port_match(root, 0x3E8, 4, path, sizeof path), -1);
    std::string cmd = std::string("rm -rf ") + root;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

} // namespace
