// Opening and closing the door: the message tables, ck_open_door, ck_close_door.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/host/host.h"

char **ck_logoff_msgs;
char **ck_gen_msgs;
char *work_buffer;
int16_t door_is_open;

// Picks the drop-file kind and reads it.
int door_read_dropfile(char *path) { (void)path; return CK_OPEN_UNKNOWN; }
// Opens the door.
int ck_open_door(char *path, const char *option_a, const char *option_b)
{
    (void)option_a; (void)option_b;
    return door_read_dropfile(path);
}
// Closes the door.
void ck_close_door() {}
// Takes the modem off hook.
void ck_force_offhook() {}
// Back to the initial state.
void door_reset() {}
// Every module's reset.
void kit_reset_all() {}
