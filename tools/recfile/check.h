// recfile: structural verification of a record file, read-only, from the
// bytes on disk (never through the engine's node cache), under the file lock
// of shared use so that it can run beside the programs. Other tests call
// check_file on the files they leave behind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recfile/layouts.h"
#include "recfile/raw.h"

namespace rf {

// One problem: where it is (block -1: the header or the file as a whole;
// entry -1: the node as a whole) and what it is.
struct Problem {
    int32_t block = -1;
    int entry = -1;
    std::string text;
};

struct KeyStats {
    int64_t entries = 0;        // logical entries (chunk 0)
    int64_t leaf_entries = 0;   // entries in leaves, chunks counted one by one
    int64_t bytes = 0;          // bytes the leaf entries take
    int32_t leaves = 0;         // leaves holding entries of the key
    int32_t last_leaf = -1;
};

struct LevelStats {
    int32_t nodes = 0;
    int64_t used = 0;           // entry bytes in those nodes
};

struct Report {
    std::string file;
    bool header_read = false;
    Header header;
    std::vector<Problem> problems;
    int64_t problems_left_out = 0;   // beyond the first `max_problems`
    std::vector<std::string> notes;  // worth knowing, not a fault of the file
    std::map<int, KeyStats> keys;
    std::vector<LevelStats> levels;  // [0] the leaves
    int64_t records = 0, free_addresses = 0, locks = 0;
    int32_t blocks_in_file = 0, blocks_reached = 0, free_nodes = 0;

    bool clean() const { return problems.empty() && problems_left_out == 0; }
};

struct CheckOptions {
    const Layout* layout = nullptr;   // also verify records and user keys against it
    bool progress = false;            // progress line on standard error
    size_t max_problems = 1000;
};

// Verifies the whole file into `report`: 0 when clean, 1 when problems were found.
int check(const std::string& path, const CheckOptions& options, Report* report);

// "FILE: block 12 entry 3: text"
std::string describe(const Report& r, const Problem& p);

// For tests that leave record files behind: 0 clean, 1 problems (listed in
// `problems` when not null, one line each). `layout` names a dictionary layout
// or is null.
int check_file(const std::string& path, const char* layout, std::vector<std::string>* problems);

}  // namespace rf
