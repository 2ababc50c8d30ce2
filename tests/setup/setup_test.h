// Helpers for setup's in-process tests: key scripts, a scratch current directory, screen rows.
#pragma once
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup/setup.h"
#include "support/testutil.h"

// Key words from a readable script: plain characters as typed, "\r" Enter, "\x1b" Escape,
// "\b" Backspace, and {UP} {DN} {LT} {RT} {HOME} {END} {PGUP} {PGDN} for the extended keys.
inline std::vector<uint16_t> keys_of(const std::string &s)
{
    static const struct { const char *name; uint16_t key; } ext[] = {
        {"{UP}", 0x4800},   {"{DN}", 0x5000},  {"{LT}", 0x4B00},   {"{RT}", 0x4D00},
        {"{HOME}", 0x4700}, {"{END}", 0x4F00}, {"{PGUP}", 0x4900}, {"{PGDN}", 0x5100},
    };
    std::vector<uint16_t> words;
    for (size_t i = 0; i < s.size();) {
        bool hit = false;
        for (const auto &e : ext) {
            size_t n = strlen(e.name);
            if (s.compare(i, n, e.name) == 0) {
                words.push_back(e.key);
                i += n;
                hit = true;
                break;
            }
        }
        if (!hit)
            words.push_back(static_cast<uint8_t>(s[i++]));
    }
    return words;
}

inline void script(const std::string &s)
{
    std::vector<uint16_t> k = keys_of(s);
    twin_key_script(k.data(), static_cast<int>(k.size()));
}

// Runs a test in a fresh scratch directory as the current directory, with setup reset.
struct SetupDir {
    TempDir dir{"hvsetup"};
    char old[4096];
    SetupDir()
    {
        if (!getcwd(old, sizeof old))
            old[0] = 0;
        if (chdir(dir.path.c_str()) != 0)
            abort();
        screen_reset();
        setup_reset();
    }
    ~SetupDir()
    {
        if (old[0] && chdir(old) != 0)
            abort();
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

// The characters of screen row r (0-based), trailing blanks cut.
inline std::string srow(int r)
{
    char buf[kScreenCols + 1];
    for (int c = 0; c < kScreenCols; c++)
        buf[c] = static_cast<char>(screen_cells[r][c].ch);
    buf[kScreenCols] = 0;
    std::string s(buf);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The whole screen as text, one row a line.
inline std::string sscreen()
{
    std::string s;
    for (int r = 0; r < kScreenRows; r++)
        s += srow(r) + "\n";
    return s;
}
