// The record operations: read, find, step, add and rewrite.
#include <cstdint>
#include <vector>

#include "blockfile/sharing.h"
#include "engine/addresses.h"
#include "engine/engine.h"
#include "engine/keys.h"
#include "engine/record.h"
#include "index/cursor.h"
#include "index/index.h"
#include "index/record_locks.h"

namespace eng {
namespace {

using bf::close_read;
using bf::close_update;

const uint8_t empty_key[1] = {0};

// An update bracket that could not be opened: the marker write's failure when
// that was the cause, else the file lock's.
Status bracket_failure(const Fcb& f) { return f.write_error != st::ok ? f.write_error : st::file_lock_failed; }

// A read that had to write a changed node out of the cache to make room, and
// could not: the write's failure is the answer.
Status read_result(const Fcb& f, st::Status before, Status s) {
    return s < st::ok && before == st::ok && f.write_error != st::ok ? f.write_error : s;
}

}  // namespace

Status fetch_current(Fcb& f, size_t* n) {
    const uint16_t internal = f.internal;
    f.internal = 1;
    Status s = idx::idx_find(f, data_key, empty_key, f.cur_rec, f.rec_buf, f.rec_buf_size);
    f.internal = internal;
    if (s > 0) s = st::failed;
    if (s != st::ok) return s;
    if (f.data_total > f.rec_buf_size) return st::record_damaged;
    *n = f.data_total;
    return st::ok;
}

Status open_current_change(Fcb& f, size_t* n) {
    if (f.cur_rec == -1) return st::no_current;
    if (!bf::is_open(f)) return st::data_not_stored;
    if (f.access_mode == 1) return st::read_only;
    if (f.write_error != st::ok) return f.write_error;
    if (f.damaged) return st::bad_node;
    if (bf::open_update_bracket(f) != st::ok) return bracket_failure(f);
    if (f.share_mode == 'S' && !f.lock_optional && Mtestrec(&f) != st::locked_here)
        return close_update(f, st::not_locked_here);
    Status s = fetch_current(f, n);
    if (s == st::failed) s = st::data_not_stored;
    return s == st::ok ? s : close_update(f, s);
}

namespace {

// A copy of the stored record kept while it is rewritten, so that the key
// entries can be put back if the data cannot be replaced.
std::vector<uint8_t>& old_copy() {
    static std::vector<uint8_t> buf;
    return buf;
}

}  // namespace

Status Mread(Fcb* fp, FieldDesc* list) {
    Fcb& f = *fp;
    if (f.check_lists) {
        if (Status s = check_list_light(f, list); s != st::ok) return s;
    }
    if (!bf::is_open(f)) return f.cur_rec == -1 ? st::no_current : st::failed;
    if (bf::open_read_bracket(f) != st::ok) return st::file_lock_failed;
    if (f.locked_rec != -1 && f.locked_rec != f.cur_rec) {
        // Reading another record gives up the lock; the read goes on whatever
        // the release says.
        (void)idx::unlock_position(f, data_key);
        f.locked_rec = -1;
    }
    if (f.cur_rec == -1) return close_read(f, st::no_current);
    size_t n = 0;
    const st::Status failed_before = f.write_error;
    Status s = fetch_current(f, &n);
    if (s == st::ok)
        s = unpack_record(static_cast<const uint8_t*>(f.rec_buf), n, list, &f.rec_tag);
    return close_read(f, read_result(f, failed_before, s));
}

Status Mfind(Fcb* fp, int16_t key_no, const void* key, int16_t key_type, int16_t mode) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::failed;
    if (bf::open_read_bracket(f) != st::ok) return st::file_lock_failed;
    const st::Status failed_before = f.write_error;
    Status r = st::failed;
    if (key_no < 1 || key_no > 20 || key == nullptr) {
        r = st::failed;
    } else if (!key_type_agrees(f, key_no, uint8_t(key_type))) {
        r = st::key_type_mismatch;
    } else {
        const Status s = idx::idx_find(f, key_no, key, 0, nullptr, 0);
        const bool equal = s == st::ok || s == st::found_key;
        const bool greater = s == st::found_greater;
        switch (mode) {
            case 1: r = equal ? st::ok : st::failed; break;
            case 2:
                if (equal) r = idx::idx_next(f, key_no, nullptr, 0);
                else r = greater ? st::ok : st::failed;
                break;
            case 3: r = equal ? st::ok : greater ? st::found_greater : st::failed; break;
            case 4:
                r = s < st::failed ? s : idx::idx_prev(f, key_no, nullptr, 0);
                break;
            case 5:
                if (equal) {
                    r = st::ok;
                } else if (s < st::failed) {
                    r = s;
                } else {
                    r = idx::idx_prev(f, key_no, nullptr, 0);
                    if (r == st::ok) r = st::found_smaller;
                }
                break;
            default: r = st::bad_argument;
        }
    }
    f.cur_rec = (r == st::ok || r == st::found_greater || r == st::found_smaller) ? f.rec_addr : -1;
    return close_read(f, read_result(f, failed_before, r));
}

Status Mstep(Fcb* fp, int16_t key_no, int16_t mode) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::not_open;
    const st::Status failed_before = f.write_error;
    Status s = st::bad_argument;
    switch (mode) {
        case 1: s = idx::idx_next(f, key_no, nullptr, 0); break;
        case 2: s = idx::idx_prev(f, key_no, nullptr, 0); break;
        case 3: s = idx::idx_first(f, key_no, nullptr, 0); break;
        case 4: s = idx::idx_last(f, key_no, nullptr, 0); break;
        default: break;
    }
    f.cur_rec = s == st::ok ? f.rec_addr : -1;
    return read_result(f, failed_before, s);
}

Status Madd(Fcb* fp, FieldDesc* list) {
    Fcb& f = *fp;
    if (f.check_lists) {
        if (Status s = check_list_full(f, list); s != st::ok) return s;
    }
    if (!bf::is_open(f)) return st::write_failed;
    if (f.access_mode == 1) return st::read_only;
    if (f.write_error != st::ok) return f.write_error;
    if (f.damaged) return st::bad_node;
    if (bf::open_update_bracket(f) != st::ok) return bracket_failure(f);
    // Counters at their limit belong to no file that could be written: the
    // header is damaged, and the add is refused before it changes anything.
    if (f.rec_count == INT32_MAX || (f.next_rec_addr == INT32_MAX && f.free_addr_count == 0))
        return close_update(f, st::bad_header);

    const int32_t addr = take_address(f);
    if (addr < 0) return close_update(f, st::write_failed);
    auto* buf = static_cast<uint8_t*>(f.rec_buf);
    const int32_t len = pack_record(list, buf, f.rec_buf_size, f.rec_tag);
    if (len < 0) return close_update(f, st::record_too_big);

    // The record goes in before its key entries, so that the leaf that takes
    // its address off the free list and holds its data reaches the disk first:
    // a key entry never names a free address, even when a program stops between
    // the writes of the add.
    Status s = st::ok;
    {
        // A record locked through this block stays locked: the data key's cursor,
        // which names it, comes back to it after the insertion.
        idx::KeyCursor* c = f.cursor[data_key];
        const bool keep = f.share_mode == 'S' && f.key_lock[data_key] == 'L' && c != nullptr;
        const idx::KeyCursor saved = keep ? *c : idx::KeyCursor{};
        const uint16_t internal = f.internal;
        f.internal = 1;
        const Status ins = idx::idx_insert(f, data_key, empty_key, addr, buf, int16_t(len));
        if (ins == st::failed) {
            // The address the header gave out already holds a record: the
            // header is behind its tree (a change cut short). Damage: the add
            // is taken back whole and further changes are refused.
            f.damaged = 1;
            if (f.op_id != 0 && f.op_error == st::ok) f.op_error = st::bad_node;
            s = st::bad_node;
        } else if (ins != st::ok) {
            s = st::data_not_stored;
        }
        f.internal = internal;
        if (keep && f.cursor[data_key] != nullptr) {
            *f.cursor[data_key] = saved;
            f.cursor[data_key]->refind = 1;
        }
    }
    if (s == st::ok) {
        s = insert_record_keys(f, buf, size_t(len), addr, list);
        if (s != st::ok) {
            // No key entry may name a record that is not there, nor a record
            // stay without its keys. The add's own failure is the answer; an
            // entry this cannot remove is taken back with the update when a
            // write failed, and otherwise names a record every read reports.
            (void)delete_record_keys(f, buf, size_t(len), addr, list);
            const uint16_t internal = f.internal;
            f.internal = 1;
            (void)idx::idx_delete(f, data_key, empty_key, addr);
            f.internal = internal;
        }
    }
    if (s != st::ok) {
        if (s != st::bad_node) (void)give_back_address(f, addr);
        return close_update(f, s);
    }
    f.cur_rec = addr;
    ++f.rec_count;
    return close_update(f, header_changed(f));
}

Status Mupdate(Fcb* fp, FieldDesc* list) {
    Fcb& f = *fp;
    if (f.check_lists) {
        if (Status s = check_list_full(f, list); s != st::ok) return s;
    }
    size_t n = 0;
    Status s = open_current_change(f, &n);
    if (s != st::ok) return s;
    // Refused before any key changes, so a record that cannot be stored leaves
    // its keys as they were.
    if (packed_length(list) > f.rec_buf_size) return close_update(f, st::record_too_big);

    auto* buf = static_cast<uint8_t*>(f.rec_buf);
    std::vector<uint8_t>& old = old_copy();
    old.assign(buf, buf + n);
    const uint16_t internal = f.internal;
    f.internal = 1;
    s = replace_record_keys(f, old.data(), n, f.cur_rec, list);
    if (s == st::ok) {
        const int32_t len = pack_record(list, buf, f.rec_buf_size, f.rec_tag);
        s = len < 0 ? st::record_too_big : idx::idx_replace(f, data_key, empty_key, f.cur_rec, buf, int16_t(len));
        if (s != st::ok) {
            // A replacement cut short can take the old data with it: the old
            // record goes back, and its keys with it.
            // The replacement's failure is the answer whatever these say.
            (void)idx::idx_store(f, data_key, empty_key, f.cur_rec, old.data(), int16_t(n));
            if (len > 0) (void)delete_record_keys(f, buf, size_t(len), f.cur_rec, list);
            (void)insert_record_keys(f, old.data(), n, f.cur_rec, list);
        }
    }
    f.internal = internal;
    return close_update(f, s);
}

}  // namespace eng
