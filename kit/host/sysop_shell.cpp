// F5: the sysop's shell. The caller is told to stand by, the timer's work stops (its ticks are
// dropped, so the shell's time is neither idle time nor a backlog), the renderer gives the
// terminal to the command interpreter, and on its return everything is put back as it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kit/host/status.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/tty.h"

extern char **environ;

int (*sysop_shell_runner)(const char *path) = sysop_shell_spawn;

constexpr const char *kDefaultShell = "/bin/sh";

// Entry n of the general messages, through the pointer a door program may have replaced.
static const char *gen_msg(int n)
{
    if (ck_gen_msgs == nullptr || ck_gen_msgs[n] == nullptr)
        return "";
    return ck_gen_msgs[n];
}

// The command interpreter: COMSPEC, else SHELL, else /bin/sh.
const char *sysop_shell_path()
{
    const char *names[] = {"COMSPEC", "SHELL"};
    for (const char *name : names) {
        const char *v = getenv(name);
        if (v != nullptr && v[0] != 0)
            return v;
    }
    return kDefaultShell;
}

// Runs path with no arguments on the sysop's own terminal and waits for it. Never on the
// caller's line: without a sysop's keyboard (no terminal, or the terminal is the caller's) it
// runs nothing. Ctrl-C in the shell belongs to the shell, not to the door. 0 when it ran.
int sysop_shell_spawn(const char *path)
{
    if (keyboard_fd() < 0)
        return -1;
    // The keyboard opened only when /dev/tty is not the caller's line (tty_open_sysop asked the
    // caller's own descriptor), so the same terminal is the sysop's here.
    int tty = tty_open_sysop(-1, 0);
    if (tty < 0)
        return -1;

    struct sigaction ignore = {}, old_int = {}, old_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; fd++)
        posix_spawn_file_actions_adddup2(&fa, tty, fd);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    char *argv[] = {const_cast<char *>(path), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, path, &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(tty);
    if (rc == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return rc == 0 ? 0 : -1;
}

// F5: the caller is told, the sysop gets a shell, the caller is told again.
void sysop_shell()
{
    ck_newline();
    ck_s_putstd(gen_msg(5));

    ck_newline();
    timer_suspended = 1;
    pump_suspend_ticks(1);
    window_release();
    int attr = get_local_attr();

    screen_render_suspend();
    keyboard_mode_restore();
    sysop_shell_runner(sysop_shell_path());
    keyboard_mode_raw();
    screen_render_resume();

    set_local_attr(attr);
    // The shell may have touched the UART: it is set up again before the timer runs.
    if ((port_active & 1) != 0 && !fossil_mode && !digi_mode)
        uart_init();
    timer_suspended = 0;
    pump_suspend_ticks(0);
    clear_status();
    refresh_status();
    ck_newline();

    ck_s_putstd(gen_msg(6));
    ck_newline();
    if (ck_after_sysop && ck_DUMP_USER != 1)
        ck_after_sysop();
}
