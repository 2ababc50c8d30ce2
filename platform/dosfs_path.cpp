// DOS name resolution: drive letters, backslashes and case-insensitive lookup of each component.
#include "platform/dosfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int kDriveVarLen = 32; // "HALVORIA_DRIVE_X" and its terminator

// Folds one ASCII letter to lower case; other bytes are left alone.
static int fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// ASCII case-insensitive compare of two names (DOS names fold only A-Z).
int dosfs_namecmp(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = fold(static_cast<unsigned char>(*a));
        int cb = fold(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

// The last component of a path, whichever separator ended the one before it.
const char *dos_name_part(const char *dospath)
{
    const char *name = dospath;
    for (const char *p = dospath; *p != 0; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            name = p + 1;
    return name;
}

// Appends src to the path in out (length *len), with a '/' between when needed.
static int path_append(char *out, size_t outlen, size_t *len, const char *src, size_t srclen)
{
    size_t need = srclen + 1;
    int sep = (*len > 0 && out[*len - 1] != '/');
    if (sep)
        need++;
    if (*len + need > outlen)
        return -1;
    if (sep)
        out[(*len)++] = '/';
    memcpy(out + *len, src, srclen);
    *len += srclen;
    out[*len] = 0;
    return 0;
}

constexpr size_t kNameMax = 256; // a directory entry's name and its NUL

// Looks in directory dir, in one pass, for a name that equals each comps[k] but for case.
// Several can match on a case-sensitive disk; the first in byte order wins so that the choice
// never changes between calls. found[k] gets the name found, or "" when there is none.
static void find_case_each(const char *dir, const char *const *comps, int n,
                           char (*found)[kNameMax])
{
    for (int k = 0; k < n; k++)
        found[k][0] = 0;
    DIR *d = opendir(dir[0] ? dir : ".");
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strlen(e->d_name) >= sizeof found[0])
            continue;
        for (int k = 0; k < n; k++)
            if (dosfs_namecmp(e->d_name, comps[k]) == 0 &&
                (found[k][0] == 0 || strcmp(e->d_name, found[k]) < 0))
                snprintf(found[k], sizeof found[k], "%s", e->d_name);
    }
    closedir(d);
}

// The names a directory search found this run, so that the next lookup of the same name is one
// lstat of what was found instead of a search (a program names its drop file several times,
// and the BBS wrote it in another case). An entry proves itself at every use: a name gone
// since is searched for afresh. Only names found are kept; one that was missing may have been
// made since by another program. Of several names that differ only in case, the one found
// first stays the answer while it is there, where a search would take the first in byte order:
// a directory holding two spellings of one DOS name is already past what DOS could hold.
constexpr int kCaseCacheLen = 8;     // names kept
constexpr int kCaseCacheDirLen = 512; // longest directory kept (longer ones are searched)
struct CaseHit {
    char dir[kCaseCacheDirLen]; // the host directory searched ("" when free)
    char comp[kNameMax];        // the component as written
    char found[kNameMax];       // the name it was found as
};
static CaseHit case_cache[kCaseCacheLen];
static int case_cache_next; // the slot the next new name takes

// The name comp was found as in dir, or nullptr.
static const char *case_cache_find(const char *dir, const char *comp)
{
    for (const CaseHit &h : case_cache)
        if (h.dir[0] && strcmp(h.comp, comp) == 0 && strcmp(h.dir, dir) == 0)
            return h.found;
    return nullptr;
}

// Keeps (or forgets, found "") what comp was found as in dir.
static void case_cache_put(const char *dir, const char *comp, const char *found)
{
    if (strlen(dir) >= kCaseCacheDirLen || strlen(comp) >= kNameMax)
        return;
    for (CaseHit &h : case_cache)
        if (h.dir[0] && strcmp(h.comp, comp) == 0 && strcmp(h.dir, dir) == 0) {
            if (found[0])
                snprintf(h.found, sizeof h.found, "%s", found);
            else
                h.dir[0] = 0;
            return;
        }
    if (!found[0])
        return;
    CaseHit &h = case_cache[case_cache_next];
    case_cache_next = (case_cache_next + 1) % kCaseCacheLen;
    snprintf(h.dir, sizeof h.dir, "%s", dir);
    snprintf(h.comp, sizeof h.comp, "%s", comp);
    snprintf(h.found, sizeof h.found, "%s", found);
}

void dosfs_case_cache_reset()
{
    for (CaseHit &h : case_cache)
        h.dir[0] = 0;
    case_cache_next = 0;
}

// What comp is called in directory dir (host path, length len, in out) when it is not there as
// written: the name found last time if it is still there, else a search's answer. "" for none.
static void find_case(char *out, size_t outlen, size_t len, const char *comp,
                      char (*found)[kNameMax])
{
    // The current directory is "."; a different one after a cd still proves the name there.
    char key[kCaseCacheDirLen];
    snprintf(key, sizeof key, "%s", out[0] ? out : ".");
    if (const char *hit = case_cache_find(key, comp)) {
        size_t at = len;
        struct stat st;
        int there = path_append(out, outlen, &at, hit, strlen(hit)) == 0 && lstat(out, &st) == 0;
        out[len] = 0;
        if (there) {
            snprintf(found[0], sizeof found[0], "%s", hit);
            return;
        }
    }
    find_case_each(out, &comp, 1, found);
    case_cache_put(key, comp, found[0]);
}

// Turns a DOS-style path into a host path, matching each existing component by case.
int dosfs_resolve(const char *dospath, char *out, size_t outlen)
{
    if (!dospath || !out || outlen == 0)
        return -1;
    const char *p = dospath;
    size_t len = 0;
    out[0] = 0;

    if (isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        char var[kDriveVarLen];
        snprintf(var, sizeof var, "HALVORIA_DRIVE_%c", toupper(static_cast<unsigned char>(p[0])));
        const char *base = getenv(var);
        p += 2;
        if (base && base[0]) {
            len = strlen(base);
            if (len + 1 > outlen)
                return -1;
            memcpy(out, base, len + 1);
        } else {
            // No mapping: the drive is the host's root.
            if (outlen < 2)
                return -1;
            out[0] = '/';
            out[1] = 0;
            len = 1;
        }
    } else if (p[0] == '/' || p[0] == '\\') {
        if (outlen < 2)
            return -1;
        out[0] = '/';
        out[1] = 0;
        len = 1;
    }

    int missing = 0; // once a component is missing, the rest cannot exist either
    char comp[kDosPathMax];
    char found[1][kNameMax];
    while (*p) {
        while (*p == '/' || *p == '\\')
            p++;
        if (!*p)
            break;
        size_t n = 0;
        while (p[n] && p[n] != '/' && p[n] != '\\')
            n++;
        if (n >= sizeof comp)
            return -1;
        memcpy(comp, p, n);
        comp[n] = 0;
        p += n;

        const char *use = comp;
        size_t uselen = n;
        int special = strcmp(comp, ".") == 0 || strcmp(comp, "..") == 0;
        if (!missing && !special) {
            size_t mark = len;
            if (path_append(out, outlen, &len, comp, n) != 0)
                return -1;
            struct stat st;
            int exact = lstat(out, &st) == 0;
            len = mark;
            out[len] = 0;
            if (!exact) {
                find_case(out, outlen, len, comp, found);
                if (found[0][0]) {
                    use = found[0];
                    uselen = strlen(found[0]);
                } else {
                    missing = 1;
                }
            }
        }
        if (path_append(out, outlen, &len, use, uselen) != 0)
            return -1;
    }
    return 0;
}

// The host path of dir and name in out; 0, or -1 when it does not fit.
static int join_host(char *out, size_t outlen, const char *dir, const char *name)
{
    size_t len = strlen(dir);
    if (len + 1 > outlen)
        return -1;
    memcpy(out, dir, len + 1);
    return path_append(out, outlen, &len, name, strlen(name));
}

// 1 when host names a regular file (a link counting by what it points at).
static int regular_file(const char *host)
{
    struct stat st;
    return stat(host, &st) == 0 && S_ISREG(st.st_mode);
}

// dos_exists for each of n names. Names written with the same directory whose last component
// is not there as written share one search of that directory, which is what a screen's several
// candidate names cost; other names are looked up one by one.
void dos_exists_each(const char *const *dospaths, int n, int *have)
{
    constexpr int kGroupMax = 8;           // names one search answers
    const char *dirtext = nullptr;         // the directory as the first name writes it
    size_t dirlen = 0;
    char dir[kDosPathMax];                 // that directory, resolved
    int member[kGroupMax], count = 0;      // names that wait for the search
    const char *comps[kGroupMax];          // their last components
    char found[kGroupMax][kNameMax];
    for (int i = 0; i < n; i++) {
        have[i] = 0;
        const char *last = dos_name_part(dospaths[i]);
        size_t len = static_cast<size_t>(last - dospaths[i]);
        int special = last[0] == 0 || strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
        if (!dirtext && !special && len < sizeof dir) {
            char text[kDosPathMax];
            memcpy(text, dospaths[i], len);
            text[len] = 0;
            if (dosfs_resolve(text, dir, sizeof dir) == 0) {
                dirtext = dospaths[i];
                dirlen = len;
            }
        }
        int shares = dirtext && !special && count < kGroupMax && len == dirlen &&
                     memcmp(dospaths[i], dirtext, len) == 0;
        char host[kDosPathMax];
        struct stat st;
        if (!shares) {
            have[i] = dos_exists(dospaths[i]);
        } else if (join_host(host, sizeof host, dir, last) != 0) {
            have[i] = 0;
        } else if (lstat(host, &st) == 0) {
            have[i] = regular_file(host);
        } else {
            comps[count] = last;
            member[count++] = i;
        }
    }
    if (count == 0)
        return;
    find_case_each(dir, comps, count, found);
    for (int k = 0; k < count; k++) {
        char host[kDosPathMax];
        have[member[k]] = found[k][0] != 0 && join_host(host, sizeof host, dir, found[k]) == 0 &&
                          regular_file(host);
    }
}

// 1 when the path names an existing regular file.
int dos_exists(const char *dospath)
{
    char host[kDosPathMax];
    return dosfs_resolve(dospath, host, sizeof host) == 0 && regular_file(host);
}
