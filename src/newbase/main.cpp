/*
 * Hands the command line to newbase::run and returns its exit status.
 */
#include "newbase/newbase.h"

int main(int argc, char** argv) { return newbase::run(argc, argv); }
