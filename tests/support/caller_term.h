// A caller's terminal at the far end of a socket: what arrives is taken through a telnet
// client's side of the protocol (when asked to speak it), turned from CP437 into UTF-8 and fed
// into an 80x25 libvterm with bold-high-bright, so ESC[1;31m is colour 9 as on a PC. Tests read
// the caller's screen cell by cell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct VTerm;

// The PC colour number (1 blue ... 12 light red ... 15 white) of a terminal palette index in
// ANSI order (1 red, 4 blue, 9 to 15 bright), or -1.
int pc_colour(int ansi_index);

struct CallerTerm {
    int fd = -1;         // the caller's end of the connection (closed by the destructor)
    bool telnet = false; // speak telnet: commands are answered, 0xFF goes out doubled
    bool closed = false; // the other end has gone
    bool utf8 = false;   // the terminal takes UTF-8: bytes reach the screen as they come
    bool answer_queries = false; // the terminal's answers (the cursor position) go back
    std::string rip_answer;      // a RIP terminal's answer to the RIP query (empty: none)
    bool charset_utf8 = false;   // as a telnet client: agrees to CHARSET and accepts UTF-8
    std::string ttype;           // as a telnet client: the terminal type it tells (empty: none)
    VTerm *vt = nullptr;
    std::string wire;                  // every byte received, telnet commands included
    std::string data;                  // the data bytes the terminal was given (CP437)
    std::vector<std::string> commands; // each telnet command received, IAC first, in order

    // Takes fd (a connected socket) as the caller's line.
    bool open(int fd, bool speak_telnet, int rows = 25, int cols = 80);
    ~CallerTerm();

    // Keys typed; speaking telnet, IAC is doubled and CR goes out as CR NUL, as the telnet
    // client sends them.
    void type(const std::string &keys);
    void send_raw(const std::string &bytes); // bytes as they are, for the wire
    void pump(int ms);                       // read for ms (or until the peer closes)
    bool wait_for(const std::string &text, int timeout_ms = 5000); // UTF-8 text on the screen
    bool wait_closed(int timeout_ms = 5000);

    std::string row(int r) const; // row r (0-based) as UTF-8, trailing blanks cut
    std::string screen() const;
    int find_row(const std::string &text) const; // first row holding text, or -1
    uint32_t glyph(int r, int c) const;          // the cell's first code point (0 when empty)
    int fg(int r, int c) const;                  // palette index 0..15; default counts as 7
    int pc_fg(int r, int c) const;               // the same as a PC colour number
    int bg(int r, int c) const;                  // default counts as 0
    void cursor(int *r, int *c) const;
    int count_command(const std::string &cmd) const; // how often cmd came in

  private:
    int tel_state = 0;     // where the client's telnet parser stands
    std::string tel_cmd;   // the command being gathered
    bool him_on[256] = {}; // options the server has on (its WILL taken)
    void take(const uint8_t *buf, size_t n);
    void subneg(const std::string &cmd);
    static void vt_output(const char *s, size_t len, void *user);
    int rip_seen = 0;      // bytes of the RIP query seen so far
    void feed(const std::string &cp437);
    void show(const std::string &cp437);
    void answer(uint8_t verb, uint8_t opt);
};
