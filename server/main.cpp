/*
 * Hands the command line to startProgram, whose result becomes the exit status.
 */
#include "server/program.h"

int main(int argc, char** argv) { return korvane::server::startProgram(argc, argv); }
