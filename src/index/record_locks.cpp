#include "index/record_locks.h"

namespace idx {
namespace {

st::Status check_key(bf::Fcb& f, int key_no) {
    if (!bf::is_open(f)) return st::not_open;
    if (key_no < 1 || key_no > 20) return f.status = st::bad_argument;
    return st::ok;
}

}  // namespace

st::Status lock_position(bf::Fcb& f, int key_no) {
    if (st::Status s = check_key(f, key_no); s != st::ok) return s;
    if (f.share_mode != 'S') {
        f.key_lock[key_no] = 'L';
        return st::ok;
    }
    if (f.internal || f.key_lock[key_no] == 'L') return st::ok;
    // Lock entries of the lock key come with the multi-user work; until then a
    // shared lock is refused rather than pretended.
    return st::failed;
}

st::Status unlock_position(bf::Fcb& f, int key_no) {
    if (st::Status s = check_key(f, key_no); s != st::ok) return s;
    if (f.share_mode != 'S') {
        f.key_lock[key_no] = 'U';
        return st::ok;
    }
    if (f.internal) return st::ok;
    // No shared lock can be held yet (lock_position refuses them).
    f.key_lock[key_no] = 'U';
    return st::ok;
}

void release_position(bf::Fcb& f, int key_no) {
    if (f.key_lock[key_no] == 'L' && !f.internal) unlock_position(f, key_no);
}

}  // namespace idx
