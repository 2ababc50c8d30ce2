// The sysop console's own shared names: the status rows (status*.cpp) and the sysop's keys,
// shell and chat (sysop_*.cpp). The rest of the kit sees only what kit.h and ck.h declare.
#pragma once
#include <cstdint>

#include "kit/host/host.h"

// Rows and attributes of the status display, counted from 1 as ck_set_r_c takes them.
constexpr int kStatusRow1 = 24;
constexpr int kStatusRow2 = 25;
constexpr int kSysopFlagCol = 74;      // the blank between the two times of line 1
constexpr uint8_t kAttrNode = 0x0B;    // light cyan: the node number of most drop files
constexpr uint8_t kAttrStatus = 0x70;  // black on light grey: everything else
constexpr uint8_t kAttrAlarm = 0xF0;   // blinking black on white: alarms and the sysop flag
constexpr int kStatusLineLen = 80;     // one status line, without its terminator

// What the status rows show (status_mode).
enum {
    STATUS_NORMAL = 1,
    STATUS_HELP = 2,
    STATUS_PORT = 3,
    STATUS_FLAG = 5,   // a pending sysop-flag change, drawn once
    STATUS_BLANK = 6,
};

// sysop_flag_key: which sysop key came last.
enum { FLAG_KEY_N = 0, FLAG_KEY_X = 1, FLAG_KEY_OTHER = 2 };

// ---- kit/host/status.cpp: drawing by status_mode ------------------------------------------

extern int16_t sysop_flag_key;
extern char status_line1[kStatusLineLen + 1];
extern char status_line2[kStatusLineLen + 1];
void draw_status();
void cycle_status();               // Alt-H
void set_sysop_flag(int code);     // Alt-N (0), Alt-X (1)
void show_sysop_flag(int change);  // 0: as the image holds it; 1: the last key's change
int dropfile_is_pcboard();         // PCBOARD.SYS is the drop file (either layout)

// ---- kit/host/status_lines.cpp: what each mode draws ----------------------------------------

void draw_node_field();
void draw_normal_lines();
void draw_key_help();
void draw_port_status();
void draw_blank_rows();

// ---- kit/host/sysop_shell.cpp -----------------------------------------------------------------

// Runs the command interpreter at path on the sysop's terminal and waits for it; 0 when it ran.
// Tests may put their own runner in its place.
extern int (*sysop_shell_runner)(const char *path);
int sysop_shell_spawn(const char *path);
const char *sysop_shell_path();    // COMSPEC, else SHELL, else /bin/sh
void sysop_shell();                // F5

// ---- kit/host/sysop_chat.cpp ----------------------------------------------------------------

extern int16_t chat_active;        // 1 while the sysop chats with the caller
void sysop_chat();                 // F10

// ---- kit/host/sysop_time.cpp ------------------------------------------------------------------

extern char dropfile_path[];       // the drop file as the door opened it (for the minutes given)
void sysop_give_time(int sign);    // Alt-U (+1), Alt-D (-1): 5 minutes, here and in the file

// ---- kit/host/sysop_keys.cpp ------------------------------------------------------------------

void screen_toggle();              // F9
void sysop_keys_reset();
