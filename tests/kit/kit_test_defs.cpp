// The door program's name, which every program built on the kit provides.
#include "kit/ck.h"

char progname[21] = "test_kit";
