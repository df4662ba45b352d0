// index: record locks taken through the position of a key cursor. Exclusive use
// only records the lock state per key number; in shared use a lock is an entry
// of the lock key that names the holder's lock slot, kept while the record is
// locked, so that other users can see it.
#pragma once

#include "blockfile/fcb.h"

namespace idx {

// Locks the entry under the cursor of `key_no`.
st::Status lock_position(bf::Fcb& f, int key_no);
// Releases the lock held through `key_no`.
st::Status unlock_position(bf::Fcb& f, int key_no);
// Moving a cursor releases the lock held through its key, except inside the
// engine's own accesses (`internal`).
void release_position(bf::Fcb& f, int key_no);

}  // namespace idx
