// Display files, the RIP test and the usage log, as stand-ins that show and record nothing:
// a menu is then always listed as text and no caller is taken for a RIP terminal.
#include "menu/velmoran.h"

// Nothing is shown, so the caller gets the plain listing.
int show_file(const char *file_begining, int check_security)
{
    (void)file_begining;
    (void)check_security;
    return 0;
}

// No RIP control file is sent.
void display_RIC(const char *file_begining, int menu)
{
    (void)file_begining;
    (void)menu;
}

// No RIP screen is sent.
void display_RIP(const char *clrfile, const char *ripfile)
{
    (void)clrfile;
    (void)ripfile;
}

// The caller is not asked: no RIP graphics.
int check_for_RIP() { return 0; }

// Nothing is logged.
void logfile(const char *nameofdoor) { (void)nameofdoor; }

// No statistics are kept.
void updatebull(const char *nameofdoor) { (void)nameofdoor; }

// No opening bulletin.
void openbullet() {}
