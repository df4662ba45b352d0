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
// The lock state of the entry under the cursor of `key_no`: locked_here (-105),
// not_locked (-106), locked_by_other (-104), or a failure. A lock entry whose
// holder has gone is removed on the way.
st::Status test_position(bf::Fcb& f, int key_no);
// Removes the lock entries left under this open's lock slot by an earlier
// owner of the same slot number.
st::Status remove_slot_locks(bf::Fcb& f);
// Moving a cursor releases the lock held through its key, except inside the
// engine's own accesses (`internal`).
void release_position(bf::Fcb& f, int key_no);

}  // namespace idx
