// What the pump does for a line device in the platform tests: poll its descriptors once and hand
// it what was ready.
#pragma once
#include <poll.h>

#include "platform/uart.h"

inline void tu_service(UartDevice *d, int ms = 50)
{
    struct pollfd p[2];
    int fds[2];
    int n = 0;
    for (int slot = 0; slot < 2; slot++) {
        short ev = 0;
        int fd = d->watch(d, slot, &ev);
        if (fd >= 0) {
            p[n] = pollfd{fd, ev, 0};
            fds[n++] = fd;
        }
    }
    if (n == 0 || poll(p, (nfds_t)n, ms) <= 0)
        return;
    for (int i = 0; i < n; i++)
        if (p[i].revents)
            d->service(d, fds[i], p[i].revents);
}
