// DOOR32.SYS: the call's drop file on a board whose host writes it. Which drop file a charge
// goes to, the line 9 rewrite, and the DOOR.SYS lines SFDOORS.DAT is built from.
#include "dropfix/dropfix.h"

#include "platform/dosfs.h"

#include <cstdio>
#include <cstring>

constexpr int kD32CommLine = 1;     // comm type: 0 local, 1 serial, 2 telnet
constexpr int kD32HandleLine = 2;   // comm or socket handle
constexpr int kD32BaudLine = 3;     // baud rate
constexpr int kD32RecordLine = 5;   // user record position
constexpr int kD32NameLine = 6;     // real name
constexpr int kD32SecurityLine = 8; // security level
constexpr int kD32MinutesLine = 9;  // minutes left
constexpr int kD32EmulationLine = 10;
constexpr int kD32NodeLine = 11;
constexpr int kD32LinesNeeded = 9;  // line 9 must be there to charge
constexpr int kComPorts = 4;        // COM1..COM4

const DropfixKind dropfix_doorsys = {"DOOR.SYS", "doorsys.old", doorsys_rewrite};
const DropfixKind dropfix_door32 = {"DOOR32.SYS", "door32.old", door32_rewrite};

// The call's drop file: DOOR.SYS as the loop has always charged it, or, on a board whose
// KESTA.BAT copies DOOR32.SYS in (and takes a stale DOOR.SYS away), DOOR32.SYS.
const DropfixKind *dropfix_kind()
{
    if (!dos_exists("DOOR.SYS") && dos_exists("DOOR32.SYS")) return &dropfix_door32;
    return &dropfix_doorsys;
}

// DOOR32.SYS with line 9 replaced by the minutes left after charging `charged` minutes, by
// the same rule and with the same ends as DOOR.SYS line 19; every other byte as it was.
int door32_rewrite(const LineImage *in, int64_t charged, OutBuf *out)
{
    out_reset(out);
    if (in->count < kD32LinesNeeded) return -1;
    int64_t minutes = charged_minutes(line_number(in, kD32MinutesLine), charged);
    out_put(out, in->data, in->start[kD32MinutesLine - 1]);
    out_number(out, minutes);
    const char *end = line_end(in, kD32MinutesLine);
    out_str(out, *end ? end : line_style(in));
    long after = in->start[kD32MinutesLine - 1] + in->textlen[kD32MinutesLine - 1] +
                 in->endlen[kD32MinutesLine - 1];
    out_put(out, in->data + after, in->len - after);
    return out->overflow ? -1 : 0;
}

// The COM number a door that opens its own port is told: 0 for a local login, the handle
// of a serial node when it is a COM number, else COM1, as Linux hosts name every remote node.
int door32_com_number(int64_t comm_type, int64_t handle)
{
    if (comm_type == 0) return 0;
    if (comm_type == 1 && handle >= 1 && handle <= kComPorts) return static_cast<int>(handle);
    return 1;
}

// One DOOR.SYS line of the image being built.
static void put_line(OutBuf *ob, const char *text, long len, const char *eol)
{
    out_put(ob, text, len);
    out_str(ob, eol);
}

// Line n of the DOOR32.SYS image as a DOOR.SYS line.
static void copy_line(OutBuf *ob, const LineImage *d32, int n, const char *eol)
{
    long len;
    const char *t = line_text(d32, n, &len);
    put_line(ob, t, len, eol);
}

// The DOOR.SYS lines 1 to 35 that SFDOORS.DAT takes, made from DOOR32.SYS: what it carries
// where DOOR.SYS has it, and for the rest what a DOOR.SYS host writes for a caller it knows
// nothing more of (no password, no city or phones, no transfers, conference 0, no general
// directory, so SFDOORS.DAT is always built new). Lines keep the file's own line end.
int door32_as_doorsys(const LineImage *d32, LineImage *ds)
{
    static OutBuf ob;
    out_reset(&ob);
    const char *eol = line_style(d32);
    char text[kNumTextMax];
    int com = door32_com_number(line_number(d32, kD32CommLine), line_number(d32, kD32HandleLine));
    for (int n = 1; n <= kDoorsysLinesRead; n++) {
        switch (n) {
        case 1:
            snprintf(text, sizeof text, "COM%d:", com);
            put_line(&ob, text, static_cast<long>(strlen(text)), eol);
            break;
        case 2:
        case 5:
            copy_line(&ob, d32, kD32BaudLine, eol);
            break;
        case 4:
            copy_line(&ob, d32, kD32NodeLine, eol);
            break;
        case 10:
            copy_line(&ob, d32, kD32NameLine, eol);
            break;
        case 15:
            copy_line(&ob, d32, kD32SecurityLine, eol);
            break;
        case 19:
            copy_line(&ob, d32, kD32MinutesLine, eol);
            break;
        case 20: {
            int64_t e = line_number(d32, kD32EmulationLine);
            put_line(&ob, e >= 1 && e <= 4 ? "GR" : "NG", 2, eol);
            break;
        }
        case 26:
            copy_line(&ob, d32, kD32RecordLine, eol);
            break;
        case 24:
        case 28:
        case 29:
        case 30:
        case 31:
            put_line(&ob, "0", 1, eol);
            break;
        default:
            put_line(&ob, "", 0, eol);
            break;
        }
    }
    // Lines 2 and 5 both carry DOOR32.SYS line 3, so a file that fits may give more than fits.
    if (ob.overflow || ob.len > kImageMax) {
        ds->len = 0;
        lines_cut(ds);
        return -1;
    }
    memcpy(ds->data, ob.data, static_cast<size_t>(ob.len));
    ds->len = ob.len;
    ds->data[ds->len] = 0;
    lines_cut(ds);
    return 0;
}
