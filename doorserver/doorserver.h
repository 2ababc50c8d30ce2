// doorserver BOARD: one caller's connection, started by a listener that already accepted it
// (a systemd socket with Accept=yes, systemd-socket-activate --accept, inetd, socat). It takes
// a free node of the board mknodes made, writes that node's drop file for the caller and execs
// the node's loop with the connection as standard input and output. No daemon of our own: the
// node lock is the home lock runbat adopts, so it goes with the call however the call ends.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- rlogin.cpp: the handshake a door network's board sends -----------------------------------

constexpr int kRloginUserMax = 64;    // a user field's bytes kept (RFC 1282 allows any length;
                                      // door networks send tag and alias, well under this)
constexpr int kRloginTermMax = 64;    // "terminal/speed"
constexpr int kRloginTagMax = 16;     // a board's tag between the brackets
constexpr int kRloginHelloMax = 3 + 2 * kRloginUserMax + kRloginTermMax + 1; // whole handshake
constexpr int kRloginWinsize = 12;    // FF FF 's' 's' then rows, cols, x and y pixels

// What the handshake said.
struct RloginHello {
    char client_user[kRloginUserMax + 1]; // "[TAG]alias" from a door network
    char server_user[kRloginUserMax + 1]; // the board's secret
    char terminal[kRloginTermMax + 1];    // terminal type, before the slash
    long speed;                           // after the slash; 0 when none was given
};

enum RloginParse {
    RLOGIN_MORE = 0,       // a valid start: more bytes are needed
    RLOGIN_DONE = 1,       // complete: *used bytes made it
    RLOGIN_NO_NUL = -1,    // the first byte is not the NUL every handshake starts with
    RLOGIN_TOO_LONG = -2,  // a field longer than it may be
    RLOGIN_BAD_BYTES = -3, // a control byte inside a field
};
// Reads the handshake from the n bytes received so far: NUL, client user, NUL, server user,
// NUL, terminal/speed, NUL. Returns an RloginParse; on RLOGIN_DONE *used is its length.
int rlogin_parse(const uint8_t *buf, size_t n, RloginHello *out, size_t *used);
// Splits "[TAG]alias" into tag and alias (tag of at most kRloginTagMax letters, digits, '-'
// and '_'). 0, or -1 when the field is not in that form.
int rlogin_split_user(const char *field, char *tag, size_t tagsize, char *alias,
                      size_t aliassize);
// The window-size message a client sends in-band: 1 when buf (n bytes) starts with one
// (rows and cols then hold its numbers), 0 when it does not, 2 when the n bytes are a start of
// one and more must come.
int rlogin_winsize(const uint8_t *buf, size_t n, int *rows, int *cols);
// A caller's name as a drop file holds it: control bytes, DEL and the bytes a DOS line cannot
// carry dropped, blanks squeezed and trimmed, cut to width characters.
void doorserver_clean_name(const char *in, char *out, size_t width);

// ---- boards.cpp: the boards a door network lets in ---------------------------------------------

constexpr int kBoardLineMax = 512;
constexpr int kBoardHashMax = 256;
constexpr int kBoardAddrMax = 64;

// A line of the boards file: TAG HASH [ADDRESS].
struct BoardEntry {
    char tag[kRloginTagMax + 1];
    char hash[kBoardHashMax]; // crypt(3) of the secret
    char addr[kBoardAddrMax]; // the one address it may call from; "" for any
};
enum BoardCheck {
    BOARD_OK = 0,
    BOARD_UNKNOWN = 1,   // no such tag
    BOARD_BAD_SECRET = 2,
    BOARD_BAD_ADDRESS = 3,
    BOARD_NO_FILE = 4,   // the boards file cannot be read
    BOARD_NOT_HASHED = 5, // the file holds the secret itself, not its hash: refused
};
// Checks a caller's board against the boards file: tag, secret and, when the line names one,
// the address peer (may be "" when unknown). *entry (may be null) gets the line.
int board_check(const char *path, const char *tag, const char *secret, const char *peer,
                BoardEntry *entry);
// The crypt(3) hash the boards file holds for secret, a new salt each time. 0, or -1.
int board_hash_secret(const char *secret, char *out, size_t size);

// ---- users.cpp: a caller's user number, the same on every call ---------------------------------

constexpr int kUserLineMax = 256;
// The number of board tag's caller alias in the record at path: the one given before, or the
// next free one (kept at once, crash-safe, under a lock). 1 or more, or -1.
long users_number(const char *path, const char *tag, const char *alias);

// ---- nodes.cpp: the board's nodes ---------------------------------------------------------------

constexpr int kServePathMax = 4096;
constexpr int kServeNodesMax = 99;

// A node the call holds.
struct ServeNode {
    int number;                     // n of node<n>
    char dir[kServePathMax];        // its home
    char dropfile[kServePathMax];   // where its KESTA.BAT copies the drop file from (host path)
    int door32;                     // that file is a DOOR32.SYS
    int lock_fd;                    // its home lock
};
// Takes the lowest-numbered free node of board (a home mknodes made nodes in). 0 and *node
// filled; 1 when every node is busy; -1 when the board has no node (a message in why).
int nodes_take(const char *board, ServeNode *node, char *why, size_t whysize);
// The drop file a node's KESTA.BAT copies in: the source of its first COPY line, and whether
// it is a DOOR32.SYS. 0, or -1 when the file holds no COPY line.
int nodes_dropfile(const char *kesta, char *out, size_t size, int *door32);

// ---- dropwrite.cpp: the drop file for the caller ------------------------------------------------

// Who is calling and how the drop file must describe them.
struct ServeCaller {
    char name[26];        // DOOR.SYS line 10: 25 characters
    char location[25];    // line 11: 24 characters (the caller's board)
    char alias[16];       // line 36: 15 characters
    long user_number;     // line 26
    long speed;           // lines 2 and 5
    int ansi;             // GR or NG
    int page_length;      // line 21
    int security;         // line 15
    int minutes;          // lines 18 and 19
    char sysop[16];       // line 35
    char bbsname[64];     // DOOR32.SYS line 4
    int comm_type;        // DOOR32.SYS line 1: 1 a terminal, 2 a socket
    int comm_handle;      // DOOR32.SYS line 2: the connection's descriptor
};
// The text of the node's drop file for c (DOOR.SYS of 52 lines, or DOOR32.SYS of 11), CR LF
// line ends. Length, or -1 when it does not fit.
int dropwrite_text(const ServeCaller *c, int node, int door32, char *out, size_t size);
// Writes it where node's KESTA.BAT copies it from (a new file or a crash-safe rewrite). 0, or -1.
int dropwrite_file(const ServeNode *node, const char *text, size_t len);

// ---- identity.cpp: the caller's name when the connection does not give one -------------------

// Sends text to the caller (standard output), giving up on a connection that takes nothing.
void doorserver_say(const char *text);
// Asks the caller for a name, over telnet (our echo, the protocol taken out) or on a terminal
// (its own line discipline echoes): 0 with at most width characters in out, 1 when none came
// (the caller hung up, or gave only blank lines), 2 when a line took more than two minutes.
int doorserver_ask_name(int telnet, char *out, size_t width);
// An SSH caller's name: the comment of the key that logged in (sshd's ExposeAuthInfo, matched in
// keys or the account's authorized_keys), else the account's name; with ask, asked for. 0, or
// 1 or 2 as doorserver_ask_name.
int doorserver_ssh_name(int ask, const char *keys, char *out, size_t width);

// ---- serve.cpp: the whole call --------------------------------------------------------------

int doorserver_main(int argc, char **argv);
