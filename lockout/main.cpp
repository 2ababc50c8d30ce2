// lockout DROPFILE LISTBASE: exit code 1 refuses the door to the caller, 0 lets them in.
#include "lockout/lockout.h"

int main(int argc, char **argv) { return lockout_main(argc, argv); }
