// GENERIC.SYS: three lines, the least a BBS can tell a door.
#include "kit/host/host.h"

// Takes the sysop's name, the port and the minutes left. There is no speed line, so a real
// port leaves the speed empty.
int read_generic()
{
    drop_copy(ck_sysop_name, 15, 1);
    drop_port_local(2);
    drop_minutes(3);
    return 0;
}
