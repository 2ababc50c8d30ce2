// The pump: the one place the programs wait. poll() on the watched descriptors and the local
// keyboard with a timeout to the next timer tick, then the handlers that are due.
#include "platform/pump.h"

#include <poll.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/screen.h"

// After a stall (the process stopped, a machine that slept) only this many ticks are replayed;
// the rest are dropped, as a frozen PC would not have counted them either. A second's worth
// covers a main flow that was merely busy.
constexpr int64_t kPumpMaxBacklog = 19;
// Ticks in the longest quiet sleep, which are expected on waking and not a stall.
constexpr int64_t kPumpSleepTicks = kPumpMaxSleepMs * 1193182LL / 65536 / 1000 + 1;

struct PumpWatch {
    int fd;          // -1: free slot
    short events;    // poll() events wanted
    pump_fd_fn fn;   // run when they are ready
    void *ctx;       // handed to fn
};

static PumpWatch pump_watches[kPumpMaxFds]; // the watched descriptors
static pump_tick_fn pump_tick_handler = nullptr; // the timer handler
static pump_quiet_fn pump_tick_quiet = nullptr;  // how long the handler's ticks stay unseen
static int64_t pump_last_tick = 0;  // tick up to which the handler has run
static int pump_ticks_off = 0;      // 1: ticks are dropped
static int pump_in_ticks = 0;       // guard: a tick handler that pumps runs no ticks itself
static int pump_table_ready = 0;    // pump_watches initialised

// Marks every slot free once.
static void pump_table_init()
{
    if (pump_table_ready)
        return;
    for (PumpWatch &w : pump_watches)
        w = PumpWatch{-1, 0, nullptr, nullptr};
    pump_table_ready = 1;
}

// Watches fd (a second call for the same fd replaces its entry).
int pump_watch_fd(int fd, short events, pump_fd_fn fn, void *ctx)
{
    pump_table_init();
    if (fd < 0 || !fn)
        return -1;
    PumpWatch *slot = nullptr;
    for (PumpWatch &w : pump_watches) {
        if (w.fd == fd) {
            slot = &w;
            break;
        }
        if (w.fd < 0 && !slot)
            slot = &w;
    }
    if (!slot)
        return -1;
    *slot = PumpWatch{fd, events, fn, ctx};
    return 0;
}

// Stops watching fd.
void pump_unwatch_fd(int fd)
{
    pump_table_init();
    for (PumpWatch &w : pump_watches)
        if (w.fd == fd)
            w = PumpWatch{-1, 0, nullptr, nullptr};
}

// The timer handler; ticks from now on are counted for it.
void pump_set_tick_handler(pump_tick_fn fn)
{
    pump_tick_handler = fn;
    pump_last_tick = tick_now();
}

// The handler's quiet ticks; null: every tick may change something.
void pump_set_tick_quiet(pump_quiet_fn fn)
{
    pump_tick_quiet = fn;
}

// While on, ticks pass without the handler; switching back starts counting afresh.
void pump_suspend_ticks(int on)
{
    pump_ticks_off = on ? 1 : 0;
    pump_last_tick = tick_now();
}

// Ticks passed and not yet handled (dropped ones already forgotten).
static int64_t pump_ticks_due()
{
    if (!pump_tick_handler || pump_in_ticks)
        return 0;
    int64_t now = tick_now();
    if (pump_ticks_off) {
        pump_last_tick = now;
        return 0;
    }
    return now - pump_last_tick;
}

// Runs the timer handler once for every tick that has passed.
static int pump_run_ticks()
{
    int64_t due = pump_ticks_due();
    if (due <= 0)
        return 0;
    int64_t now = pump_last_tick + due;
    int64_t backlog = kPumpMaxBacklog + (pump_tick_quiet ? kPumpSleepTicks : 0);
    if (due > backlog && !(tick_ms_until_next() < 0)) // virtual ticks are all replayed
        pump_last_tick = now - backlog;
    int calls = 0;
    pump_in_ticks = 1;
    while (pump_last_tick < now) {
        pump_last_tick++;
        // The handler may have suspended ticks (the sysop's shell): the rest are dropped.
        if (pump_ticks_off || !pump_tick_handler) {
            pump_last_tick = now;
            break;
        }
        pump_tick_handler();
        calls++;
    }
    pump_in_ticks = 0;
    return calls;
}

// Shorter of two timeouts, -1 meaning none.
static int pump_min_timeout(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

// Milliseconds until the first tick that may change something, at most kPumpMaxSleepMs once
// the handler says its ticks are quiet; -1 with the virtual source.
static int pump_ms_to_due()
{
    int64_t quiet = pump_tick_quiet ? pump_tick_quiet() : 0;
    if (quiet == 0)
        return tick_ms_until_next();
    if (tick_ms_until_next() < 0)
        return -1;
    int longest = tick_ms_real(kPumpMaxSleepMs);
    int ms = quiet < 0 ? longest : tick_ms_until(pump_last_tick + 1 + quiet);
    return ms < longest ? ms : longest;
}

// Waits for a descriptor, the keyboard or the next tick that matters, then runs what is due.
int pump(int timeout_ms)
{
    pump_table_init();
    int wait = timeout_ms < 0 ? -1 : timeout_ms;
    if (pump_ticks_due() > 0)
        wait = 0;
    else if (pump_tick_handler && !pump_ticks_off && !pump_in_ticks)
        wait = pump_min_timeout(wait, pump_ms_to_due());
    wait = pump_min_timeout(wait, keyboard_pending_ms());

    struct pollfd fds[kPumpMaxFds + 1];
    PumpWatch ready[kPumpMaxFds + 1];
    nfds_t n = 0;
    for (const PumpWatch &w : pump_watches) {
        if (w.fd < 0)
            continue;
        fds[n] = pollfd{w.fd, w.events, 0};
        ready[n] = w;
        n++;
    }
    int kbd = keyboard_fd();
    if (kbd >= 0 && keyboard_has_room()) {
        fds[n] = pollfd{kbd, POLLIN, 0};
        ready[n] = PumpWatch{kbd, POLLIN, nullptr, nullptr};
        n++;
    }

    // The local screens are painted only on the way to sleep: what is ready now (the caller's
    // prompt waiting for room on the line, most of all) goes first, and a debt the cells still
    // owe is paid after the caller has been served.
    int rc = -1;
    if (wait != 0 && (screen_render_painting() || screen_watch_count() > 0)) {
        rc = poll(fds, n, 0);
        if (rc < 0 && errno == EINTR)
            return 0;
        if (rc > 0)
            screen_render_maybe_flush(); // a line that never rests still gets its frames
        else
            rc = -1;
    }
    if (rc < 0) {
        if (wait != 0) {
            screen_render_flush();
            screen_watch_flush();
        } else
            screen_render_maybe_flush();
        rc = poll(fds, n, wait);
    }

    int calls = 0;
    if (rc < 0 && errno == EINTR)
        return 0; // a signal: the caller looks at its flags at once
    if (rc > 0) {
        for (nfds_t i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (!ready[i].fn) {
                keyboard_service();
                calls++;
                continue;
            }
            // A handler run earlier in this round may have unwatched this one.
            int still = 0;
            for (const PumpWatch &w : pump_watches)
                if (w.fd == ready[i].fd && w.fn == ready[i].fn)
                    still = 1;
            if (!still)
                continue;
            ready[i].fn(fds[i].fd, fds[i].revents, ready[i].ctx);
            calls++;
        }
    }
    if (keyboard_pending_ms() == 0)
        keyboard_service();
    calls += pump_run_ticks();
    return calls;
}

// Until the next tick that matters at most; the virtual source is moved on one tick instead.
int pump_idle()
{
    int ms = tick_ms_until_next();
    if (ms < 0) {
        tick_source_advance(1);
        return pump(0);
    }
    return pump(pump_tick_handler && pump_tick_quiet ? tick_ms_real(kPumpMaxSleepMs) : ms);
}

// The same, waking at tick `until` at the latest.
int pump_idle_until(int64_t until)
{
    int ms = tick_ms_until(until);
    if (ms < 0) {
        tick_source_advance(1);
        return pump(0);
    }
    return pump(ms < kPumpMaxSleepMs ? ms : kPumpMaxSleepMs);
}

// No watches, no tick handler, ticks on.
void pump_reset()
{
    pump_table_ready = 0;
    pump_table_init();
    pump_tick_handler = nullptr;
    pump_tick_quiet = nullptr;
    pump_last_tick = 0;
    pump_ticks_off = 0;
    pump_in_ticks = 0;
}
