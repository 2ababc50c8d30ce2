// Port names to devices, and opening the right kind of device for each.
#include "platform/serial_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// COM com: the environment's choice, else the standard device.
int serial_port_path(int com, char *out, size_t n)
{
    if (com < 1 || com > 4 || n == 0)
        return -1;
    char name[16];
    snprintf(name, sizeof name, "HALVORIA_COM%d", com);
    const char *env = getenv(name);
    if (env && env[0])
        snprintf(out, n, "%s", env);
    else
        snprintf(out, n, "/dev/ttyS%d", com - 1);
    return 0;
}

// The first line of a small sysfs file, or "" when it cannot be read.
static void read_line(const char *path, char *buf, size_t n)
{
    buf[0] = 0;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    if (!fgets(buf, (int)n, f))
        buf[0] = 0;
    fclose(f);
    buf[strcspn(buf, "\r\n")] = 0;
}

// Scans root/*/port and root/*/irq for base and irq.
int serial_port_match(const char *root, unsigned base, int irq, char *out, size_t n)
{
    DIR *dir = opendir(root);
    if (!dir)
        return -1;
    int rc = -1;
    struct dirent *e;
    while ((e = readdir(dir)) != nullptr) {
        if (e->d_name[0] == '.')
            continue;
        char path[kSerialPathLen + 2 * sizeof e->d_name];
        char text[64];
        snprintf(path, sizeof path, "%s/%s/port", root, e->d_name);
        read_line(path, text, sizeof text);
        if (!text[0])
            continue;
        char *end = nullptr;
        unsigned long port = strtoul(text, &end, 16);
        if (end == text || port != base)
            continue;
        snprintf(path, sizeof path, "%s/%s/irq", root, e->d_name);
        read_line(path, text, sizeof text);
        if (!text[0] || atoi(text) != irq)
            continue;
        snprintf(out, n, "/dev/%.*s", (int)(n > 6 ? n - 6 : 0), e->d_name);
        rc = 0;
        break;
    }
    closedir(dir);
    return rc;
}

// The right device for path.
UartDevice *serial_port_open(const char *path)
{
    if (!path || !path[0])
        return nullptr;
    if (strcmp(path, kSerialStdio) == 0) {
        if (isatty(0)) {
            UartDevice *d = uart_tty_open(nullptr, 0);
            if (d)
                return d;
        }
        return uart_stream_open(0, 1, -1, 0);
    }
    UartDevice *d = uart_tty_open(path, -1);
    if (d)
        return d;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    d = uart_stream_open(fd, fd, -1, 1);
    if (!d)
        close(fd);
    return d;
}
