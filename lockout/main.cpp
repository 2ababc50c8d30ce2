// lockout DROPFILE LISTBASE: exit code 1 refuses the door to the caller, 0 lets them in.
#include "lockout/lockout.h"

// The check itself lives in lockout.cpp, where tests can reach it.
int main(int argc, char **argv) { return lockout_main(argc, argv); }
