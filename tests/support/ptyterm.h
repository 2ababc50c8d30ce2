// A program run on a pseudo-terminal of 80x25 whose output is fed into libvterm, so a test
// reads what a person at that terminal sees, cell by cell.
#pragma once
#include <map>
#include <string>
#include <vector>

struct VTerm;

struct PtyTerm {
    int master = -1;
    int pid = -1;
    int exit_code = -1;          // after wait_exit: the exit code, or 128 + signal
    VTerm *vt = nullptr;
    std::string raw;             // every byte the program wrote to the terminal
    bool cp437_output = false;   // the program writes CP437 (a caller's line), not UTF-8:
                                 // bytes 80h-FFh become their glyphs before libvterm sees them
    bool answer_queries = true;  // libvterm's replies (cursor reports ...) are typed back

    // Starts argv in cwd on a fresh pty (rows x cols) with env added (TERM is xterm-256color
    // unless env names one). The pty is the child's controlling terminal and its stdin, stdout
    // and stderr, except that stdin_fd / stdout_fd, when not -1, become the child's stdin /
    // stdout instead (a door whose caller is elsewhere while /dev/tty is this terminal).
    bool start(const std::vector<std::string> &argv, const std::string &cwd,
               const std::map<std::string, std::string> &env = {}, int rows = 25, int cols = 80,
               int stdin_fd = -1, int stdout_fd = -1);
    ~PtyTerm();

    void send(const std::string &keys);            // bytes typed at the terminal
    void pump(int ms);                              // read output for ms milliseconds
    bool wait_for(const std::string &text, int timeout_ms = 5000); // text anywhere on screen
    // text anywhere in raw at or after from, pumping 10 ms at a time until timeout_ms
    bool wait_raw(const std::string &text, size_t from = 0, int timeout_ms = 10000);
    bool wait_exit(int timeout_ms = 5000);
    std::string row(int r) const;                   // row r (0-based) as UTF-8, trailing blanks cut
    std::string screen() const;                     // all rows joined with "\n"
    int find_row(const std::string &text) const;    // first row holding text, or -1
    int fg(int r, int c) const;                     // palette index 0..15 of the cell's foreground
    int bg(int r, int c) const;
    bool bold(int r, int c) const;
    // True when the cell shows PC colour pc: its bright palette entry, or its base with bold.
    bool shows_pc(int r, int c, int pc) const;
    bool blink(int r, int c) const;
    void cursor(int *r, int *c) const;
};
