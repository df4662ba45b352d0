#include "index/record_locks.h"

#include <cstring>

#include "blockfile/file_io.h"
#include "blockfile/sharing.h"
#include "index/index.h"
#include "index/remove.h"
#include "index/search.h"

namespace idx {
namespace {

using bf::close_update;

constexpr int lock_value_size = max_key_len + 2;

st::Status check_key(bf::Fcb& f, int key_no) {
    if (!bf::is_open(f)) return st::not_open;
    if (key_no < 1 || key_no > 20) return f.status = st::bad_argument;
    return st::ok;
}

// The operation fields a lock changes, put back when it is done.
struct SavedFields {
    explicit SavedFields(bf::Fcb& f)
        : f_(f), key_no(f.key_no), key_ptr(f.key_ptr), rec_addr(f.rec_addr), data_ptr(f.data_ptr),
          data_len(f.data_len), data_total(f.data_total) {}
    ~SavedFields() {
        f_.key_no = key_no;
        f_.key_ptr = key_ptr;
        f_.rec_addr = rec_addr;
        f_.data_ptr = data_ptr;
        f_.data_len = data_len;
        f_.data_total = data_total;
    }
    SavedFields(const SavedFields&) = delete;
    SavedFields& operator=(const SavedFields&) = delete;

private:
    bf::Fcb& f_;
    int16_t key_no;
    const void* key_ptr;
    int32_t rec_addr;
    void* data_ptr;
    uint16_t data_len, data_total;
};

// The lock entry's key value for the entry under the cursor of `key_no`, and
// the entry's record address: ok, or no_current when the cursor stands on no
// entry of its key or the entry is gone.
st::Status lock_value(bf::Fcb& f, int key_no, uint8_t* out, int32_t* rec) {
    KeyCursor& c = cursor_of(f, key_no);
    if (c.entry_key != key_no || c.stale) return st::no_current;
    const uint16_t internal = f.internal;
    f.internal = 1;
    st::Status s = idx_read_current(f, int16_t(key_no), nullptr, 0);
    f.internal = internal;
    if (s != st::ok) return s < st::failed && s != st::no_current ? s : st::no_current;
    const int len = value_length(f, key_no, f.key_buf);
    if (len < 1 || len + 1 > max_key_len) return st::bad_argument;
    out[0] = uint8_t(len);
    out[1] = uint8_t(key_no);
    std::memcpy(out + 2, f.key_buf, size_t(len - 1));
    *rec = f.rec_addr;
    return st::ok;
}

// The holder slot of the lock entry (value, rec): ok and *slot, failed when
// there is no such entry, or a failure of the index.
st::Status holder_of(bf::Fcb& f, const uint8_t* value, int32_t rec, uint16_t* slot) {
    uint8_t data[2] = {};
    const st::Status s = idx_find(f, bf::lock_key, value, rec, data, sizeof data);
    if (s != st::ok) return s > 0 ? st::failed : s;
    *slot = uint16_t(plat::get_i16(data, bf::swapped(f)));
    return st::ok;
}

st::Status delete_lock_entry(bf::Fcb& f, const uint8_t* value, int32_t rec) {
    f.key_no = bf::lock_key;
    return delete_tuple(f, value, rec);
}

st::Status test_in_bracket(bf::Fcb& f, int key_no) {
    uint8_t value[lock_value_size];
    int32_t rec = 0;
    st::Status s = lock_value(f, key_no, value, &rec);
    if (s != st::ok) return s;
    uint16_t slot = 0;
    s = holder_of(f, value, rec, &slot);
    if (s == st::failed) return st::not_locked;
    if (s != st::ok) return s;
    if (slot == f.lock_slot) return st::locked_here;
    if (bf::slot_alive(f, slot)) return st::locked_by_other;
    s = delete_lock_entry(f, value, rec);
    return s == st::ok || s == st::failed ? st::not_locked : s;
}

}  // namespace

namespace {

// Runs `work` (lock_value's status, the lock entry's key value and record
// address) in an update bracket on the lock entry of the entry under the key's
// cursor; the key's current fields are kept as they were.
template <typename Work>
st::Status on_lock_entry(bf::Fcb& f, int key_no, Work work) {
    KeyCursor& c = cursor_of(f, key_no);
    if (c.entry_key != key_no || c.stale) return st::no_current;
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    SavedFields saved(f);
    uint8_t value[lock_value_size];
    int32_t rec = 0;
    const st::Status s = lock_value(f, key_no, value, &rec);
    return close_update(f, work(s, value, rec));
}

}  // namespace

st::Status lock_position(bf::Fcb& f, int key_no) {
    if (st::Status s = check_key(f, key_no); s != st::ok) return s;
    if (f.share_mode != 'S') {
        f.key_lock[key_no] = 'L';
        return st::ok;
    }
    if (f.internal || f.key_lock[key_no] == 'L') return st::ok;
    return on_lock_entry(f, key_no, [&](st::Status s, const uint8_t* value, int32_t rec) {
        if (s != st::ok) return s;
        uint8_t data[2];
        plat::put_i16(data, int16_t(f.lock_slot), bf::swapped(f));
        s = idx_insert(f, bf::lock_key, value, rec, data, sizeof data);
        if (s == st::failed) {
            // Somebody's lock entry is there: refused while its holder lives.
            uint16_t slot = 0;
            s = holder_of(f, value, rec, &slot);
            if (s == st::ok && slot != f.lock_slot && bf::slot_alive(f, slot)) return st::locked_by_other;
            if (s == st::ok) s = delete_lock_entry(f, value, rec);
            if (s == st::ok || s == st::failed) s = idx_insert(f, bf::lock_key, value, rec, data, sizeof data);
        }
        if (s == st::ok) f.key_lock[key_no] = 'L';
        return s;
    });
}

st::Status unlock_position(bf::Fcb& f, int key_no) {
    if (st::Status s = check_key(f, key_no); s != st::ok) return s;
    if (f.share_mode != 'S') {
        f.key_lock[key_no] = 'U';
        return st::ok;
    }
    if (f.internal) return st::ok;
    if (f.key_lock[key_no] != 'L') {
        const st::Status s = test_position(f, key_no);
        return s == st::not_locked ? st::ok : s;
    }
    return on_lock_entry(f, key_no, [&](st::Status s, const uint8_t* value, int32_t rec) {
        uint16_t slot = 0;
        if (s == st::ok) s = holder_of(f, value, rec, &slot);
        if (s == st::ok && slot != f.lock_slot) s = st::locked_by_other;
        if (s == st::ok) s = delete_lock_entry(f, value, rec);
        if (s == st::failed) s = st::ok;  // nothing left to release
        if (s == st::ok) f.key_lock[key_no] = 'U';
        return s;
    });
}

st::Status test_position(bf::Fcb& f, int key_no) {
    if (st::Status s = check_key(f, key_no); s != st::ok) return s;
    KeyCursor& c = cursor_of(f, key_no);
    if (c.entry_key != key_no || c.stale) return st::no_current;
    if (f.share_mode != 'S') return f.key_lock[key_no] != 'U' ? st::locked_here : st::not_locked;
    if (f.key_lock[key_no] == 'L') return st::locked_here;
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    SavedFields saved(f);
    return close_update(f, test_in_bracket(f, key_no));
}

void release_position(bf::Fcb& f, int key_no) {
    // Moving off a record gives up its lock; the move itself goes on whatever
    // the release says, and a lock that stayed is still recorded as held.
    if (f.key_lock[key_no] == 'L' && !f.internal) (void)unlock_position(f, key_no);
}

st::Status remove_slot_locks(bf::Fcb& f) {
    if (f.share_mode != 'S') return st::ok;
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    SavedFields saved(f);
    const uint16_t internal = f.internal;
    f.internal = 1;
    st::Status s = st::ok;
    uint8_t data[2] = {};
    st::Status r = idx_first(f, bf::lock_key, data, sizeof data);
    if (r < st::failed) s = r;
    while (r == st::ok) {
        uint8_t value[lock_value_size];
        std::memcpy(value, f.key_buf, size_t(f.key_buf[0]) + 1);
        const int32_t rec = f.rec_addr;
        if (uint16_t(plat::get_i16(data, bf::swapped(f))) == f.lock_slot) {
            s = delete_lock_entry(f, value, rec);
            if (s != st::ok) break;
            // The cursor stands before the follower of the deleted entry.
        }
        r = idx_next(f, bf::lock_key, data, sizeof data);
        if (r < st::failed) s = r;
    }
    f.internal = internal;
    return close_update(f, s);
}

}  // namespace idx
