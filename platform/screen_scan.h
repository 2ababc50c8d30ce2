// The local screen's block scan (screen_scan.cpp), shared with the stream that applies its runs
// (screen_stream.cpp). Internal to platform/screen_*.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t kEsc = 27;
constexpr uint8_t kDel = 127;

// The scans read whole 64-byte blocks and sequences up to 18 bytes past where they look, so a
// buffer they look at has a block to spare; what lies past its bytes is read, never used.
constexpr size_t kScanBlock = 64;

// From p[a] (a run's start, the driver in text state) to the first byte of p[0, n) that a run
// keeping to the cursor's row cannot hold; n when there is none. A row-keeping sequence that
// starts before the end is not checked for being whole here.
size_t screen_scan_blocks(const uint8_t *p, size_t a, size_t n);
