// Record locks of the current record, and deleting it.
#include <cstdint>

#include "blockfile/sharing.h"
#include "engine/addresses.h"
#include "engine/engine.h"
#include "engine/keys.h"
#include "index/index.h"
#include "index/record_locks.h"

namespace eng {
namespace {

using bf::close_update;

const uint8_t empty_key[1] = {0};

// Positions the data key on the current record: 0, -16, or a failure below -1.
Status position_current(Fcb& f) {
    const Status s = idx::idx_find(f, data_key, empty_key, f.cur_rec, nullptr, 0);
    if (s == st::ok) return s;
    return s < st::failed && s != st::no_current ? s : st::no_current;
}

}  // namespace

Status Msetrec(Fcb* fp) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::not_open;
    // Taking a lock is a change: refused after a failed write, whose status it answers.
    if (f.share_mode == 'S' && f.write_error != st::ok) return f.write_error;
    if (f.damaged) return st::bad_node;
    if (bf::open_update_bracket(f) != st::ok)
        return f.write_error != st::ok ? f.write_error : st::file_lock_failed;
    const int16_t key_no = f.key_no;
    const int32_t rec_addr = f.rec_addr;
    Status s = position_current(f);
    if (s == st::ok) s = idx::lock_position(f, data_key);
    f.locked_rec = s == st::ok ? f.cur_rec : -1;
    f.key_no = key_no;
    f.rec_addr = rec_addr;
    return close_update(f, s);
}

Status Mfreerec(Fcb* fp) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::not_open;
    const Status s = idx::unlock_position(f, data_key);
    f.locked_rec = -1;
    return s;
}

Status Mtestrec(Fcb* fp) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::not_open;
    if (f.locked_rec != f.cur_rec) {
        const Status s = position_current(f);
        if (s != st::ok) return s;
    }
    return idx::test_position(f, data_key);
}

Status Mdelete(Fcb* fp, FieldDesc* list) {
    Fcb& f = *fp;
    size_t n = 0;
    Status s = open_current_change(f, &n);
    if (s != st::ok) return s;
    // A record to delete with no record counted, or no room to count its
    // address as free: the header is damaged; nothing is changed.
    if (f.rec_count < 1 || (f.reuse_addr && f.free_addr_count == INT32_MAX)) return close_update(f, st::bad_header);

    const int32_t addr = f.cur_rec;
    const auto* rec = static_cast<const uint8_t*>(f.rec_buf);
    const uint16_t internal = f.internal;
    f.internal = 1;
    s = delete_record_keys(f, rec, n, addr, list);
    if (s == st::ok) {
        // The record's own lock goes with it.
        f.internal = internal;
        if (f.key_lock[data_key] == 'L') s = idx::unlock_position(f, data_key);
        f.internal = 1;
        if (s == st::ok) s = idx::idx_delete(f, data_key, empty_key, addr);
    }
    // A step that failed writing may have gone through all the same: the record
    // is deleted exactly when its data entry is gone, and otherwise gets its keys back.
    const Status found = s == st::ok ? st::failed : idx::idx_find(f, data_key, empty_key, addr, nullptr, 0);
    const bool gone = found == st::failed || found == st::found_key || found == st::found_greater;
    if (gone) {
        --f.rec_count;
        const Status h = header_changed(f);
        const Status g = give_back_address(f, addr);
        if (s == st::ok) s = h != st::ok ? h : g;
    } else {
        // The deletion's failure is the answer; the record stays with the keys
        // that could be put back.
        (void)restore_record_keys(f, rec, n, addr, list);
    }
    f.internal = internal;
    f.cur_rec = -1;
    f.locked_rec = -1;
    return close_update(f, s);
}

}  // namespace eng
