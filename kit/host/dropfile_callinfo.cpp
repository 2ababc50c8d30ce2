// Reader of one drop-file kind.
#include "kit/host/host.h"

// Takes the fields.
int read_callinfo() { return 0; }
