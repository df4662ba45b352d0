// engine: rebuilding a record file from the leaves of its index, with the
// counts of what the rebuild met, for the operator's tool.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace eng {

struct RebuildCounts {
    int32_t blocks = 0;           // blocks read from the old file
    int32_t leaves = 0;           // leaves with entries
    int32_t damaged = 0;          // blocks with a leaf's level whose entries could not be walked
    int32_t entries = 0;          // whole entries put into the new file
    int32_t records = 0;          // of which data-key entries (records)
    int32_t repeated = 0;         // entries met a second time (stored once)
    int32_t incomplete = 0;       // entries whose chunks were not all there in sequence
    int32_t locks = 0;            // record lock entries left behind
    int32_t taken_free = 0;       // free-address entries naming a record's address, left out
};

// cbuild with the counts filled in (counts may be null).
Status cbuild(const char* old_name, const char* new_name, const KeyDesc* keys, RebuildCounts* counts);

// The key descriptor table that stands for a file's own key type table:
// key numbers 1..15 with their key types, no component lists, then the end entry.
void key_table_of(const uint8_t key_type[bf::key_slots], KeyDesc out[16]);

}  // namespace eng
