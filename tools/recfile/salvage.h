// recfile: the salvage of a file whose tree is damaged. Every block is read
// rather than the tree followed; every record that can be read whole (chunks
// in sequence, checksums right) is kept. When a record address appears more
// than once, the copy the tree reaches wins; records found only in blocks the
// tree no longer reaches go to a second file "NEW.lost" of the same layout, so
// that nothing is silently brought back or silently dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recfile/layouts.h"

namespace rf {

struct SalvageResult {
    int64_t kept = 0;                   // records written to the new file
    std::vector<int32_t> lost;          // addresses written to NEW.lost
    std::vector<int32_t> unreadable;    // addresses with no whole, intact copy
    std::vector<int32_t> refused;       // addresses whose keys the new file refused (to NEW.lost)
    int32_t damaged_blocks = 0;         // leaves whose entries could not all be walked
    std::string lost_file;              // empty when nothing was lost
};

// Engine status: 0, -10 the old file cannot be opened or is no record file,
// -11 a new file cannot be created, or the failure met while writing.
int salvage(const std::string& old_path, const std::string& new_path, const Layout* layout, SalvageResult* out);

}  // namespace rf
