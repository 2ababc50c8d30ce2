// The internal commands of the interpreter: ECHO, REM, GOTO, CALL, IF, DEL, COPY, CD, SET and
// the drive change "C:". None of them touches ERRORLEVEL, as in DOS.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/batch/batch.h"

using batch_cmd_fn = int (*)(BatchCtx *ctx, char *args);

// One internal command: its name, whether '.', '\' or '/' may follow it directly ("ECHO.",
// "CD\"), and its handler.
struct BatchCmd {
    const char *name;
    int dot_ok;
    batch_cmd_fn fn;
};

// Trims blanks from both ends of s in place.
static char *trim(char *s)
{
    s = batch_skip_blanks(s);
    size_t n = strlen(s);
    while (n > 0 && batch_is_blank(s[n - 1]))
        s[--n] = 0;
    return s;
}

// 1 when the last component of a DOS path holds a wildcard.
static int has_wildcard(const char *path)
{
    return strpbrk(dos_name_part(path), "*?") != nullptr;
}

// The directory part of a DOS path, with its separator ("C:\X\" of "C:\X\*.TMP").
static void dir_part(const char *path, char *out, size_t size)
{
    size_t cut = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
            cut = i + 1;
    snprintf(out, size, "%.*s", static_cast<int>(cut), path);
}

// Counts matches of a wildcard search (stops at the first).
static int find_any(const char *, void *ctx)
{
    *static_cast<int *>(ctx) = 1;
    return 1;
}

// 1 when the DOS file spec names at least one existing file.
static int spec_exists(const char *spec)
{
    if (!has_wildcard(spec))
        return dos_exists(spec);
    int found = 0;
    dos_find(spec, find_any, &found);
    return found;
}

// ECHO: ON, OFF, a text, "ECHO." for an empty line, or the state when alone.
static int cmd_echo(BatchCtx *, char *args)
{
    if (*args == '.' || *args == '\\' || *args == '/') {
        batch_say(args + 1);
        return BATCH_NEXT;
    }
    char *text = *args ? args + 1 : args; // one separator belongs to the command
    char *t = batch_skip_blanks(args);
    if (*t == 0) {
        batch_say(batch_echo ? "ECHO is on" : "ECHO is off");
        return BATCH_NEXT;
    }
    char word[8];
    snprintf(word, sizeof word, "%s", t);
    char *w = trim(word);
    if (strlen(t) < sizeof word && strcasecmp(w, "ON") == 0)
        batch_echo = 1;
    else if (strlen(t) < sizeof word && strcasecmp(w, "OFF") == 0)
        batch_echo = 0;
    else
        batch_say(text);
    return BATCH_NEXT;
}

// REM: a remark.
static int cmd_rem(BatchCtx *, char *) { return BATCH_NEXT; }

// GOTO label: a missing label ends this batch file.
static int cmd_goto(BatchCtx *ctx, char *args)
{
    char *rest;
    char *label = batch_word(args, &rest);
    if (batch_goto(ctx, label) < 0) {
        batch_warn("Label not found");
        return BATCH_END;
    }
    return BATCH_NEXT;
}

// CALL: runs a batch file and comes back, or runs a program.
static int cmd_call(BatchCtx *ctx, char *args)
{
    char *s = trim(args);
    if (*s == 0)
        return BATCH_NEXT;
    return batch_program(ctx, s, 1);
}

// Takes one operand of a string comparison: a word, where a quoted part may hold blanks.
static char *if_operand(char *s, char **end)
{
    char *p = s;
    int quoted = 0;
    while (*p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && (batch_is_blank(*p) || (p[0] == '=' && p[1] == '=')))
            break;
        p++;
    }
    *end = p;
    return s;
}

// IF [NOT] ERRORLEVEL n | EXIST file | a==b, then a command.
static int cmd_if(BatchCtx *ctx, char *args)
{
    char *s = batch_skip_blanks(args);
    char *rest = s;
    int negate = 0;
    int cond = 0;
    if (batch_is_command(s, "NOT", 0, &rest)) {
        negate = 1;
        s = batch_skip_blanks(rest);
    }
    if (batch_is_command(s, "ERRORLEVEL", 0, &rest)) {
        char *n = batch_word(rest, &rest);
        char *bad = nullptr;
        long level = strtol(n, &bad, 10);
        if (*n == 0 || *bad != 0 || !isdigit(static_cast<unsigned char>(*n))) {
            batch_warn("Syntax error");
            return BATCH_NEXT;
        }
        cond = batch_errorlevel >= level;
    } else if (batch_is_command(s, "EXIST", 0, &rest)) {
        char *file = batch_word(rest, &rest);
        if (*file == 0) {
            batch_warn("Syntax error");
            return BATCH_NEXT;
        }
        cond = spec_exists(file);
    } else {
        char *end;
        char *lhs = if_operand(s, &end);
        char *p = batch_skip_blanks(end);
        if (end == lhs || p[0] != '=' || p[1] != '=') {
            batch_warn("Syntax error");
            return BATCH_NEXT;
        }
        *end = 0;
        char *rhs = batch_skip_blanks(p + 2);
        char *rend;
        if_operand(rhs, &rend);
        if (rend == rhs) {
            batch_warn("Syntax error");
            return BATCH_NEXT;
        }
        rest = *rend ? batch_skip_blanks(rend + 1) : rend;
        *rend = 0;
        cond = strcmp(lhs, rhs) == 0;
    }
    rest = trim(rest);
    if (*rest == 0) {
        batch_warn("Syntax error");
        return BATCH_NEXT;
    }
    if (cond != negate)
        return batch_command(ctx, rest);
    return BATCH_NEXT;
}

// State of one wildcard DEL.
struct DelScan {
    char dir[kDosPathMax];
    int removed;
    int failed;
};

// Deletes one file found by a wildcard DEL.
static int del_one(const char *name, void *p)
{
    DelScan *d = static_cast<DelScan *>(p);
    char path[kDosPathMax];
    const char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    if (snprintf(path, sizeof path, "%s%s", d->dir, base) >= static_cast<int>(sizeof path)) {
        d->failed++;
        return 0;
    }
    if (dos_remove(path) == 0)
        d->removed++;
    else
        d->failed++;
    return 0;
}

// DEL (ERASE) file: one file, or every match of a wildcard.
static int cmd_del(BatchCtx *, char *args)
{
    char *rest;
    char *spec = batch_word(args, &rest);
    if (*spec == 0) {
        batch_warn("Required parameter missing");
        return BATCH_NEXT;
    }
    if (!has_wildcard(spec)) {
        if (!dos_exists(spec))
            batch_warn("File not found");
        else if (dos_remove(spec) != 0)
            batch_warn("Access denied");
        return BATCH_NEXT;
    }
    DelScan d;
    dir_part(spec, d.dir, sizeof d.dir);
    d.removed = 0;
    d.failed = 0;
    dos_find(spec, del_one, &d);
    if (d.failed)
        batch_warn("Access denied");
    else if (d.removed == 0)
        batch_warn("File not found");
    return BATCH_NEXT;
}

// 1 when the two host paths are the same file.
static int same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// 1 when the DOS path names an existing directory.
static int is_dir(const char *dospath)
{
    char host[kDosPathMax];
    struct stat st;
    if (dosfs_resolve(dospath, host, sizeof host) != 0)
        return 0;
    return stat(host, &st) == 0 && S_ISDIR(st.st_mode);
}

// COPY source [destination]: one file; the destination may be a directory.
static int cmd_copy(BatchCtx *, char *args)
{
    char *w[kBatchMaxArgv];
    int n = batch_split(args, w, kBatchMaxArgv);
    const char *name[2] = {nullptr, nullptr};
    int names = 0;
    for (int i = 0; i < n; i++) {
        if (strlen(w[i]) == 2 && w[i][0] == '/' && strchr("AaBbVvYy", w[i][1]))
            continue; // a switch of DOS COPY, not a file
        if (names == 2) {
            batch_warn("Too many parameters");
            return BATCH_NEXT;
        }
        name[names++] = w[i];
    }
    if (names == 0) {
        batch_warn("Required parameter missing");
        return BATCH_NEXT;
    }
    const char *src = name[0];
    char msg[kDosPathMax + 32];
    if (has_wildcard(src) || !dos_exists(src)) {
        snprintf(msg, sizeof msg, "File not found - %s", src);
        batch_warn(msg);
        batch_warn("        0 file(s) copied");
        return BATCH_NEXT;
    }
    const char *base = dos_name_part(src);
    char dst[kDosPathMax];
    const char *to = name[1] ? name[1] : ".";
    if (is_dir(to)) {
        size_t tl = strlen(to);
        int sep = tl > 0 && (to[tl - 1] == '\\' || to[tl - 1] == '/' || to[tl - 1] == ':');
        if (snprintf(dst, sizeof dst, "%s%s%s", to, sep ? "" : "/", base) >= static_cast<int>(sizeof dst)) {
            batch_warn("        0 file(s) copied");
            return BATCH_NEXT;
        }
    } else {
        snprintf(dst, sizeof dst, "%s", to);
    }
    char hs[kDosPathMax], hd[kDosPathMax];
    if (dosfs_resolve(src, hs, sizeof hs) == 0 && dosfs_resolve(dst, hd, sizeof hd) == 0 &&
        same_file(hs, hd)) {
        batch_warn("File cannot be copied onto itself");
        batch_warn("        0 file(s) copied");
        return BATCH_NEXT;
    }
    // Through a temporary and a rename, so a kill leaves the old file or the whole copy, but not
    // synced: the copy's source is still there to copy again, and a sync on every COPY of every
    // call costs a journal commit each (the loop copies the BBS's drop file in at every call).
    if (dos_copy_scratch(src, dst) != 0) {
        batch_warn("File creation error");
        batch_warn("        0 file(s) copied");
        return BATCH_NEXT;
    }
    batch_warn("        1 file(s) copied");
    return BATCH_NEXT;
}

// CD (CHDIR): alone (or with a drive alone) shows the directory, else changes it.
static int cmd_cd(BatchCtx *, char *args)
{
    char *dir = trim(args);
    size_t n = strlen(dir);
    if (n == 0 || (n == 2 && isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':')) {
        char cwd[kDosPathMax];
        batch_cwd_text(cwd, sizeof cwd);
        batch_say(cwd);
        return BATCH_NEXT;
    }
    if (dos_chdir(dir) != 0)
        batch_warn("Invalid directory");
    return BATCH_NEXT;
}

extern char **environ;

// SET NAME=VALUE puts a variable in the environment of this batch run and of every program it
// starts (a node's loop names its shared home so); SET NAME= takes it away; SET alone lists
// them. The name is kept in upper case, as DOS kept it; the value as written.
static int cmd_set(BatchCtx *, char *args)
{
    char *a = trim(args);
    if (!*a) {
        for (char **e = environ; e && *e; e++)
            batch_say(*e);
        return BATCH_NEXT;
    }
    char *eq = strchr(a, '=');
    if (!eq || eq == a) {
        batch_warn("Syntax error");
        return BATCH_NEXT;
    }
    *eq = 0;
    char *name = trim(a);
    for (char *p = name; *p; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    const char *value = eq + 1;
    if (!*name || (*value ? setenv(name, value, 1) : unsetenv(name)) != 0)
        batch_warn("Syntax error");
    return BATCH_NEXT;
}

static const BatchCmd kCommands[] = {
    {"ECHO", 1, cmd_echo},  {"REM", 0, cmd_rem},   {"GOTO", 0, cmd_goto},
    {"CALL", 0, cmd_call},  {"IF", 0, cmd_if},     {"DEL", 0, cmd_del},
    {"ERASE", 0, cmd_del},  {"COPY", 0, cmd_copy}, {"CD", 1, cmd_cd},
    {"CHDIR", 1, cmd_cd},   {"SET", 0, cmd_set},
};

// Runs cmd when it is an internal command.
int batch_internal(BatchCtx *ctx, char *cmd, int *flow)
{
    if (isalpha(static_cast<unsigned char>(cmd[0])) && cmd[1] == ':' &&
        (cmd[2] == 0 || batch_is_blank(cmd[2]))) {
        if (dos_chdrive(static_cast<char>(toupper(static_cast<unsigned char>(cmd[0])))) != 0)
            batch_warn("Invalid drive specification");
        *flow = BATCH_NEXT;
        return 1;
    }
    for (const BatchCmd &c : kCommands) {
        char *rest;
        if (batch_is_command(cmd, c.name, c.dot_ok, &rest)) {
            *flow = c.fn(ctx, rest);
            return 1;
        }
    }
    return 0;
}

// Finds the drive whose mapping holds the host directory cwd; its letter, or 0.
static char drive_of(const char *cwd, size_t *prefix)
{
    char best = 0;
    size_t best_len = 0;
    for (char d = 'A'; d <= 'Z'; d++) {
        char var[] = "HALVORIA_DRIVE_X";
        var[sizeof var - 2] = d;
        const char *map = getenv(var);
        char real[kDosPathMax];
        if (!map || !*map || !realpath(map, real))
            continue;
        size_t n = strlen(real);
        while (n > 1 && real[n - 1] == '/')
            real[--n] = 0;
        if (strncmp(cwd, real, n) != 0 || (cwd[n] != 0 && cwd[n] != '/' && n > 1))
            continue;
        if (n > best_len || best == 0) {
            best = d;
            best_len = n;
        }
    }
    *prefix = best_len;
    return best;
}

// The current directory as the prompt and CD show it.
void batch_cwd_text(char *out, size_t size)
{
    char cwd[kDosPathMax];
    if (!getcwd(cwd, sizeof cwd)) {
        snprintf(out, size, "?");
        return;
    }
    size_t prefix = 0;
    char d = drive_of(cwd, &prefix);
    if (!d) {
        snprintf(out, size, "%s", cwd);
        return;
    }
    const char *rest = prefix > 1 ? cwd + prefix : cwd;
    char dos[kDosPathMax];
    size_t k = 0;
    dos[k++] = d;
    dos[k++] = ':';
    if (*rest != '/')
        dos[k++] = '\\';
    for (; *rest && k + 1 < sizeof dos; rest++)
        dos[k++] = *rest == '/' ? '\\' : *rest;
    dos[k] = 0;
    snprintf(out, size, "%s", dos);
}
