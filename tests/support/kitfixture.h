// The kit's tests start from the state of a fresh program on a virtual tick source and leave
// nothing behind. Header-only: only the binaries linked with the kit include it.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <ctime>
#include <string>

#include "kit/host/host.h"
#include "kit/kit.h"
#include "kit/terminal/line.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "platform/screen.h"

// Every kit, screen, driver, keyboard, pump and clock global back to its start; ticks come from
// the virtual source so a test decides when time passes.
inline void kit_fixture_reset()
{
    kit_reset_all();
    screen_reset();
    ansi_driver_reset();
    keyboard_reset();
    pump_reset();
    clock_reset();
    tick_source_virtual(1);
}

// What a test left in the kit (a pinned clock and a line's device with it), the pump and the
// clock taken away again.
inline void kit_fixture_clear()
{
    kit_reset_all();
    pump_reset();
    clock_reset();
}

// What the kit handed to the caller's line, gathered by kit_remote_tap.
inline std::string kit_remote;

// The remote tap that gathers into kit_remote.
inline void kit_remote_tap(const char *bytes, size_t n)
{
    kit_remote.append(bytes, n);
}

// A row of the local screen (0-based) with its trailing blanks dropped.
inline std::string kit_row_text(int row)
{
    char buf[kScreenCols + 1];
    screen_row_text(row, buf, sizeof buf);
    std::string s = buf;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// All 80 characters of a row of the local screen (1-based), blanks kept.
inline std::string kit_row_cells(int row)
{
    std::string r;
    for (int c = 0; c < kScreenCols; c++)
        r += static_cast<char>(screen_cells[row - 1][c].ch);
    return r;
}

// Pins the kit's clock to hour:minute of one fixed day, so the status rows' times are known.
inline void kit_pin_clock(int hour, int minute)
{
    struct tm t = {};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = hour;
    t.tm_min = minute;
    timekeep_set_test_clock(&t);
}

// The kit's line on a simulated UART with the modem lines `lines` up (bytes leaving at once when
// instant), the kit's own driver set up on it as opening does. The device.
inline UartDevice *kit_sim_line(uint8_t lines, int instant)
{
    UartDevice *dev = uart_sim_open(1);
    uart_sim_lines(dev, lines);
    if (instant)
        uart_sim_instant_tx(dev, 1);
    line_attach(dev);
    ck_local = 0;
    port_active = 1;
    uart_init();
    serial_poll();
    return dev;
}

// Everything the simulated line has sent since it was last asked.
inline std::string kit_sim_sent(UartDevice *dev)
{
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = uart_sim_sent(dev, buf, sizeof buf)) > 0)
        out.append(buf, n);
    return out;
}

// A fresh kit around every test.
struct KitTest : ::testing::Test {
    void SetUp() override { kit_fixture_reset(); }
    void TearDown() override { kit_fixture_clear(); }
};

// A fresh kit on a local session with the screen shown and the caller's line captured.
struct KitLocalTest : KitTest {
    void SetUp() override
    {
        KitTest::SetUp();
        ck_display = 1;
        ck_local = 1;
        kit_remote.clear();
        remote_tap = kit_remote_tap;
    }
};
