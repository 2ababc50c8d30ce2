// Replaceable parameters (%0-%9, %%, %NAME%) and the splitting of a line into words. The
// result is only ever split on blanks and handed to execv as separate words, so nothing a
// parameter holds can turn into another command.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/batch/batch.h"

constexpr int kEnvNameMax = 128; // longest %NAME% looked up

// 1 for the blanks that separate words.
int batch_is_blank(char c) { return c == ' ' || c == '\t'; }

// Skips blanks.
char *batch_skip_blanks(char *s)
{
    while (batch_is_blank(*s))
        s++;
    return s;
}

// Appends n bytes of text to out at *len; -1 when they do not fit.
static int put(char *out, size_t size, size_t *len, const char *text, size_t n)
{
    if (*len + n >= size)
        return -1;
    memcpy(out + *len, text, n);
    *len += n;
    out[*len] = 0;
    return 0;
}

// Looks up an environment variable as written, then in upper case as DOS kept them.
static const char *env_value(const char *name)
{
    const char *v = getenv(name);
    if (v)
        return v;
    char upper[kEnvNameMax];
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof upper; i++)
        upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    upper[i] = 0;
    return getenv(upper);
}

// Replaces the parameters of line into out.
int batch_expand(const BatchCtx *ctx, const char *line, char *out, size_t size)
{
    size_t len = 0;
    if (size == 0)
        return -1;
    out[0] = 0;
    for (const char *p = line; *p;) {
        if (*p != '%') {
            if (put(out, size, &len, p, 1) < 0)
                return -1;
            p++;
            continue;
        }
        if (p[1] == '%') {
            if (put(out, size, &len, "%", 1) < 0)
                return -1;
            p += 2;
            continue;
        }
        if (p[1] >= '0' && p[1] <= '9') {
            const char *v = ctx->param[p[1] - '0'];
            if (v && put(out, size, &len, v, strlen(v)) < 0)
                return -1;
            p += 2;
            continue;
        }
        const char *close = strchr(p + 1, '%');
        if (!close || close == p + 1) {
            p++; // a lone percent sign is dropped, as DOS did
            continue;
        }
        char name[kEnvNameMax];
        size_t n = static_cast<size_t>(close - (p + 1));
        if (n < sizeof name) {
            memcpy(name, p + 1, n);
            name[n] = 0;
            const char *v = env_value(name);
            if (v && put(out, size, &len, v, strlen(v)) < 0)
                return -1;
        }
        p = close + 1;
    }
    return 0;
}

// Cuts the first word off s.
char *batch_word(char *s, char **rest)
{
    s = batch_skip_blanks(s);
    char *e = s;
    while (*e && !batch_is_blank(*e))
        e++;
    if (*e) {
        *e = 0;
        e = batch_skip_blanks(e + 1);
    }
    *rest = e;
    return s;
}

// Splits s into words.
int batch_split(char *s, char **words, int max)
{
    int n = 0;
    char *rest = s;
    for (;;) {
        rest = batch_skip_blanks(rest);
        if (*rest == 0)
            return n;
        if (n == max)
            return -1;
        words[n++] = batch_word(rest, &rest);
    }
}

// Matches an internal command name at the start of s.
int batch_is_command(const char *s, const char *cmd, int dot_ok, char **rest)
{
    size_t n = strlen(cmd);
    for (size_t i = 0; i < n; i++)
        if (toupper(static_cast<unsigned char>(s[i])) != cmd[i])
            return 0;
    char c = s[n];
    if (c == 0 || batch_is_blank(c)) {
        *rest = const_cast<char *>(s + n);
        return 1;
    }
    if (dot_ok && (c == '.' || c == '\\' || c == '/')) {
        *rest = const_cast<char *>(s + n);
        return 1;
    }
    return 0;
}
