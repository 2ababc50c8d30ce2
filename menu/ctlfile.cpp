// velmoran.ctl: seven lines, one value each, read once at every start.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menu/velmoran.h"
#include "platform/sysoplog.h"

char bbsname[41];
char clrmenyn[5];
char showmain[5];
char dspdir[51];
char menfiledir[41];
char batfiledir[41];
char hvhomedir[51];

static const char kCtlName[] = "velmoran.ctl";

// One row of the file: where the value goes and what an empty line gives.
struct CtlLine {
    char *value;
    size_t size;
    const char *empty_default;
};

static const CtlLine kCtlLines[7] = {
    {bbsname, sizeof bbsname, ""},
    {clrmenyn, sizeof clrmenyn, "y"},
    {showmain, sizeof showmain, "n"},
    {dspdir, sizeof dspdir, ""},
    {menfiledir, sizeof menfiledir, ""},
    {batfiledir, sizeof batfiledir, ""},
    {hvhomedir, sizeof hvhomedir, ""},
};

// All seven values empty, as at program start.
void ctlfile_reset()
{
    for (const CtlLine &l : kCtlLines)
        l.value[0] = 0;
}

// Reads one physical line: 0 and the first kCtlValueMax characters without the line end, or
// -1 when nothing could be read. A longer line still gives exactly one value.
static int ctl_getline(DosFile *f, char *out, size_t outlen)
{
    char buf[kCtlValueMax + 2];
    if (!dos_gets(buf, sizeof buf, f))
        return -1;
    size_t n = strlen(buf);
    int ended = n > 0 && buf[n - 1] == '\n';
    if (ended)
        buf[--n] = 0;
    if (!ended && n > kCtlValueMax) {
        // Over-long line: keep what fits and skip the rest of it.
        menu_skip_line(f, 0);
    }
    if (n > kCtlValueMax)
        buf[kCtlValueMax] = 0;
    menu_copy(out, outlen, buf);
    return 0;
}

// Fills the control-file values, or ends the run when the file is missing or short.
void getctlinfo()
{
    if (!dos_exists(kCtlName)) {
        menu_fatal("No .CTL File Found!", "no velmoran.ctl in the home");
    }
    DosFile *f = dos_open(kCtlName, DOS_READ, 1, DOS_DENY_NONE);
    if (!f) {
        local_msg_logged(kLogWarning, "Cannot open velmoran.ctl.\n");
        return;
    }
    char vals[7][kCtlValueMax + 1];
    for (int i = 0; i < 7; i++) {
        if (ctl_getline(f, vals[i], sizeof vals[i]) != 0) {
            dos_close(f);
            menu_fatal("Error reading control file!", "velmoran.ctl holds fewer than seven lines");
        }
        if (vals[i][0] == 0)
            menu_copy(vals[i], sizeof vals[i], kCtlLines[i].empty_default);
    }
    dos_close(f);
    for (int i = 0; i < 7; i++)
        menu_copy(kCtlLines[i].value, kCtlLines[i].size, vals[i]);
}
