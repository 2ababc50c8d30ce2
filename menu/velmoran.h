// The door menu program: program-wide state and the functions of its module, in sections by
// the file that defines each name. Widths include the terminator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/dosfs.h"

// ---- menu/menu_main.cpp: program state, title, the two ways out ----------------------------

constexpr int kWheredsLen = 81;
constexpr int kExitMsgLen = 40;
constexpr int kTitleLen = 81;
constexpr int kMenuNameLen = 20;    // menfile, menubeg
constexpr int kMenuPathLen = 61;    // mendirnam, batdirnam
constexpr int kLockLen = 5;
constexpr int kBeforeLen = 20;

extern char whereds[kWheredsLen];       // drop-file path as the kit upper-cased it
extern char exit_msg[kExitMsgLen];      // logoff message 0 at close
extern char temporname[kTitleLen];      // bbsname + " Doors"
extern char bbsnamedor[kTitleLen];      // temporname centred on 80 columns
extern char menfile[kMenuNameLen];      // file name of the current menu
extern char menubeg[kMenuNameLen];      // display base name of the current menu
extern char mendirnam[kMenuPathLen];    // menfiledir + menfile
extern char batdirnam[kMenuPathLen];    // path of the chosen door's batch file
extern char lockyn[kLockLen];           // lockout flag of the chosen entry
extern char before[kBeforeLen];         // line 2 of SECTIME.TMP with its line end
extern int RIP;                         // the caller uses RIP graphics
extern int RIP_on_screen;               // a .RIP screen is on the caller's screen
extern int RIC_on_screen;               // a menu's RIP control file is on the caller's screen

// The main menu: its file and display base name always travel together.
constexpr const char *kMainMenu = "velmoran.men";
constexpr const char *kMainMenuBeg = "velm";

extern int menu_door_open;              // 1 once ck_open_door succeeded (messages then go local)

void menu_reset();                      // every global of the module to its initial value
void shut_down();                       // atexit: closes the door
void back_to_BBS();                     // prepares the goodbye of a caller who leaves
void make_title();                      // temporname and bbsnamedor from bbsname
void set_main_menu();                   // menfile, menubeg and mendirnam of the main menu
void set_menu_path();                   // mendirnam = menfiledir + menfile
void menu_kit_settings();               // the kit switches main sets before opening the door
// A message for the sysop only: the local screen once the door is open, stderr before.
void local_msg(const char *s);
// A fault the run cannot go on from: the message for the sysop, the caller's goodbye, exit 1.
[[noreturn]] void menu_fatal(const char *s, const char *why = nullptr);
// local_msg, and the same text as a line of the sysop log at level.
void local_msg_logged(int level, const char *s);
// Bounded copy that always terminates; returns 1 when src did not fit whole.
int menu_copy(char *dst, size_t dstlen, const char *src);

// ---- menu/ctlfile.cpp: velmoran.ctl ------------------------------------------------------------

constexpr int kCtlValueMax = 40;        // characters kept of each control-file line
extern char bbsname[41];
extern char clrmenyn[5];
extern char showmain[5];
extern char dspdir[51];
extern char menfiledir[41];
extern char batfiledir[41];
extern char hvhomedir[51];

void getctlinfo();
void ctlfile_reset();

// ---- menu/listing.cpp: menu files and the door listing -----------------------------------------

constexpr int kMenuLineLen = 126;       // a menu line of up to 125 characters is read whole

// One menu line taken apart. Pointers point into the caller's copy of the line.
struct MenuEntry {
    const char *desc;
    const char *file;
    const char *level;
    const char *lock;
    const char *disp;                   // "" when absent
    int fields;                         // how many of the five fields were present
};

// Reads one physical line of a menu file (the line end dropped, an over-long tail skipped);
// returns 0, or -1 at end of file.
int menu_getline(DosFile *f, char *buf, size_t len);
// Reads on to just past the next line end (or the end of the file): the tail of an over-long
// line that a reader has taken all it keeps of.
void menu_skip_line(DosFile *f, int lone_cr); // 1: a lone CR ends a line too (menu files)
// Splits a line in place into its fields; returns the number of fields found.
int menu_split(char *line, MenuEntry *e);
// A level read as the standard text-to-number conversion would, held in 16 bits.
int16_t menu_level(const char *s);
// 1 when the file name's extension (after its first period) is "men" in any case.
int is_submenu(const char *file);
// Builds the listing cell of entry i into out.
void make_cell(char *out, size_t outlen, int i, const char *desc);

int showmenu();
int listdoors(int showem);

// ---- menu/choose.cpp: the choice and the launch -----------------------------------------------

constexpr int kChoiceLen = 256;

// What a typed choice asks for (the entry number itself is returned beside it).
enum MenuChoice {
    CHOICE_RELIST = 0,    // empty: list again
    CHOICE_EXIT = 1,      // X
    CHOICE_MAIN = 2,      // Q
    CHOICE_REDISPLAY = 3, // R
    CHOICE_NUMBER = 4,    // a number from 1 to maxdoor in *n
    CHOICE_INVALID = 5,   // anything else
};
int parse_choice(const char *choice, int maxdoor, int *n);
// Makes the home directory current when hvhomedir names a drive (or starts with '/').
void go_home();
// Writes DORTORUN.BAT for leaving; 0, or -1 when it cannot be written.
int write_exit_bat();
// Writes DORTORUN.BAT for the door whose batch file is open in bat; 0 or -1.
// A door's batch file larger than this is refused: a menu entry naming a device or a huge file
// must not fill the disk through DORTORUN.BAT. Real ones are a few lines long.
constexpr long kDoorBatMax = 1L << 20;
// 0 written; -1 DORTORUN.BAT could not be written; -2 the door's file grew past kDoorBatMax.
int write_door_bat(DosFile *bat, const char *file);

int whichdoor();
int runit(int n);

// ---- menu/sectime.cpp: SECTIME.TMP ---------------------------------------------------------------

constexpr int kSectimeValue = 18;       // characters kept of each SECTIME.TMP line

const char *credits();
int sectime_first_pass();
void opencredit();
void whichmen();
void sectime_reset(); // forgets whether this run found SECTIME.TMP

// ---- menu/clrscr.cpp ---------------------------------------------------------------------------------

void clear_screen();

// ---- menu/rip.cpp: the RIP test and display files ------------------------------------------------

int show_file(const char *file_begining, int check_security);
void display_RIC(const char *file_begining, int menu);
void display_RIP(const char *clrfile, const char *ripfile);
int check_for_RIP();

// ---- menu/usage.cpp: usage log, BULLETIN.DAT, the opening bulletin ---------------------------------

void logfile(const char *nameofdoor);
void updatebull(const char *nameofdoor);
void openbullet();
// One run of a door counted at the date now in the BULLETIN.DAT at path (updatebull's work):
// 0, 1 when the file cannot be created or opened, 2 when the record cannot be written.
int bull_count_run(const char *path, const char *nameofdoor, const struct tm *now);
