// DOOR32.SYS: the eleven-line drop file of today's hosts, which may hand the caller over as an
// inherited descriptor whose number is in the file.
#include <cerrno>
#include <cstdlib>

#include "kit/host/host.h"

constexpr int kDoor32Comm = 1;      // comm type: 0 local, 1 serial, 2 telnet
constexpr int kDoor32Handle = 2;    // comm or socket handle
constexpr int kDoor32Baud = 3;      // baud rate
constexpr int kDoor32BbsId = 4;     // BBS software name and version
constexpr int kDoor32Record = 5;    // user record position, from 1
constexpr int kDoor32Name = 6;      // real name
constexpr int kDoor32Alias = 7;     // handle (alias)
constexpr int kDoor32Security = 8;  // security level
constexpr int kDoor32Minutes = 9;   // minutes left
constexpr int kDoor32Emulation = 10; // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics
constexpr int kDoor32Node = 11;     // node number
constexpr int kDoor32EmulationMax = 4;

// Line 2: a descriptor or port number, held in the 32 bits a handle has. Anything that is
// not a number (or does not fit) is -1, which names nothing.
static int32_t door32_handle(const char *s)
{
    errno = 0;
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return -1;
    return static_cast<int32_t>(v);
}

// Line 1: the comm type. A line without a number (a host writing "telnet") is no comm type;
// read as 0 it would be a local login with no terminal, and the node would sit unserved.
static int16_t door32_comm_type(const char *s)
{
    int i = 0;
    while (s[i] == ' ' || s[i] == '\t')
        i++;
    if (s[i] == '+' || s[i] == '-')
        i++;
    if (s[i] < '0' || s[i] > '9')
        return ck_COMM_NOT_A_NUMBER;
    int16_t type = text_to_int_sat(s, 5);
    return type == ck_COMM_NOT_A_NUMBER ? static_cast<int16_t>(type + 1) : type;
}

// Takes the fields of DOOR32.SYS. The file carries no password, city, phones or switches:
// those stay empty (zero), and the speed doubles as the port speed.
int read_door32()
{
    ck_comm_type = door32_comm_type(drop_line(kDoor32Comm));
    ck_comm_handle = door32_handle(drop_line(kDoor32Handle));
    if (ck_comm_type == 0) {
        bounded_copy(ck_baud_rate, sizeof ck_baud_rate, "Local", 5);
        ck_aport[0] = '0';
        ck_aport[1] = 0;
        ck_port = 0;
    } else {
        drop_copy(ck_baud_rate, 5, kDoor32Baud);
        // The caller's line is chosen when the port opens; until then it stands as COM1,
        // the port Linux hosts name for every remote node.
        ck_aport[0] = '1';
        ck_aport[1] = 0;
        ck_port = 1;
    }
    drop_copy(ck_bps_open, 5, kDoor32Baud);
    drop_copy(ck_BBSname, 63, kDoor32BbsId);
    ck_user_record = drop_number(5, kDoor32Record);
    drop_fullname(kDoor32Name);
    drop_copy(ck_sysop_alias, 15, kDoor32Alias);
    drop_security(kDoor32Security);
    drop_minutes(kDoor32Minutes);

    int16_t emulation = drop_number(5, kDoor32Emulation);
    ck_graphics = emulation >= 1 && emulation <= kDoor32EmulationMax ? 1 : 0;
    ck_non_ibm = 0;
    ansi_mode = static_cast<int16_t>(ansi_mode | ck_graphics);

    drop_copy(ck_node, 3, kDoor32Node);
    ck_prev_used = 0;
    return 0;
}
