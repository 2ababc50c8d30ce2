// Menu file lines: taking an entry apart the ways the installer and the form need, building
// the line the form writes, and reading whole physical lines so that numbering never slips.
#include <cstdio>
#include <cstring>

#include "platform/dosfs.h"
#include "setup/setup.h"

constexpr int kReadChunk = 256; // bytes taken from the file per read

// Copies src up to the first of the stop characters (or its end) into dst; returns what follows
// the stop character, or the end of src.
static const char *take(const char *src, const char *stops, char *dst, size_t dl)
{
    size_t n = strcspn(src, stops);
    size_t k = n < dl ? n : (dl ? dl - 1 : 0);
    if (dl) {
        memcpy(dst, src, k);
        dst[k] = 0;
    }
    return src[n] ? src + n + 1 : src + n;
}

// Description, base name, extension and security as the listing reads them.
void menline_split_list(const char *line, MenListFields *f)
{
    const char *p = take(line, ",", f->descr, sizeof f->descr);
    size_t n = strcspn(p, ".,");
    if (p[n] == '.') {
        p = take(p, ".", f->base, sizeof f->base);
        p = take(p, ",", f->ext, sizeof f->ext);
    } else {
        p = take(p, ",", f->base, sizeof f->base);
        f->ext[0] = 0;
    }
    take(p, ",", f->sec, sizeof f->sec);
}

// 0 submenu, 1 door, 2 offline door, 3 offline submenu.
int menline_kind(const char *ext, const char *sec)
{
    int menu = dosfs_namecmp(ext, "men") == 0;
    int offline = strcmp(sec, "9999") == 0;
    if (menu)
        return offline ? 3 : 0;
    return offline ? 2 : 1;
}

// The listing row: the security padded to five, the description and the kind's marker.
void menline_row(const char *line, char *row, size_t rowlen)
{
    MenListFields f;
    menline_split_list(line, &f);
    static const char *const marker[4] = {" (submenu)", "", " (offline)", " (offline submenu)"};
    snprintf(row, rowlen, "%-5s%s%s", f.sec, f.descr, marker[menline_kind(f.ext, f.sec)]);
}

// The five fields; the lockout ends at a comma or the line end, the display file at the end.
void menline_split5(const char *line, char *descr, size_t dl, char *file, size_t fl, char *sec,
                    size_t sl, char *lock, size_t ll, char *disp, size_t dsl)
{
    const char *p = take(line, ",", descr, dl);
    p = take(p, ",", file, fl);
    p = take(p, ",", sec, sl);
    p = take(p, ",", lock, ll);
    take(p, "", disp, dsl);
}

// Description, file name, security and the untouched rest after the third comma.
void menline_split_rest(const char *line, char *descr, size_t dl, char *file, size_t fl,
                        char *sec, size_t sl, char *rest, size_t rl, int *has_rest)
{
    const char *p = take(line, ",", descr, dl);
    p = take(p, ",", file, fl);
    size_t n = strcspn(p, ",");
    *has_rest = p[n] == ',';
    p = take(p, ",", sec, sl);
    take(p, "", rest, rl);
}

// description,file,security,lockout[,display]
void menline_build(char *buf, size_t len, const char *descr, const char *file, const char *sec,
                   const char *lock, const char *disp)
{
    if (disp && disp[0])
        snprintf(buf, len, "%s,%s,%s,%s,%s", descr, file, sec, lock, disp);
    else
        snprintf(buf, len, "%s,%s,%s,%s", descr, file, sec, lock);
}

// The text-to-number reading of a level, kept to 16 bits as the stored format is.
void menline_norm_sec(char *sec, size_t len)
{
    if (!sec[0])
        return;
    const char *p = sec;
    while (*p == ' ' || *p == '\t')
        p++;
    int neg = 0;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    uint16_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*p - '0'));
    if (neg)
        v = static_cast<uint16_t>(0u - v);
    int16_t s = static_cast<int16_t>(v);
    if (s == 0)
        sec[0] = 0;
    else
        snprintf(sec, len, "%d", static_cast<int>(s));
}

// 1 when the name's extension, up to a blank, is "men" in any case.
int menline_is_menu_name(const char *file)
{
    const char *dot = strchr(file, '.');
    if (!dot)
        return 0;
    char ext[kBatMenLen];
    take(dot + 1, " ", ext, sizeof ext);
    slower(ext);
    return strcmp(ext, "men") == 0;
}

// One whole physical line, at most n - 1 bytes of it kept, the line end dropped. In a menu
// file a lone CR ends a line too (lone_cr 1), as velmoran reads it; the control file keeps
// the reading velmoran gives it (lone_cr 0).
int menline_read(DosFile *f, char *buf, int n, int lone_cr)
{
    char chunk[kReadChunk];
    int got = 0, kept = 0;
    buf[0] = 0;
    for (;;) {
        // Taken by length, so a NUL byte inside a line neither ends the line early nor glues
        // the next one to it; the kept text then ends at that NUL, as velmoran reads it.
        size_t l;
        if (lone_cr) {
            long k = dos_getline_len(chunk, sizeof chunk, f);
            if (k <= 0)
                break;
            l = static_cast<size_t>(k);
        } else {
            if (!dos_gets(chunk, sizeof chunk, f))
                break;
            l = strlen(chunk);
        }
        got = 1;
        int end = l > 0 && chunk[l - 1] == '\n';
        if (end)
            chunk[--l] = 0;
        for (size_t i = 0; i < l && kept < n - 1; i++)
            buf[kept++] = chunk[i];
        buf[kept] = 0;
        if (end)
            break;
    }
    return got;
}

// Line `which` of a menu file (lines counted from 1).
int menline_get(const char *path, int which, char *buf, int n)
{
    DosFile *f = dos_open(path, DOS_READ, 1);
    if (!f)
        return -1;
    int rc = 1;
    for (int i = 1; menline_read(f, buf, n, 1); i++) {
        if (i == which) {
            rc = 0;
            break;
        }
    }
    dos_close(f);
    if (rc)
        buf[0] = 0;
    return rc;
}

// Line `which` of the current menu file, saying so when the file will not open.
int menline_get_current(int which, char *buf, int n)
{
    int rc = menline_get(mendirnam, which, buf, n);
    if (rc < 0)
        con_printf("Cannot open %s.\n", mendirnam);
    return rc;
}
