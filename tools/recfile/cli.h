// recfile: the command line. One program, sub-commands with --help each; exit
// status 0 on success, 1 when problems were found, 2 on bad usage. Reports go
// to `out`, messages naming the file (and for a problem its block and entry)
// to `err`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace rf {

constexpr int exit_ok = 0;
constexpr int exit_problems = 1;
constexpr int exit_usage = 2;

// args without the program name.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace rf
