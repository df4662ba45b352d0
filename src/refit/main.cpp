/*
 * Hands the arguments to refit::run and exits with its status.
 */
#include "refit/refit.h"

int main(int argc, char** argv) { return refit::run(argc, argv); }
