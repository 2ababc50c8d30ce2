// velmoran.ctl as the menu reads it at every start, and the title and menu path made from it.
// A short file ends the run through exit(), which comes back here (fuzz_exit.cpp).
#include "fuzz/fuzz_menu_start.h"

// One input: one velmoran.ctl.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_put("velmoran.ctl", data, size);
    fz_menu_start();
    int code = fz_catch_exit([] {
        getctlinfo();
        make_title();
        set_main_menu();
    });
    if (code != -1 && code != 1)
        abort(); // the only way out of a bad control file is exit code 1
    if (strlen(bbsnamedor) >= sizeof bbsnamedor || strlen(mendirnam) >= sizeof mendirnam)
        abort();
    kit_reset_all();
    return 0;
}
