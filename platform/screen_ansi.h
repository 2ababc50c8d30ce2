// Between the console ANSI driver (screen_dos.cpp) and the stream writer (screen_stream.cpp):
// the driver's parser state and its row-keeping sequences, for applying long runs in bulk.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- screen_dos.cpp ----------------------------------------------------------------------------
int ansi_in_text();                                           // no sequence under way
void ansi_apply_seq(const uint8_t *p, size_t len); // a whole m/C/D/K sequence, as byte by byte
int ansi_seq_column(const uint8_t *p, size_t len, int col); // column after a C or D
int ansi_reverse_state();

// ---- screen_bios.cpp ---------------------------------------------------------------------------
void screen_blank_rows(int top, int bottom); // rows as a scroll of all their lines leaves them
void screen_put_run(const uint8_t *p, size_t n, uint8_t attr); // printable bytes from the cursor

// ---- screen_stream.cpp -------------------------------------------------------------------------
void screen_stream_reset();
