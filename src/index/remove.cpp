/*
 * Removes index entries together with all their data chunks, for deletion by key value and for
 * deletion of the entry under a key's cursor. Both public calls check the open and its modes, then
 * open an update bracket. In shared use, clear_lock_of first refuses a record locked by another
 * live user and drops the record's lock entry. delete_by_tuple then descends to the exact entry,
 * and delete_chunks removes its chunks leaf by leaf along the right links. Cursors are adjusted as
 * entries move, the main node buffer and f.key_no are shared state, and close_update ends every
 * bracket.
 */
#include "index/remove.h"

#include <cstring>

#include "blockfile/cache.h"
#include "blockfile/file_io.h"
#include "blockfile/sharing.h"
#include "index/index.h"
#include "index/node.h"
#include "index/record_locks.h"
#include "index/search.h"

namespace idx {
namespace {

using bf::close_update;

// Maps delete_chunks results: damaged_chain becomes bad_node, -1 becomes write_failed, and 0 or 1
// become ok.
st::Status chunks_status(int r) { return r == damaged_chain ? st::bad_node : r < 0 ? st::write_failed : st::ok; }

// The byte at `at` holds the entry length less one. For example, a length byte of 9 removes 10
// bytes, shifts everything up to used_end down over them, and zeroes the 10 freed bytes at the
// end.
void remove_entry(uint8_t* n, int at) {
    const int size = n[at] + 1;
    const int end = used_end(n);
    std::memmove(n + at, n + at + size, size_t(end - at - size));
    std::memset(n + end - size, 0, size_t(size));
    set_entry_count(n, int16_t(entry_count(n) - 1));
    set_free_bytes(n, int16_t(free_bytes(n) + size));
}

// The cursors behind a removed entry of leaf `leaf` move back with the entries.
void cursors_after_removal(bf::Fcb& f, int32_t leaf, int index) {
    // Only cursors of key numbers from f.key_no upward are visited; a cursor at or behind the
    // removed index moves back one, and a negative index is left alone.
    for (int k = f.key_no; k < bf::key_slots; ++k) {
        KeyCursor* c = f.cursor[k];
        if (c != nullptr && c->leaf == leaf && c->index >= index && c->index >= 0) --c->index;
    }
    cursor_of(f, f.key_no).stale = 1;
}

}  // namespace

int delete_chunks(bf::Fcb& f, KeyCursor& c, int i, int32_t b) {
    bf::NodeBuffer& mb = bf::main_buffer();
    int32_t leaf = b;
    int index = i;
    // The chunk test below therefore never stops before the first removal.
    uint8_t prev = last_chunk;   // as if a complete entry came before: chunk 0 is expected
    bool done = false, continued = false;
    int32_t right = right_sibling(mb.image);
    for (int32_t hops = 0;; ++hops) {
        NodeMap m;
        // An index equal to the count is accepted and removes nothing in this leaf.
        if (check_node(f, mb, &m) != st::ok || index > m.count) return damaged_chain;
        const int at = m.at[index];
        // `at` stays fixed because each removal shifts the following entry into that offset.
        while (index < entry_count(mb.image)) {
            const uint8_t chunk = mb.image[at + 2];
            const int n = chunk & chunk_bits;
            // A chunk number going back, or a chunk 0 before the last chunk: another entry.
            if (n < (prev & chunk_bits) || (n == 0 && !(prev & last_chunk))) {
                done = true;
                break;
            }
            remove_entry(mb.image, at);
            cursors_after_removal(f, leaf, index);
            prev = chunk;
            if (chunk & last_chunk) {
                done = true;
                break;
            }
        }
        // Each leaf is written before the walk moves to its right sibling.
        if (bf::write_node(f, mb, leaf) != st::ok) return -1;
        if (done || right == -1) break;
        // The hop count bounds the walk, so a looping sibling chain ends as damage.
        if (!link_ok(f, leaf, right) || hops >= link_limit(f)) return damaged_chain;
        if (bf::read_node(f, mb, right) != st::ok) return -1;
        if (level(mb.image) != 0) return damaged_chain;
        leaf = right;
        index = 0;
        right = right_sibling(mb.image);
        continued = true;
    }
    // The cursor stands just before the follower on the first leaf; i = 0 gives index -1.
    c.leaf = b;
    c.index = int16_t(i - 1);
    c.stale = 1;
    return continued ? 1 : 0;
}

st::Status delete_tuple(bf::Fcb& f, const uint8_t* key, int32_t rec) {
    const Tuple t{f.key_no, key, rec, 0, 0};
    int i = 0;
    NodeMap m;
    if (descend(f, t, &i, &m) != st::ok) return st::bad_node;
    // The tuple has chunk 0, so only an exact match at chunk 0 of the entry is removed.
    if (i >= m.count || f.last_cmp != 0) return st::failed;
    return chunks_status(delete_chunks(f, cursor_of(f, f.key_no), i, bf::main_buffer().block));
}

namespace {

// Compares only the first `len` bytes of the saved key.
bool stands_on(const KeyCursor& c, int key_no, const uint8_t* key, int len, int32_t rec) {
    return c.entry_key == key_no && !c.stale && c.saved_rec == rec && std::memcmp(c.saved_key, key, size_t(len)) == 0;
}

// Deletes (key_no, key, rec). Afterwards the key's cursor stands just before
// the entry that followed the deleted one, wherever it stood before, so that a
// forward step returns the follower and a backward step the entry before; when
// nothing is deleted it stays where it was.
st::Status delete_by_tuple(Fcb& f, int key_no, const uint8_t* key, int32_t rec) {
    if (value_length(f, key_no, key) < 0) return st::bad_argument;
    KeyCursor& c = cursor_of(f, key_no);
    // The descent moves the cursor, so a failed deletion restores this copy.
    const KeyCursor keep = c;
    // descend and delete_chunks work through the cursor of f.key_no.
    f.key_no = int16_t(key_no);
    const Tuple t{key_no, key, rec, 0, 0};
    int i = 0;
    NodeMap m;
    if (descend(f, t, &i, &m) != st::ok) {
        c = keep;
        return st::bad_node;
    }
    if (i >= m.count || f.last_cmp != 0) {
        c = keep;
        return st::failed;
    }
    return chunks_status(delete_chunks(f, c, i, bf::main_buffer().block));
}

// In shared use a record position locked by a live other user cannot be
// deleted; a lock of this open on it goes with the entry, a stale one too.
st::Status clear_lock_of(Fcb& f, int key_no, const uint8_t* key, int32_t rec) {
    // Exclusive use, key 18 and the lock key itself have no lock entries to clear.
    if (f.share_mode != 'S' || key_no == 18 || key_no == bf::lock_key) return st::ok;
    const int len = value_length(f, key_no, key);
    if (len < 1 || len + 1 > max_key_len) return st::ok;
    uint8_t value[max_key_len + 2];
    // The lock value is the length, the key number, then the first len-1 key bytes.
    value[0] = uint8_t(len);
    value[1] = uint8_t(key_no);
    std::memcpy(value + 2, key, size_t(len - 1));
    uint8_t data[2] = {};
    const uint16_t internal = f.internal;
    // Marked internal so the find does not release a lock held through a cursor.
    f.internal = 1;
    st::Status s = idx_find(f, bf::lock_key, value, rec, data, sizeof data);
    f.internal = internal;
    // Errors below failed are passed on; no entry or only a greater one means no lock.
    if (s != st::ok) return s < st::failed ? s : st::ok;
    // The entry's data is the holder's lock slot, read in the file's byte order.
    const uint16_t slot = uint16_t(plat::get_i16(data, bf::swapped(f)));
    if (slot != f.lock_slot && bf::slot_alive(f, slot)) return st::locked_by_other;
    if (slot == f.lock_slot) {
        KeyCursor& c = cursor_of(f, key_no);
        // This open's own cursor on the record no longer counts as holding the lock.
        if (stands_on(c, key_no, key, len, rec)) f.key_lock[key_no] = 'U';
    }
    s = delete_by_tuple(f, bf::lock_key, value, rec);
    // A lock entry that is already gone is not an error.
    return s == st::failed ? st::ok : s;
}

}  // namespace

Status idx_delete(Fcb& f, int16_t key_no, const void* key_value, int32_t rec_addr) {
    if (!bf::is_open(f)) return st::not_open;
    if (key_no < 1 || key_no > max_key_no || key_value == nullptr) return st::bad_argument;
    if (f.access_mode == 1) return st::read_only;
    if (f.write_error != st::ok) return f.write_error;
    if (refuse_change(f)) return st::bad_node;
    // Every return after this point goes through close_update.
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    const auto* key = static_cast<const uint8_t*>(key_value);
    st::Status s = clear_lock_of(f, key_no, key, rec_addr);
    if (s == st::ok) s = delete_by_tuple(f, key_no, key, rec_addr);
    return close_update(f, noted(f, s));
}

Status idx_delete_current(Fcb& f, int16_t key_no) {
    if (!bf::is_open(f)) return st::not_open;
    if (key_no < 1 || key_no > max_key_no) return st::bad_argument;
    if (f.access_mode == 1) return st::read_only;
    if (f.write_error != st::ok) return f.write_error;
    // In shared use the entry must be locked through this key, unless locks are optional.
    if (f.share_mode == 'S' && !f.lock_optional && key_no != 18 && key_no != bf::lock_key &&
        f.key_lock[key_no] != 'L')
        return st::not_locked_here;
    if (refuse_change(f)) return st::bad_node;
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    KeyCursor& c = cursor_of(f, key_no);
    // A cursor left stale by a deletion does not stand on an entry.
    if (c.entry_key != key_no || c.stale) return close_update(f, st::failed);
    const uint16_t internal = f.internal;
    f.internal = 1;
    st::Status s = idx_read_current(f, key_no, nullptr, 0);
    f.internal = internal;
    // A positive status or no_current means there is no current entry to delete.
    if (s != st::ok) return close_update(f, s > 0 || s == st::no_current ? st::failed : s);
    // Copied because the calls below overwrite key_buf and rec_addr.
    uint8_t key[saved_key_size];
    std::memcpy(key, f.key_buf, sizeof key);
    const int32_t rec = f.rec_addr;
    if (f.key_lock[key_no] == 'L') {
        s = unlock_position(f, key_no);
        if (s != st::ok) return close_update(f, s);
    }
    s = clear_lock_of(f, key_no, key, rec);
    if (s == st::ok) s = delete_by_tuple(f, key_no, key, rec);
    return close_update(f, noted(f, s));
}

}  // namespace idx
