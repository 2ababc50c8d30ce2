// The menu's state at the start of a run, for the targets that drive its readers in-process:
// a local caller with colour, the kit's ENTER pauses passed, messages to the local screen.
#pragma once
#include "fuzz/fuzz_support.h"
#include "kit/kit.h"
#include "menu/velmoran.h"
#include "platform/screen.h"

// Every module back to its first state.
inline void fz_menu_start()
{
    kit_reset_all();
    menu_reset();
    screen_reset();
    ck_local = 1;
    ck_display = 1;
    ck_graphics = 1;
    ck_DUMP_USER = 1;
    menu_door_open = 1;
}
