// Descriptors passed over a UNIX socket.
#pragma once
#include <sys/types.h>

#include <cstddef>

// ---- fdpass.cpp ----------------------------------------------------------------------------

// Sends buf (n bytes, at least one) with descriptor fd (-1: none) on socket s. 0, or -1.
int fdpass_send(int s, const void *buf, size_t n, int fd);
// Receives up to n bytes into buf on s, and the descriptor that came with them into *fd (-1:
// none; any further one is closed), close-on-exec. flags are recvmsg's (MSG_DONTWAIT). The
// byte count, 0 at the end, -1 on error.
ssize_t fdpass_recv(int s, void *buf, size_t n, int *fd, int flags);
