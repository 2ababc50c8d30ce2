// Clearing the caller's and the local screen in the way that suits the caller's RIP state.
#include "kit/ck.h"
#include "menu/velmoran.h"

// The RIPscrip reset: !|* resets the RIP windows and clears the graphics screen.
static const char kRipReset[] = "\n\r!|*\n\r\n\r";

// Clears both screens. A RIP caller without live menu buttons also gets the RIP reset; with
// buttons up only the text window is cleared, so the buttons stay.
void clear_screen()
{
    if (RIP == 1 && RIC_on_screen == 0) {
        ck_newline();
        ck_newline();
        ck_transmit_data(kRipReset);
        ck_clear_screen();
        RIP_on_screen = 0;
        return;
    }
    if (RIP == 1) {
        ck_newline();
        ck_newline();
    }
    ck_clr_screen();
}
