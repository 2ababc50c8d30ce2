// dropfix: charges the caller's minutes to DOOR.SYS between door runs, keeps SECTIME.TMP, and
// writes SFDOORS.DAT for doors that read that form.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kImageMax = 65536;         // largest DOOR.SYS or SFDOORS.DAT taken in
constexpr int kOutMax = kImageMax + 512; // a rewrite may grow a little (lines 18/19, S)
constexpr int kLinesIndexed = 64;        // lines located in an image; later bytes are copied whole
constexpr int kSectimeLineMax = 256; // longest SECTIME.TMP line kept (the values are far shorter)
constexpr int kSfdoorsLines = 33;    // lines of a newly built SFDOORS.DAT
constexpr int kDoorsysLinesNeeded = 19; // lines 18 and 19 must be there to charge
constexpr int kDoorsysLinesRead = 35;   // lines taken from DOOR.SYS for SFDOORS.DAT
constexpr int kNumTextMax = 32;         // a number written as decimal text
constexpr int kSrcPathMax = 512;        // line 34 plus "sfdoors.dat"

// ---- dropfix_lines.cpp: file images cut into lines, output buffers, messages ----------------

// A whole file in memory, with its first lines located. Every line keeps its own line end:
// CR LF, a lone LF, or none (the last line of a file without a final line end). A lone CR is
// part of its line. A Ctrl-Z as the last byte ends the lines but stays in the bytes.
struct LineImage {
    char data[kImageMax + 1];
    long len;                    // bytes in data
    long cutlen;                 // bytes that hold lines (len without a final Ctrl-Z)
    int count;                   // lines located (at most kLinesIndexed)
    long start[kLinesIndexed];   // offset of each line
    long textlen[kLinesIndexed]; // length without its line end
    int endlen[kLinesIndexed];   // 0, 1 (LF) or 2 (CR LF)
    long rest;                   // offset just past the last located line
};

// Bytes of a file being built, written out in one go.
struct OutBuf {
    char data[kOutMax];
    long len;
    int overflow; // 1 when something did not fit
};

enum LoadResult {
    LOAD_OK = 0,
    LOAD_CANNOT_OPEN = -1, // missing or unreadable
    LOAD_TOO_LARGE = -2,   // more than kImageMax bytes
};

int lines_load(LineImage *img, const char *dospath); // binary read and cut: a LoadResult
void lines_cut(LineImage *img);                      // locate lines in data[0..len)
// Line n (from 1): its text without the line end; a missing line is empty.
const char *line_text(const LineImage *img, int n, long *len);
// Line n's own line end ("\r\n", "\n" or ""); a missing line has none.
const char *line_end(const LineImage *img, int n);
// The file's line end: that of its first ended line, or CR LF when it has none.
const char *line_style(const LineImage *img);
// Line n read as the standard text-to-number conversion does (blanks, sign, digits).
int64_t line_number(const LineImage *img, int n);

void out_reset(OutBuf *ob);
void out_put(OutBuf *ob, const char *s, long n);
void out_str(OutBuf *ob, const char *s);
// Line n's text, then its own line end, or the given end when it has none.
void out_line(OutBuf *ob, const LineImage *img, int n, const char *fallback_end);
void out_number(OutBuf *ob, int64_t v);

// Messages go to the local screen, never to the caller. Standard output may be the caller's
// connection when a BBS hands it to the batch loop, so they go to dropfix_msg_fd (2 unless a
// test points it elsewhere).
extern int dropfix_msg_fd;
constexpr int kDropfixMsgMax = 512; // the longest message logged
void dropfix_say(const char *msg);
// Line n (1 to 11) of the call's drop file as first read, without its line end ("" past it).
// The first call also gives the sysop log the caller's name and node.
const char *dropfix_call_line(int n);

// ---- dropfix_sectime.cpp: SECTIME.TMP and the charging rule --------------------------------

struct Sectime {
    int64_t reference;             // line 1: charged up to this moment
    int reference_ok;              // 1 when line 1 is a time the clock could have written
    char line1[kSectimeLineMax];   // line 1 as found, so a later run can tell it moved
    int64_t pass;                  // line 2: 0 new call, 1 charged, 2 RIP caller
    char menu[kSectimeLineMax];    // line 3 without its line end
    char display[kSectimeLineMax]; // line 4 without its line end
};

// The charging rule: whole minutes of (now - reference), truncated toward zero, and the new
// reference, which keeps the uncharged seconds (with the sign of the difference).
void charge_rule(int64_t now, int64_t reference, int64_t *minutes, int64_t *new_reference);

enum ChargeKind {
    CHARGE_ELAPSED = 0,    // the time since the reference, by the rule above
    CHARGE_UNREADABLE = 1, // line 1 is no time: nothing charged, counting restarts at now
    CHARGE_AHEAD = 2,      // line 1 lies ahead of the clock: nothing given back, restart at now
};
// What a charging run at `now` takes for this SECTIME.TMP: a ChargeKind, with the minutes to
// charge and the reference to write.
int charge_plan(int64_t now, const Sectime *st, int64_t *minutes, int64_t *new_reference);
// Line 1 read as a reference: 0, or -1 when it is not a plain positive count of seconds.
int sectime_parse_reference(const char *text, int64_t *reference);

int sectime_read(Sectime *st); // 0, or -1 when SECTIME.TMP cannot be opened
// The text of a fresh SECTIME.TMP for the given arguments (argc counts them, 0 to many).
void sectime_creation_text(int64_t now, int argc, const char *const *args, OutBuf *ob);
// The text of the advanced SECTIME.TMP.
void sectime_advanced_text(const Sectime *st, int64_t new_reference, OutBuf *ob);
int sectime_create(int argc, const char *const *args); // the first run of a call: exit code

// ---- dropfix_pending.cpp: SECTIME.CHG, the charge being put in place -----------------------

// SECTIME.CHG is written, whole, before the charged DOOR.SYS is renamed into place, and removed
// once SECTIME.TMP has moved on too. It names the DOOR.SYS that carries the charge and the
// reference before and after, so a run that finds it can tell how far a killed run got.
struct Pending {
    char dropname[16];    // the drop file charged: DOOR.SYS or DOOR32.SYS
    uint64_t doorsys_sum; // fingerprint of the charged drop file
    long doorsys_len;     // its length
    char line1[kSectimeLineMax]; // SECTIME.TMP line 1 before the charge
    int64_t new_reference;       // and after it
};
uint64_t pending_fingerprint(const char *data, long len);
void pending_text(const Pending *p, OutBuf *ob);
int pending_parse(const char *text, long len, Pending *p); // 0, or -1 when it is not one
int pending_write(const Pending *p);                        // 0 or -1 (nothing left on -1)
// Finishes or forgets what a killed run left: 0, or 1 when SECTIME.TMP could not be moved on.
int pending_recover();
void pending_remove();

// ---- dropfix_doorsys.cpp: the DOOR.SYS rewrite ----------------------------------------------

// Minutes left less the minutes charged, held at the 16-bit ends the readers hold.
int64_t charged_minutes(int64_t left, int64_t charged);
// DOOR.SYS with lines 18 and 19 replaced by the seconds and minutes left after charging
// `charged` minutes; every other byte as it was. -1 when the file has fewer than 19 lines or
// the result does not fit.
int doorsys_rewrite(const LineImage *in, int64_t charged, OutBuf *out);

// ---- dropfix_door32.cpp: which drop file is charged, and DOOR32.SYS -------------------------

// The call's drop file: its name, the backup name earlier runs kept while rewriting it (a
// leftover under it is removed), and its rewrite.
struct DropfixKind {
    const char *name;
    const char *backup;
    int (*rewrite)(const LineImage *in, int64_t charged, OutBuf *out);
};
extern const DropfixKind dropfix_doorsys, dropfix_door32;
// DOOR.SYS, or DOOR32.SYS when the home holds that and no DOOR.SYS.
const DropfixKind *dropfix_kind();
// DOOR32.SYS with line 9 charged as DOOR.SYS line 19 is; -1 under 9 lines or when it does not fit.
int door32_rewrite(const LineImage *in, int64_t charged, OutBuf *out);
// The COM number of a DOOR32.SYS caller for doors that open their own port.
int door32_com_number(int64_t comm_type, int64_t handle);
// The DOOR.SYS lines 1 to 35 SFDOORS.DAT is built from, made from a DOOR32.SYS image: 0, or
// -1 (ds left empty) when they would not fit an image.
int door32_as_doorsys(const LineImage *d32, LineImage *ds);

// ---- dropfix_sfdoors.cpp: SFDOORS.DAT -------------------------------------------------------

// Seconds since midnight of a broken-down local time.
long sfdoors_time_of_day(int hour, int min, int sec);
// A new SFDOORS.DAT from DOOR.SYS (ds) and the time of day S.
void sfdoors_build_new(const LineImage *ds, long tod, OutBuf *out);
// An existing SFDOORS.DAT (src) with line 7 = DOOR.SYS line 19 and line 8 = S.
void sfdoors_build_copy(const LineImage *src, const LineImage *ds, long tod, OutBuf *out);
// The source path: DOOR.SYS line 34 followed directly by "sfdoors.dat".
void sfdoors_source_path(const LineImage *ds, char *out, size_t outlen);
int sfdoors_update(const DropfixKind *kind); // reads the drop file, writes SFDOORS.DAT: exit code

// ---- dropfix_program.cpp: the program's entry -------------------------------------------------

// dropfix as a program: --help and --version, then the run. runbat's executable calls it when
// started as dropfix, and in a child of its own when a batch file runs dropfix.
int dropfix_program(int argc, char **argv);

// ---- dropfix_run.cpp: the program ------------------------------------------------------------

int dropfix_charge();                               // a charging run: exit code
int dropfix_run(int argc, const char *const *argv); // the whole program: exit code
void dropfix_reset();                               // module globals to their initial values
