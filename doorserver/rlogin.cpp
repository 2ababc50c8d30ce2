// The rlogin handshake (RFC 1282) as a door network's board sends it: what the board says about
// its caller is outside input from another machine, so every field is bounded and checked
// before anything of it is used.
#include <cctype>
#include <cstring>

#include "doorserver/doorserver.h"

// Copies field [p, end) into out: RLOGIN_TOO_LONG or RLOGIN_BAD_BYTES when it cannot be one.
static int take_field(const uint8_t *p, const uint8_t *end, char *out, size_t max)
{
    size_t n = static_cast<size_t>(end - p);
    if (n > max)
        return RLOGIN_TOO_LONG;
    for (size_t i = 0; i < n; i++)
        if (p[i] < 0x20 || p[i] == 0x7F)
            return RLOGIN_BAD_BYTES;
    memcpy(out, p, n);
    out[n] = 0;
    return 0;
}

int rlogin_parse(const uint8_t *buf, size_t n, RloginHello *out, size_t *used)
{
    memset(out, 0, sizeof *out);
    *used = 0;
    if (n == 0)
        return RLOGIN_MORE;
    if (buf[0] != 0)
        return RLOGIN_NO_NUL;
    static const size_t kMax[3] = {kRloginUserMax, kRloginUserMax, kRloginTermMax};
    char *const dest[3] = {out->client_user, out->server_user, out->terminal};
    size_t at = 1;
    for (int f = 0; f < 3; f++) {
        const uint8_t *start = buf + at;
        const void *nul = memchr(start, 0, n - at);
        if (!nul) {
            // Incomplete: refuse as soon as the field is already longer than it may be, so an
            // endless field never makes us wait for its end.
            int r = take_field(start, buf + n, dest[f], kMax[f]);
            return r == 0 ? RLOGIN_MORE : r;
        }
        const uint8_t *end = static_cast<const uint8_t *>(nul);
        int r = take_field(start, end, dest[f], kMax[f]);
        if (r != 0)
            return r;
        at = static_cast<size_t>(end - buf) + 1;
    }
    // "terminal/speed": the speed is digits after the last slash.
    char *slash = strrchr(out->terminal, '/');
    out->speed = 0;
    if (slash) {
        *slash = 0;
        long v = 0;
        for (const char *d = slash + 1; isdigit(static_cast<unsigned char>(*d)) && v < 10000000;
             d++)
            v = v * 10 + (*d - '0');
        out->speed = v;
    }
    *used = at;
    return RLOGIN_DONE;
}

int rlogin_split_user(const char *field, char *tag, size_t tagsize, char *alias,
                      size_t aliassize)
{
    if (field[0] != '[')
        return -1;
    const char *close = strchr(field, ']');
    if (!close)
        return -1;
    size_t n = static_cast<size_t>(close - field - 1);
    if (n == 0 || n > kRloginTagMax || n >= tagsize)
        return -1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(field[1 + i]);
        if (!isalnum(c) && c != '-' && c != '_')
            return -1;
    }
    memcpy(tag, field + 1, n);
    tag[n] = 0;
    doorserver_clean_name(close + 1, alias, aliassize - 1);
    return alias[0] ? 0 : -1;
}

int rlogin_winsize(const uint8_t *buf, size_t n, int *rows, int *cols)
{
    static const uint8_t kMagic[4] = {0xFF, 0xFF, 's', 's'};
    size_t m = n < 4 ? n : 4;
    if (memcmp(buf, kMagic, m) != 0)
        return 0;
    if (n < static_cast<size_t>(kRloginWinsize))
        return 2;
    *rows = buf[4] << 8 | buf[5];
    *cols = buf[6] << 8 | buf[7];
    return 1;
}

void doorserver_clean_name(const char *in, char *out, size_t width)
{
    size_t len = 0;
    int blank = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in); *p; p++) {
        unsigned char c = *p;
        if (c < 0x20 || c == 0x7F || c == 0xFF)
            continue;
        if (c == ' ') {
            blank = len > 0;
            continue;
        }
        if (blank && len < width)
            out[len++] = ' ';
        blank = 0;
        if (len < width)
            out[len++] = static_cast<char>(c);
    }
    while (len > 0 && out[len - 1] == ' ')
        len--;
    out[len] = 0;
}
