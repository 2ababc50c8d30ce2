// The caller's line of a DOOR32.SYS call: lines 1 and 2 name it. A telnet node's socket is a
// descriptor the host left open for us; a serial node's handle is an inherited tty or a COM
// port number. The descriptor belongs to the host: it is never closed here, never marked
// close-on-exec, so runbat, dropfix and the doors of the loop inherit it as velmoran did.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/terminal/line.h"
#include "platform/serial_ports.h"
#include "platform/sysoplog.h"

constexpr int kD32Local = 0, kD32Serial = 1, kD32Telnet = 2;
constexpr int kComPorts = 4; // COM1..COM4

// 1 when fd is an open descriptor of this process.
static int fd_open(long fd)
{
    return fd >= 0 && fd <= INT32_MAX && fcntl(static_cast<int>(fd), F_GETFD) != -1;
}

// Why fd cannot carry a caller, or nullptr when it is a connected stream socket. A listening
// socket would leave the caller unserved while the node is held, and a datagram or seqpacket
// socket would send the screens to whoever is at its far end, so neither is taken.
static const char *socket_unfit(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return "that descriptor is open but is no socket";
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) == 0 && value)
        return "that descriptor is a listening socket, not a caller's connection";
    len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) != 0 || value != SOCK_STREAM)
        return value == SOCK_DGRAM       ? "that descriptor is a datagram socket, not a stream"
               : value == SOCK_SEQPACKET ? "that descriptor is a seqpacket socket, not a stream"
                                         : "that descriptor is no stream socket";
    struct sockaddr_storage peer;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0)
        return "that socket is connected to no caller";
    return nullptr;
}

// The telnet setting for a handed-over socket: telnet, unless HALVORIA_TELNET=0 says not.
static int door32_telnet()
{
    const char *env = getenv("HALVORIA_TELNET");
    if (env && (env[0] == '0' || env[0] == '1') && env[1] == 0)
        return env[0] - '0';
    return 1;
}

// The message for a DOOR32.SYS line that names nothing usable; the call then ends as on a
// port that cannot be opened.
static void door32_unusable(const char *why)
{
    if (ck_comm_type == ck_COMM_NOT_A_NUMBER)
        sysoplog(kLogError, "DOOR32.SYS line 1 is no comm type number, handle %ld: %s; the call "
                            "ends",
                 static_cast<long>(ck_comm_handle), why);
    else
        sysoplog(kLogError, "DOOR32.SYS names comm type %d, handle %ld: %s; the call ends",
                 ck_comm_type, static_cast<long>(ck_comm_handle), why);
}

// Chooses the caller's line from DOOR32.SYS lines 1 and 2. Returns 1 when they decide (then
// *dev is the line, or null when it names nothing usable and the sysop has been told), 0 when
// the usual port choice goes on with COM *com (a serial node given by its port number).
int door32_line(int *com, UartDevice **dev)
{
    *dev = nullptr;
    if (ck_DOOR32 != 1 || (ck_local & 1) || port_from_cmdline)
        return 0;
    long h = ck_comm_handle;
    if (ck_comm_type == kD32Telnet) {
        if (h > 0 && fd_open(h)) {
            int fd = static_cast<int>(h);
            if (const char *unfit = socket_unfit(fd)) {
                door32_unusable(unfit);
                return 1;
            }
            *dev = uart_stream_open(fd, fd, door32_telnet(), 0);
            if (!*dev)
                door32_unusable("the socket cannot be used");
            return 1;
        }
        // Handle -1 or 0 (hosts that keep the caller on standard input and output), or a
        // descriptor the host did not pass on.
        if (!stderr_is_stdin())
            fprintf(stderr,
                    "%s: DOOR32.SYS handle %ld is %s: the caller is served on standard input "
                    "and output\n",
                    progname, h, h <= 0 ? "no descriptor of its own" : "not open here");
        char why[kSerialWhyLen];
        *dev = serial_port_open(kSerialStdio, why, sizeof why);
        if (!*dev)
            door32_unusable(why);
        return 1;
    }
    if (ck_comm_type == kD32Serial) {
        if (fd_open(h) && isatty(static_cast<int>(h))) {
            *dev = uart_tty_open(nullptr, static_cast<int>(h));
            if (!*dev)
                door32_unusable("the terminal cannot be used");
            return 1;
        }
        if (h >= 1 && h <= kComPorts) {
            *com = static_cast<int>(h);
            ck_port = static_cast<int16_t>(h);
            ck_aport[0] = static_cast<char>('0' + h);
            ck_aport[1] = 0;
            return 0;
        }
        door32_unusable(fd_open(h) ? "that descriptor is open but is no terminal"
                                   : "it is no open terminal and no COM port 1 to 4");
        return 1;
    }
    if (ck_comm_type != kD32Local)
        door32_unusable("no comm type of DOOR32.SYS (0 local, 1 serial, 2 telnet)");
    return 1;
}
