// mknodes HOME COUNT DROPFILE: the homes of a board's nodes, made from one configured home.
#include "mknodes/mknodes.h"

// The program lives in mknodes.cpp, where tests can reach it.
int main(int argc, char **argv) { return mknodes_main(argc, argv); }
