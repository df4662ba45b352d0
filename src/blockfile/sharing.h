// blockfile: use of one record file by several programs at once. The file lock
// on byte 1 that makes each engine operation indivisible, the read and update
// brackets around every operation, noticing another user's change through the
// change stamp, the lock slots on bytes 512..639, the two marker words, and the
// commit that makes a grown file durable.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"

namespace bf {

// The stamp after `s`: counts up, skipping 0.
inline uint32_t next_stamp(uint32_t s) { return s == 0xFFFFFFFFu ? 1u : s + 1u; }

// Blocking lock of the file lock byte, then the check for changes by others.
st::Status take_file_lock(Fcb& f);
// The blocking lock of the file lock byte alone (failed when it cannot be had).
st::Status lock_file_byte(Fcb& f);
st::Status release_file_lock(Fcb& f);

// Re-reads the header and, when the change stamp moved, forgets what was known
// of the file (cached nodes, cursor positions).
st::Status check_changes(Fcb& f);

// Brackets: a failure to open one is the operation's -102.
st::Status open_read_bracket(Fcb& f);
st::Status close_read_bracket(Fcb& f);
st::Status open_update_bracket(Fcb& f);
st::Status close_update_bracket(Fcb& f);
// Close a bracket at the end of an operation whose status is `s`: a failure of
// the closing (the deferred writes) wins over it.
inline st::Status close_read(Fcb& f, st::Status s) {
    const st::Status cs = close_read_bracket(f);
    return cs != st::ok ? cs : s;
}
inline st::Status close_update(Fcb& f, st::Status s) {
    const st::Status cs = close_update_bracket(f);
    return cs != st::ok ? cs : s;
}

// Lock slots of shared opens.
st::Status take_lock_slot(Fcb& f);
st::Status release_lock_slot(Fcb& f);
// Whether slot `s` is held by a live open (of this or another program).
bool slot_alive(Fcb& f, uint16_t s);

// Waits while another user's commit is in progress (commit marker set), at most
// 5000 reads, then clears the marker.
st::Status wait_for_commit(Fcb& f);

// Opens a record file's DOS handle: share mode 'S' shares with everybody,
// 'E' is exclusive; access 1 reads only, 2 reads and writes.
plat::Err open_handle(const char* name, char share, uint8_t access, plat::Handle* out);

// Whether a changed header counter is written at once: in write modes 1 to 3,
// except inside an update bracket, whose end writes the header after the blocks
// it describes (and, in shared use, before the file lock lets anybody else see
// the file).
inline bool header_at_once(const Fcb& f) {
    return f.write_mode >= 1 && f.write_mode <= 3 && f.update_nest == 0;
}

// Makes the file's size and contents durable.
st::Status commit(Fcb& f);

}  // namespace bf
