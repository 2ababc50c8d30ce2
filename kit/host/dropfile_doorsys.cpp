// Reader of one drop-file kind.
#include "kit/host/host.h"

// Takes the fields.
int read_doorsys() { return 0; }
