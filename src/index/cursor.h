// index: key cursors, one per open file and key number, allocated on first use
// and freed at close. A cursor is the position of the last entry reached through
// its key (leaf and index) together with a copy of that entry's tuple, from which
// the position is found again when the leaf and index can no longer be trusted.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"
#include "index/keys.h"

namespace idx {

struct KeyCursor {
    uint8_t saved_key[saved_key_size] = {};
    int32_t saved_rec = 0;
    uint8_t saved_chunk = 0;
    int16_t index = 0;        // -1: before the first entry of the leaf
    int32_t leaf = -1;
    int16_t entry_key = -1;   // key number of the entry at the position; -1 never positioned
    uint8_t stale = 0;        // the entry was deleted: the index stands just before its follower
    uint8_t refind = 1;       // leaf and index untrusted: find the saved tuple again
    uint32_t seen_changes = 0;  // the file's change_count when the position was last found
    // Leaves crossed since a descent last placed the cursor, rightward less
    // leftward. A sound level has fewer leaves than blocks handed out, so a walk
    // that gets further has gone round a cycle of sibling links.
    int32_t crossed = 0;
};

// The cursor of `key_no`, created when first needed. Without memory for it the
// operation is to end with no_memory (deferred_status) and the cursor returned
// is a scratch one that reads as unpositioned.
KeyCursor& cursor_of(bf::Fcb& f, int key_no);
// Frees every cursor of the file (at close).
void free_cursors(bf::Fcb& f);
// The cursor's leaf, or -1 when it names no block of the file.
int32_t cursor_leaf(const bf::Fcb& f, const KeyCursor& c);
// Whether the cursor must be found again from its saved tuple, because it says
// so or because the file changed under it since (another user's change, or a
// failed change of this handle taken back).
bool must_refind(const bf::Fcb& f, KeyCursor& c);

}  // namespace idx
