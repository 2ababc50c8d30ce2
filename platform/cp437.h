// Code page 437: the PC's glyph for every code (the local screen), and the upper half as UTF-8
// for a caller whose terminal expects UTF-8. One table behind both, in cp437.cpp.
#pragma once
#include <array>
#include <cstdint>

// CP437 to Unicode, every one of the 256 codes a glyph.
extern const uint32_t cp437_unicode[256];

// Codes 80h-FFh as UTF-8, indexed by code - 80h: the bytes in the low three bytes (first byte
// lowest), their count in the top byte. Every one is two or three bytes long, none holds 0xFF.
extern const std::array<uint32_t, 128> cp437_utf8;
constexpr int kCp437Utf8Max = 3;    // bytes of the longest
// Every code as a UTF-8 terminal takes it, packed the same way: below 80h the code itself, one
// byte long (control bytes and escapes pass unchanged); above it the entry of cp437_utf8. A
// table without a branch, for the line's loop over long screens.
extern const std::array<uint32_t, 256> cp437_utf8_line;

// The code 80h-FFh whose glyph is the code point cp, or -1 (ASCII and the control range are
// not looked up: a typed glyph must never turn into a control key).
int cp437_from_unicode(uint32_t cp);
