#include "refit/refit.h"

int main() { return refit::run(); }
