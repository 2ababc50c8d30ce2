// The renderer: paints the cells on the sysop's terminal through ncursesw.
#include "platform/screen.h"

static int render_active = 0; // 1 while painting

// Starts painting (not yet: cells are kept only).
int screen_render_open(int caller_fd)
{
    (void)caller_fd;
    return render_active;
}

void screen_render_close() {}
void screen_render_flush() {}
void screen_render_maybe_flush() {}
void screen_render_suspend() {}
void screen_render_resume() {}
int screen_render_active() { return render_active; }
void screen_render_bell() {}
