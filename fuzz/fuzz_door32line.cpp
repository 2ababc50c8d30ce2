// The caller's line chosen from DOOR32.SYS lines 1 and 2: any comm type and handle, where the
// handle may name one of the descriptors kept open here of every kind a host could leave (a
// stream socket, a listening one, datagram and seqpacket sockets, a pipe, a file, a tty). Only a
// connected stream socket or a tty becomes the line.
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_dropfile.h"
#include "kit/terminal/line.h"

constexpr int kFdBase = 20; // descriptors 20..27 hold the kinds below, 28..35 their far ends
enum Kind { K_STREAM, K_LISTEN, K_DGRAM, K_SEQPACKET, K_PIPE, K_FILE, K_TTY, K_UDP, K_COUNT };

// Puts a descriptor of kind k at kFdBase + k when none is open there (a device may have closed
// one it was given).
static void keep_fd(int k)
{
    int at = kFdBase + k;
    if (fcntl(at, F_GETFD) != -1)
        return;
    int fd = -1, sv[2], other = -1;
    switch (k) {
    case K_STREAM:
    case K_DGRAM:
    case K_SEQPACKET:
        if (socketpair(AF_UNIX, k == K_STREAM ? SOCK_STREAM : k == K_DGRAM ? SOCK_DGRAM
                                                                           : SOCK_SEQPACKET,
                       0, sv) == 0)
            fd = sv[0], other = sv[1];
        break;
    case K_LISTEN: {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0)
            abort();
        break;
    }
    case K_UDP:
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        break;
    case K_PIPE:
        if (pipe(sv) == 0)
            fd = sv[0], other = sv[1];
        break;
    case K_FILE:
        fd = open("/dev/null", O_RDWR);
        break;
    case K_TTY:
        if (openpty(&other, &fd, nullptr, nullptr, nullptr) != 0)
            fd = -1;
        break;
    }
    if (fd < 0)
        abort();
    dup2(fd, at);
    close(fd);
    // The far ends stay open, each in a place of its own, so the sockets look connected; a
    // new one replaces the old.
    if (other >= 0) {
        dup2(other, kFdBase + K_COUNT + k);
        close(other);
    }
}

// One input: line 1, line 2 (or a handle of ours), the rest of DOOR32.SYS.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fz_quiet_program(argc, argv, "2");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fz_first_input())
        kit_reset_all();
    for (int k = 0; k < K_COUNT; k++)
        keep_fd(k);
    FuzzedDataProvider in(data, size);
    std::string comm = in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange<int>(-3, 4))
                                        : in.ConsumeRandomLengthString(12);
    int ours = kFdBase + in.ConsumeIntegralInRange<int>(0, 2 * K_COUNT);
    std::string handle = in.ConsumeBool() ? std::to_string(ours) : in.ConsumeRandomLengthString(24);
    std::string file = comm + "\r\n" + handle + "\r\n" + in.ConsumeRemainingBytesAsString();
    fz_put_text("DOOR32.SYS", file);
    char path[] = "DOOR32.SYS";
    if (door_read_dropfile(path) == 0) {
        int com = 0;
        UartDevice *dev = nullptr;
        int decided = door32_line(&com, &dev);
        if (dev) {
            int fd = static_cast<int>(ck_comm_handle);
            int k = (fd - kFdBase) % K_COUNT; // a far end is of its near end's kind
            // Only a connected stream socket (telnet) or a terminal (serial) is a caller's line.
            if (!((ck_comm_type == 2 && k == K_STREAM) || (ck_comm_type == 1 && k == K_TTY) ||
                  (ck_comm_type == 2 && (ck_comm_handle <= 0 || fcntl(fd, F_GETFD) == -1))))
                abort();
            dev->close(dev);
        }
        // Not decided here: a local login, or a serial node named by its COM port number.
        if (!decided && !(ck_local & 1) && ck_comm_type == 1 && (com < 1 || com > 4))
            abort();
    }
    kit_reset_all();
    return 0;
}
