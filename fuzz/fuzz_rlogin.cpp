// The rlogin handshake as a door network's board sends it, byte by byte as the door server
// reads it: the parser must settle every input (done, refused or waiting) without reading past
// it, and what it keeps must hold no control byte.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "doorserver/doorserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RloginHello h;
    for (size_t n = 1; n <= size; n++) {
        size_t used = 0;
        int r = rlogin_parse(data, n, &h, &used);
        if (r == RLOGIN_DONE) {
            if (used != n || data[n - 1] != 0)
                abort(); // the handshake ends with the NUL just read
            for (const char *f : {h.client_user, h.server_user, h.terminal})
                for (const char *p = f; *p; p++)
                    if (static_cast<unsigned char>(*p) < 0x20)
                        abort();
            char tag[kRloginTagMax + 1], alias[26];
            if (rlogin_split_user(h.client_user, tag, sizeof tag, alias, sizeof alias) == 0 &&
                (strlen(tag) > kRloginTagMax || strlen(alias) > 25))
                abort();
            int rows, cols;
            rlogin_winsize(data + n, size - n, &rows, &cols);
            break;
        }
        if (r != RLOGIN_MORE)
            break;
    }
    return 0;
}
