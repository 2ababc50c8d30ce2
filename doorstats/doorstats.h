// doorstats: the door counts of BULLETIN.DAT for the sysop (a table, CSV) and for the callers
// (an ANSI opening bulletin).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// BULLETIN.DAT: 116-byte records, little-endian, no header (the menu's usage.cpp writes them).
constexpr int kBullRecLen = 116;
constexpr int kBullNameLen = 40;  // the description in upper case, NUL-ended
constexpr int kBullMonthAt = 40;  // twelve slots of times (int32) and year (int16)
constexpr int kBullSlotLen = 6;
constexpr int kBullTotalAt = 112; // int32: every run ever
constexpr int kMonths = 12;

// One door as the statistics show it.
struct DoorRow {
    std::string name;         // as stored, control characters turned into '?'
    int64_t month[kMonths];   // runs in each month of the window, oldest first
    int64_t window;           // the sum of month[]
    int64_t total;            // every run ever
    int record;               // its record number in the file, from 1
};

// What was read, the window of twelve months it is shown for, and the notes for the sysop.
struct DoorStats {
    std::vector<DoorRow> rows;      // sorted by use: total, then the window, then the name
    int end_year = 0;               // the last month of the window (month 0..11)
    int end_month = 0;
    int64_t month_sum[kMonths] = {}; // all doors, each month of the window
    int64_t total_sum = 0;
    std::vector<std::string> notes;  // one line each, for standard error
};

// ---- doorstats_read.cpp -----------------------------------------------------------------

// Results of doorstats_read.
enum {
    DS_READ_OK = 0,
    DS_READ_MISSING = 1, // no such file: no door has been run yet (an empty result)
    DS_READ_FAILED = 2,  // it exists but cannot be opened, locked or read (errno set)
};

// Reads the BULLETIN.DAT at path (a DOS or host path), up to kReadMaxBytes, a chunk at a time
// under the shared lock that keeps a menu's update out while that chunk is read. bytes gets the
// content; notes, when given, a line when the file was longer than what is read.
constexpr long kReadMaxBytes = kBullRecLen * 131072L; // 131072 doors: far past any real board
int doorstats_read(const char *path, std::string *bytes,
                   std::vector<std::string> *notes = nullptr);

// Turns the file's bytes into rows for the twelve months that end with end_month of end_year,
// sorted by use, with a note for each thing outside the format (a partial record at the end,
// a negative count) and for each count that has reached its largest value.
void doorstats_build(const std::string &bytes, int end_year, int end_month, DoorStats *st);

// The path of BULLETIN.DAT for the home in the current directory: the menu directory of
// velmoran.ctl (line 5) followed by bulletin.dat, or bulletin.dat when there is no control file.
void doorstats_default_path(char *out, size_t outlen);

// ---- doorstats_show.cpp -----------------------------------------------------------------

// The table for a terminal (UTF-8, LF line ends).
std::string doorstats_table(const DoorStats &st);
// The same as CSV: a header row, then a row per door (LF line ends).
std::string doorstats_csv(const DoorStats &st);

// The lines of an opening bulletin that the door kit's display routine counts for paging: a
// line feed is a line, and so is every run of 82 bytes without one (escape sequences count).
int doorstats_kit_lines(const std::string &screen);
// The same as a CP437 ANSI screen for the callers, CR LF ended, no wider than 80 columns, of at
// most max_lines lines, each of which the kit's display routine counts once. The menu shows it
// without paging and asks for Enter below it, so max_lines + 2 rows show it whole. Doors that
// do not fit are summed in one row.
std::string doorstats_ansi(const DoorStats &st, int max_lines);
constexpr int kAnsiMinLines = 9;     // the frame, the header, the totals and one door
constexpr int kAnsiDefaultLines = 22; // the sysop's 23 rows above the status rows, less the prompt
