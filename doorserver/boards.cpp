// The boards file: the boards a sysop lets hand over callers, each with the hash of the secret
// it sends in the server-user field and, when the sysop knows it, the address it calls from.
// The file holds hashes only: a copy of it, or of a backup, gives nobody a board's secret.
#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "doorserver/doorserver.h"

// An address as compared: an IPv4 address seen through an IPv6 socket loses its "::ffff:".
static const char *plain_addr(const char *a)
{
    return strncasecmp(a, "::ffff:", 7) == 0 && strchr(a + 7, '.') ? a + 7 : a;
}

// 1 when the two strings are equal, in a time that does not depend on where they differ.
static int same_secret(const char *a, const char *b)
{
    size_t na = strlen(a), nb = strlen(b);
    unsigned diff = na != nb;
    for (size_t i = 0; i < na && i < nb; i++)
        diff |= static_cast<unsigned>(a[i] ^ b[i]);
    return diff == 0;
}

// Splits a line of the file into its words; 0 for a comment or a blank line, else the count.
static int board_words(char *line, char **w, int max)
{
    int n = 0;
    for (char *s = strtok(line, " \t\r\n"); s && n < max; s = strtok(nullptr, " \t\r\n")) {
        if (n == 0 && s[0] == '#')
            return 0;
        w[n++] = s;
    }
    return n;
}

int board_check(const char *path, const char *tag, const char *secret, const char *peer,
                BoardEntry *entry)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return BOARD_NO_FILE;
    char line[kBoardLineMax];
    int result = BOARD_UNKNOWN;
    while (fgets(line, sizeof line, f)) {
        char *w[3];
        int n = board_words(line, w, 3);
        if (n < 2 || strcasecmp(w[0], tag) != 0)
            continue;
        if (entry) {
            snprintf(entry->tag, sizeof entry->tag, "%s", w[0]);
            snprintf(entry->hash, sizeof entry->hash, "%s", w[1]);
            snprintf(entry->addr, sizeof entry->addr, "%s", n > 2 ? w[2] : "");
        }
        if (w[1][0] != '$') {
            result = BOARD_NOT_HASHED;
            break;
        }
        struct crypt_data data;
        memset(&data, 0, sizeof data);
        const char *h = crypt_r(secret, w[1], &data);
        if (!h || h[0] == '*' || !same_secret(h, w[1])) {
            result = BOARD_BAD_SECRET;
            break;
        }
        if (n > 2 && strcmp(plain_addr(w[2]), plain_addr(peer)) != 0) {
            result = BOARD_BAD_ADDRESS;
            break;
        }
        result = BOARD_OK;
        break;
    }
    fclose(f);
    return result;
}

int board_hash_secret(const char *secret, char *out, size_t size)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
        return -1;
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char *h = crypt_r(secret, salt, &data);
    if (!h || h[0] == '*' || strlen(h) >= size)
        return -1;
    snprintf(out, size, "%s", h);
    return 0;
}
