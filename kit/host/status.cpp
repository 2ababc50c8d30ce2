// The sysop console: stand-ins until the status lines and sysop keys are built.
#include "kit/host/host.h"

int16_t status_mode = 1;

// Takes no key yet.
int sysop_keys(uint16_t key)
{
    (void)key;
    return 0;
}

// Draws nothing yet; a refresh request is still answered so polls do not repeat it.
void refresh_status()
{
    status_refresh = 0;
}

// Blanks nothing yet.
void clear_status()
{
    status_refresh = 0;
}

// Back to the initial state.
void status_reset()
{
    status_mode = 1;
}
