// The text of the top batch loop KESTA.BAT as setup writes it, for tests that run the loop.
#pragma once
#include <string>

// The 17 lines of KESTA.BAT for BBS directory b and Halvoria directory h (both ending in a
// separator), CR LF ended.
std::string tu_kesta_bat(const std::string &b, const std::string &h);
// The 18 lines setup writes for a DOOR32.SYS board (b the directory of its DOOR32.SYS).
std::string tu_kesta_door32_bat(const std::string &b, const std::string &h);
