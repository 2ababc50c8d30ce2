// doorserver BOARD: one caller's connection, from the listener that accepted it to a node's loop.
#include "doorserver/doorserver.h"

// The program lives in serve.cpp, where tests can reach its parts.
int main(int argc, char **argv)
{
    return doorserver_main(argc, argv);
}
