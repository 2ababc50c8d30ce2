// Which Linux device stands for a PC serial port: COM1..COM4 are /dev/ttyS0..3 unless
// HALVORIA_COM1..4 name another device or "stdio" (the connection the BBS handed over on
// standard input and output); a port given by address and IRQ is the /dev/ttyS* whose
// /sys/class/tty entry has that port and irq.
#pragma once
#include <cstddef>

#include "platform/uart.h"

constexpr int kSerialPathLen = 256;
constexpr const char *kSerialStdio = "stdio";

// The device for COM com into out. 0, or -1 when com is not 1..4.
int serial_port_path(int com, char *out, size_t n);
// The /dev name of the tty whose port and irq files under root (normally /sys/class/tty)
// say base and irq. 0, or -1 when none matches.
int serial_port_match(const char *root, unsigned base, int irq, char *out, size_t n);
// What standard input is, when it can carry a caller: "a socket", "this session's terminal",
// "a terminal", "a pipe", or kSerialListening for a socket that only listens (a host that
// forgot to accept); null when it is none of them (closed, /dev/null, a file).
const char *serial_stdio_kind();
extern const char kSerialListening[];
constexpr int kSerialWhyLen = 384;
// Opens the caller's line at path ("stdio": descriptors 0 and 1). A tty becomes the tty device,
// a FIFO a stream. Null when it cannot be the caller's line, and then why (when not null) says
// so in a few words: no such device, in use by another process (its lock file, an flock on it,
// or an exclusive open), not a line at all.
UartDevice *serial_port_open(const char *path, char *why, size_t n);
