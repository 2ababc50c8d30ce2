// The drop-file targets: the input written under the kind's name and read through the kit as
// a door opening does, then the kit put back to its starting state.
#pragma once
#include "fuzz/fuzz_support.h"
#include "kit/host/host.h"

char progname[21] = "fuzz";

// Reads data as the drop file called name (the name picks the kind, as on a command line).
inline void fz_read_dropfile(const char *name, const uint8_t *data, size_t size)
{
    if (fz_first_input())
        kit_reset_all();
    fz_put(name, data, size);
    char path[64];
    snprintf(path, sizeof path, "%s", name);
    int rc = door_read_dropfile(path);
    if (rc == 0) {
        // What the kit does with the record later: the text of the fields, and for
        // PCBOARD.SYS the image written back at closing.
        minutes_of(ck_time_logged);
        minutes_of(ck_event_time);
        if (pcboard_is_open()) {
            toggle_pcb_flag(1, 8);
            put_pcb_word(0x1234, 100);
            pcboard_write_back();
        }
    }
    kit_reset_all();
}
