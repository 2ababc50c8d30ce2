// Reader of one drop-file kind.
#include "kit/host/host.h"

// Takes the fields.
int read_generic() { return 0; }
