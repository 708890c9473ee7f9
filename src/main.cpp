/*
 * Starts the program by running the host frontend's main routine and returning its result.
 */
#include "frontend/host/host.h"

int main() { return host_main(); }
