// index: taking entries out of leaves. An entry is removed with all its data
// chunks, which may continue into the following leaves; the key cursors standing
// behind it in the same leaf move back with the entries. The replace modes of
// insertion and the deletions are built on these.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"
#include "index/cursor.h"

namespace idx {

// Removes the entry at index `i` of leaf `b`, which the main buffer holds, with
// all its chunks, and writes the leaves it changed. The cursor `c` of f.key_no
// ends just before the follower, marked stale. Returns -1 when a node could not
// be read or written, damaged_chain when the leaves the chunks run on into are
// damaged, 1 when the chunks continued into following leaves, else 0.
constexpr int damaged_chain = -2;
int delete_chunks(bf::Fcb& f, KeyCursor& c, int i, int32_t b);

// Removes the entry (f.key_no, key, rec): 0; -1 no such entry; bad_node when
// the descent failed; write_failed when a node could not be written.
st::Status delete_tuple(bf::Fcb& f, const uint8_t* key, int32_t rec);

}  // namespace idx
