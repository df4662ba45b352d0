// recfile: the operator's tool for record files (see cli.h).
#include <iostream>
#include <string>
#include <vector>

#include "recfile/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return rf::run(args, std::cout, std::cerr);
}
