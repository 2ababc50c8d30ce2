// The command line's port specification and what opening does with the drop file's COM number
// when no port can be used.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "kit/kit.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/screen.h"

namespace
{

struct PortSpec : ::testing::Test {
    void SetUp() override
    {
        kit_reset_all();
        screen_reset();
        pump_reset();
        clock_reset();
    }
    void TearDown() override
    {
        kit_reset_all();
        pump_reset();
        clock_reset();
    }
};

TEST_F(PortSpec, AddressAndIrq)
{
    struct Case {
        const char *first, *second;
        uint16_t base;
        int16_t irq;
        uint8_t vector, mask, eoi;
    } cases[] = {
        {"PORT:2F8:3", nullptr, 0x2F8, 3, 0x0B, 0x08, 0x63},
        {"port:3e8:4", nullptr, 0x3E8, 4, 0x0C, 0x10, 0x64},   // lower case is upper-cased
        {"PORT:2F8:10", nullptr, 0x2F8, 10, 0x72, 0x04, 0x62}, // slave controller
        {"PORT:2F8:15", nullptr, 0x2F8, 15, 0x77, 0x80, 0x67},
        {"", "PORT:3F8:7", 0x3F8, 7, 0x0F, 0x80, 0x67},    // found in the second argument
        {"PORT:12345:5", "", 0x1234, 5, 0x0D, 0x20, 0x65}, // four address digits are used
        {"PORT:3F8:", "", 0x3F8, 0, 0x08, 0x01, 0x60},     // an empty IRQ field reads as 0
    };
    for (const Case &c : cases) {
        kit_reset_all();
        ck_local = 1;
        int code = -1;
        EXPECT_EQ(parse_port_spec(c.first, c.second, &code), 0) << c.first;
        EXPECT_EQ(code, -1) << c.first;
        EXPECT_EQ(ck_uart_base, c.base) << c.first;
        EXPECT_EQ(ck_irq, c.irq) << c.first;
        EXPECT_EQ(irq_vector, c.vector) << c.first;
        EXPECT_EQ(pic_mask_bit, c.mask) << c.first;
        EXPECT_EQ(eoi_cmd, c.eoi) << c.first;
        EXPECT_EQ(port_from_cmdline, 1) << c.first;
        EXPECT_EQ(ck_local, 0) << c.first;
    }
}

TEST_F(PortSpec, ErrorsAndAbsence)
{
    struct Case {
        const char *first, *second;
        int result, code;
        int16_t port; // ck_port afterwards
    } cases[] = {
        {"PORT:2F8:16", nullptr, 1, 7, -9},
        {"PORT:2F8", nullptr, 1, 7, -9},     // one colon
        {"PORT:2F8:3:1", nullptr, 1, 7, -9}, // three
        {"PORT:2F8:-1", nullptr, 1, 7, -9},
        {"PORT:F:1", nullptr, 1, 8, 0}, // FOSSIL ports count from 1
        {"PORT:D:1", nullptr, 1, 8, 1}, // Digiboard ports from 0
        {nullptr, "port:f:2", 1, 8, 1},
    };
    // The FOSSIL stand-in serves a standard input that is a connection; /dev/null is none, so
    // every FOSSIL and Digiboard row here finds no driver.
    int saved_stdin = dup(0);
    int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    dup2(null_fd, 0);
    close(null_fd);
    for (const Case &c : cases) {
        kit_reset_all();
        ck_local = 0;
        ck_port = -9;
        int code = 0;
        EXPECT_EQ(parse_port_spec(c.first, c.second, &code), c.result) << c.first;
        EXPECT_EQ(code, c.code) << (c.first ? c.first : c.second);
        EXPECT_EQ(ck_local, 1) << (c.first ? c.first : c.second);
        EXPECT_EQ(ck_port, c.port) << (c.first ? c.first : c.second);
        EXPECT_EQ(port_active, 0);
        EXPECT_EQ(fossil_mode, 0);
        EXPECT_EQ(port_from_cmdline, 0);
    }
    dup2(saved_stdin, 0);
    close(saved_stdin);

    // No specification anywhere: nothing changes.
    kit_reset_all();
    ck_local = 0;
    ck_uart_base = 0x1111;
    int code = 0;
    EXPECT_EQ(parse_port_spec("-x", nullptr, &code), 0);
    EXPECT_EQ(parse_port_spec(nullptr, nullptr, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ck_local, 0);
    EXPECT_EQ(ck_uart_base, 0x1111);
}

// COM 5 names no port: nothing serial, but the tick and Ctrl-Break hooks are still there. A
// standard port with no UART device behind it reads as no carrier: the call ends at once. Run
// in a child without a controlling terminal.
TEST_F(PortSpec, OpeningWithoutAUsablePort)
{
    EXPECT_EXIT(
        {
            setsid();
            ck_local = 0;
            serial_open(5);
            if (port_active != 0 || ck_DUMP_USER != 0 || carrier_lost != 0) _exit(2);
            struct sigaction sa;
            sigaction(SIGINT, nullptr, &sa);
            if (sa.sa_handler == SIG_DFL) _exit(3);
            serial_close();
            // A COM1 whose device cannot be opened (this machine may well have a /dev/ttyS0).
            setenv("HALVORIA_COM1", "/nonexistent/ttyS0", 1);
            serial_open(1);
            if (ck_uart_base != 0x3F8 || ck_irq != 4 || port_active != 0) _exit(4);
            if (ck_DUMP_USER != 1 || carrier_lost != 1) _exit(5);
            serial_close();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
