// Program-wide state of the door menu, the title line and the two ways out (a door follows, or
// the caller goes back to the BBS).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "kit/ck.h"
#include "menu/velmoran.h"
#include "platform/sysoplog.h"
#include "platform/tty.h"

char progname[21] = "Halvoria v2.7";

char whereds[kWheredsLen];
char exit_msg[kExitMsgLen] = "Loading . . .\n\r";
char temporname[kTitleLen];
char bbsnamedor[kTitleLen];
char menfile[kMenuNameLen];
char menubeg[kMenuNameLen];
char mendirnam[kMenuPathLen];
char batdirnam[kMenuPathLen];
char lockyn[kLockLen];
char before[kBeforeLen];
int RIP;
int RIP_on_screen;
int RIC_on_screen;
int menu_door_open;

static const char kLoadingMsg[] = "Loading . . .\n\r";
static const char kReturningMsg[] = "Returning to BBS . . .\n\r";

// Bounded copy that always terminates; 1 when src was cut.
int menu_copy(char *dst, size_t dstlen, const char *src)
{
    if (dstlen == 0)
        return 1;
    size_t n = strlen(src);
    int cut = 0;
    if (n >= dstlen) {
        n = dstlen - 1;
        cut = 1;
    }
    memcpy(dst, src, n);
    dst[n] = 0;
    return cut;
}

// Puts every global of the module back to its initial value (tests run many starts in one process).
void menu_reset()
{
    whereds[0] = 0;
    menu_copy(exit_msg, sizeof exit_msg, kLoadingMsg);
    temporname[0] = 0;
    bbsnamedor[0] = 0;
    menfile[0] = 0;
    menubeg[0] = 0;
    mendirnam[0] = 0;
    batdirnam[0] = 0;
    lockyn[0] = 0;
    before[0] = 0;
    RIP = 0;
    RIP_on_screen = 0;
    RIC_on_screen = 0;
    menu_door_open = 0;
    ctlfile_reset();
    sectime_reset();
}

// The sysop's messages: before the door is open there is no local screen yet, and fd 1 may be
// the caller's connection, so they go to stderr. Afterwards they go to the local screen, where
// "\n" is written as the DOS console wrote it (CR LF).
void local_msg(const char *s)
{
    if (!menu_door_open) {
        if (tty_write_stops(2))
            return; // in the background of a terminal that would stop us: the log has it
        size_t n = strlen(s);
        if (n > 0 && write(2, s, n) < 0)
            return;
        if (n == 0 || s[n - 1] != '\n') {
            if (write(2, "\n", 1) < 0)
                return;
        }
        return;
    }
    char buf[2];
    buf[1] = 0;
    for (const char *p = s; *p; p++) {
        if (*p == '\n')
            ck_s_putsn("\r");
        buf[0] = *p;
        ck_s_putsn(buf);
    }
}

// 1 once an error stopped the run, so that its end is not logged as the caller's leaving.
static int menu_failed;

// The message without the line ends around it, for the log.
static void log_text(char *out, size_t size, const char *s)
{
    while (*s == '\n' || *s == '\r')
        s++;
    menu_copy(out, size, s);
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r'))
        out[--n] = 0;
}

// Says what stopped the run and ends it as leaving ends it, with errorlevel 1. The sysop's
// screen may be nobody's (a socket host), so the log has it too, with why where it is known.
void menu_fatal(const char *s, const char *why)
{
    local_msg(s);
    char text[kMenuPathLen + 80];
    log_text(text, sizeof text, s);
    sysoplog(kLogError, "%s%s%s; the call ends", text, why ? ": " : "", why ? why : "");
    menu_failed = 1;
    back_to_BBS();
    exit(1);
}

// A message for the sysop's screen that the log keeps as well.
void local_msg_logged(int level, const char *s)
{
    local_msg(s);
    char text[kMenuPathLen + 80];
    log_text(text, sizeof text, s);
    sysoplog(level, "%s", text);
}

// How the call ended, for the log, once the door is closing and the caller goes back.
static void log_call_end()
{
    static const char *const why[] = {"the caller left", "carrier lost",
                                      "keyboard timeout", "the sysop sent the caller back",
                                      "time expired"};
    // A line lost before the kit says why (the port could not be opened) is a carrier lost.
    const char *how = ck_DUMP_USER != 1 ? why[0] : ck_option == 0 ? why[1]
                    : ck_option < 5    ? why[ck_option]
                                       : "the kit dropped the caller";
    sysoplog(kLogNotice, "call ends: %s; %d minutes left", how,
             ck_mins_left_system() + ck_time_credit);
}

// Copies exit_msg over the kit's logoff message 0, the text the caller sees at close.
static void set_logoff_msg()
{
    if (ck_logoff_msgs && ck_logoff_msgs[0])
        menu_copy(ck_logoff_msgs[0], kMsgLen, exit_msg);
}

// Runs at exit once the door is open: the kit says goodbye and gives everything back.
void shut_down()
{
    if (!menu_door_open)
        return;
    menu_door_open = 0;
    if (!menu_failed && strcmp(exit_msg, kReturningMsg) == 0)
        log_call_end();
    ck_close_door();
}

// The caller leaves: the goodbye reads "Returning to BBS", and a RIP screen is reset.
void back_to_BBS()
{
    menu_copy(exit_msg, sizeof exit_msg, kReturningMsg);
    set_logoff_msg();
    if (RIP == 1 && (RIP_on_screen == 1 || RIC_on_screen == 1)) {
        RIP_on_screen = 0;
        RIC_on_screen = 0;
        clear_screen();
    }
}

// The title: bbsname + " Doors", centred on 80 columns with at least one blank before it.
void make_title()
{
    snprintf(temporname, sizeof temporname, "%s Doors", bbsname);
    int len = static_cast<int>(strlen(temporname));
    int pad = (80 - len) / 2;
    if (pad < 1)
        pad = 1;
    if (pad > kTitleLen - 1)
        pad = kTitleLen - 1;
    memset(bbsnamedor, ' ', static_cast<size_t>(pad));
    menu_copy(bbsnamedor + pad, sizeof bbsnamedor - static_cast<size_t>(pad), temporname);
}

// mendirnam = menfiledir + menfile.
void set_menu_path()
{
    snprintf(mendirnam, sizeof mendirnam, "%s%s", menfiledir, menfile);
}

// Makes the main menu current.
void set_main_menu()
{
    menu_copy(menfile, sizeof menfile, kMainMenu);
    menu_copy(menubeg, sizeof menubeg, kMainMenuBeg);
    set_menu_path();
}

// Start-up settings of the kit, made before the door opens (exposed for main only).
void menu_kit_settings()
{
    ck_FORCEOFFHOOK = 1;
    ck_USERSFILE = 0;
    ck_DOTS = 0;
    ck_set_kybd_time(2, 5);
    ck_silent = 1;
    ck_line_notice = static_cast<int16_t>(sectime_first_pass());
    set_logoff_msg();
}
