// Positioned access: find, first, last, next, previous and re-read.
#include <cstdint>
#include <cstring>

#include "blockfile/cache.h"
#include "blockfile/sharing.h"
#include "index/index.h"
#include "index/record_locks.h"
#include "index/search.h"

namespace idx {
namespace {

const uint8_t no_key[saved_key_size] = {};

// Argument faults return before the read bracket opens, so only a successful enter is paired with
// leave.
st::Status enter(Fcb& f, int key_no) {
    if (!bf::is_open(f)) return st::not_open;
    if (key_no < 1 || key_no > max_key_no) return st::bad_argument;
    if (bf::open_read_bracket(f) != st::ok) return st::file_lock_failed;
    return st::ok;
}

// A failure to close the read bracket outranks the operation's own status; otherwise the
// operation's status, positive codes included, is returned unchanged.
st::Status leave(Fcb& f, st::Status s) {
    (void)noted(f, s);  // only marks the file; the status goes on below
    const st::Status cs = bf::close_read_bracket(f);
    return cs != st::ok ? cs : s;
}

void forget_saved(KeyCursor& c) {
    std::memset(c.saved_key, 0, 8);
    c.saved_rec = -1;
}

// The control block fields are set before locate, which reads them. A non-negative status from
// locate (found_key, found_greater) is passed on unless reading the data fails. A cursor that ends
// on another key number's entry means nothing of this key lies at or after the tuple.
st::Status find_in(Fcb& f, int key_no, const uint8_t* key, int32_t rec, void* buf, uint16_t size) {
    f.key_no = int16_t(key_no);
    f.key_ptr = key;
    f.rec_addr = rec;
    f.chunk_no = 0;
    f.io_status = st::ok;
    const st::Status s = locate(f, Tuple{key_no, key, rec, 0, f.edge_mode});
    if (s < 0) return s;
    KeyCursor& c = cursor_of(f, key_no);
    if (c.entry_key != key_no) {
        clear_fields(f);
        return st::failed;
    }
    const st::Status r = read_data(f, c, buf, size);
    return r != st::ok ? r : s;
}

// edge_mode is restored to 0 at once so later searches are not affected, and positive statuses
// fold into ok: any first entry of the key is the answer.
st::Status first_in(Fcb& f, int key_no, void* buf, uint16_t size) {
    f.edge_mode = -1;
    const st::Status s = find_in(f, key_no, no_key, 0, buf, size);
    f.edge_mode = 0;
    return s >= 0 ? st::ok : s;
}

st::Status prev_in(Fcb& f, int key_no, void* buf, uint16_t size) {
    f.key_no = int16_t(key_no);
    KeyCursor& c = cursor_of(f, key_no);
    // Only a cursor on this key or a later one can step back onto an entry of this key.
    if (c.entry_key >= key_no) {
        // Back to chunk 0 of the entry before.
        st::Status s = step_prev(f, c);
        // The bound of max_chunks stops a damaged chain from looping. For example, if the entry
        // before has chunks 0, 1 and 2, the first step lands on chunk 2 and the loop steps twice
        // more to chunk 0.
        for (int n = 0; s == st::ok && (f.chunk_no & chunk_bits) != 0 && n < max_chunks; ++n) s = step_prev(f, c);
        if (s == st::failed) {
            forget_saved(c);
            return s;
        }
        if (s != st::ok) return s;
        if (c.entry_key == key_no) return read_data(f, c, buf, size);
    }
    clear_fields(f);
    forget_saved(c);
    return st::failed;
}

st::Status last_in(Fcb& f, int key_no, void* buf, uint16_t size) {
    f.key_no = int16_t(key_no);
    f.chunk_no = 0;
    f.edge_mode = 1;
    // The tuple with edge mode 1 places the cursor past the key's last entry. Only bad_node stops
    // here, because any other outcome still leaves a place from which prev_in steps back.
    st::Status s = locate(f, Tuple{key_no, no_key, 0, 0, 1});
    f.edge_mode = 0;
    if (s == st::bad_node) return s;
    s = prev_in(f, key_no, buf, size);
    return s >= 0 ? st::ok : s;
}

st::Status next_in(Fcb& f, int key_no, void* buf, uint16_t size) {
    f.key_no = int16_t(key_no);
    KeyCursor& c = cursor_of(f, key_no);
    if (c.entry_key <= key_no) {
        // Over the remaining chunks of the current entry to the next entry.
        uint8_t prev = c.saved_chunk;
        st::Status s = step_next(f, c);
        // The loop keeps stepping while the chunk number rises and the previous chunk was not the
        // last. Example: from chunk 0 of an entry with chunks 0 and 1(last), it steps to chunk 1,
        // then to chunk 0 of the next entry, and stops because the last bit was seen.
        for (int n = 0; s == st::ok && !(prev & last_chunk) && (f.chunk_no & chunk_bits) > (prev & chunk_bits) &&
                        n < max_chunks;
             ++n) {
            prev = f.chunk_no;
            s = step_next(f, c);
        }
        if (s != st::ok) return s;
        if (c.entry_key == key_no) return read_data(f, c, buf, size);
    }
    clear_fields(f);
    return st::failed;
}

st::Status current_in(Fcb& f, int key_no, void* buf, uint16_t size) {
    f.key_no = int16_t(key_no);
    KeyCursor& c = cursor_of(f, key_no);
    // A stale cursor's entry was deleted, so there is nothing current to read.
    if (c.entry_key != key_no || c.stale) {
        clear_fields(f);
        return st::failed;
    }
    if (must_refind(f, c)) {
        uint8_t key[saved_key_size];
        std::memcpy(key, c.saved_key, sizeof key);
        const int32_t rec = c.saved_rec;
        const st::Status s = find_in(f, key_no, key, rec, buf, size);
        // The refind flag is cleared whatever the search found.
        c.refind = 0;
        // Searching moved the saved tuple onto the entry found. Putting the old tuple back keeps
        // later moves aimed from the deleted one.
        if (s == st::found_key || s == st::found_greater) {
            // Gone: another entry stands in its place.
            std::memcpy(c.saved_key, key, sizeof key);
            c.saved_rec = rec;
            return st::no_current;
        }
        return s;
    }
    NodeMap m;
    const st::Status s = load_leaf(f, cursor_leaf(f, c), &m);
    if (s == st::bad_node) return s;
    // An index outside the leaf's entries cannot name the current entry.
    if (s != st::ok || c.index < 0 || c.index >= m.count) {
        clear_fields(f);
        return st::failed;
    }
    // The control block is filled from the entry under the cursor before its data is read.
    describe_entry(f, entry_at(f, bf::main_buffer().image + m.at[c.index], 0));
    return read_data(f, c, buf, size);
}

}  // namespace

Status idx_find(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, void* buf, uint16_t size) {
    if (st::Status s = enter(f, key_no); s != st::ok) return s;
    release_position(f, key_no);
    return leave(f, find_in(f, key_no, static_cast<const uint8_t*>(key), rec_addr, buf, size));
}

Status idx_first(Fcb& f, int16_t key_no, void* buf, uint16_t size) {
    if (st::Status s = enter(f, key_no); s != st::ok) return s;
    release_position(f, key_no);
    return leave(f, first_in(f, key_no, buf, size));
}

Status idx_last(Fcb& f, int16_t key_no, void* buf, uint16_t size) {
    if (st::Status s = enter(f, key_no); s != st::ok) return s;
    release_position(f, key_no);
    return leave(f, last_in(f, key_no, buf, size));
}

Status idx_next(Fcb& f, int16_t key_no, void* buf, uint16_t size) {
    if (st::Status s = enter(f, key_no); s != st::ok) return s;
    release_position(f, key_no);
    KeyCursor& c = cursor_of(f, key_no);
    st::Status s;
    // A cursor that was never positioned starts with the first entry of the key.
    if (c.entry_key == -1) {
        s = first_in(f, key_no, buf, size);
    } else if (must_refind(f, c)) {
        // Another user changed the file: search for what follows the saved entry.
        if (c.entry_key > key_no) {
            clear_fields(f);
            s = st::failed;
        } else if (c.entry_key < key_no) {
            // The cursor lies in an earlier key number, so the key's first entry is what follows.
            s = first_in(f, key_no, buf, size);
        } else {
            uint8_t saved[saved_key_size];
            std::memcpy(saved, c.saved_key, sizeof saved);
            const int32_t saved_rec = c.saved_rec;
            // What follows is the same value at the next address, or past the
            // largest address the next value.
            uint8_t key[saved_key_size];
            int32_t rec = 0;
            // No greater record address exists, so the next key value with address 0 follows.
            // Otherwise, for example, a saved address of 41 searches (same value, 42).
            if (saved_rec == INT32_MAX) {
                const uint8_t t = key_type_of(f, key_no);
                successor(t, f.compound_key[key_no], saved, key_length(t, saved, saved_key_size), key);
            } else {
                std::memcpy(key, saved, sizeof key);
                rec = saved_rec + 1;
            }
            s = find_in(f, key_no, key, rec, buf, size);
            // Either found code means an entry following the saved one was reached, which is the
            // answer for next.
            if (s == st::found_key || s == st::found_greater) s = st::ok;
            // Nothing follows, so the saved tuple is put back to aim later calls from the same
            // place.
            if (s == st::failed) {
                std::memcpy(c.saved_key, saved, sizeof saved);
                c.saved_rec = saved_rec;
            }
        }
        c.refind = 0;
    } else {
        s = next_in(f, key_no, buf, size);
    }
    return leave(f, s);
}

Status idx_prev(Fcb& f, int16_t key_no, void* buf, uint16_t size) {
    if (st::Status s = enter(f, key_no); s != st::ok) return s;
    release_position(f, key_no);
    KeyCursor& c = cursor_of(f, key_no);
    if (c.entry_key != -1 && must_refind(f, c)) {
        if (c.entry_key > key_no) {
            c.refind = 0;
            // A cursor past this key makes the key's last entry the previous one.
            return leave(f, last_in(f, key_no, buf, size));
        }
        if (c.entry_key == key_no) {
            // Stand on the saved entry again, or on what follows it now.
            uint8_t key[saved_key_size];
            std::memcpy(key, c.saved_key, sizeof key);
            // Searching stands on the saved entry or on what follows it now, so prev_in then steps
            // back onto the entry before.
            const st::Status s = find_in(f, key_no, key, c.saved_rec, nullptr, 0);
            if (s == st::bad_node) return leave(f, s);
        }
        c.refind = 0;
    }
    // For a cursor in an earlier key, prev_in fails, because no entry of this key lies before it.
    return leave(f, prev_in(f, key_no, buf, size));
}

Status idx_read_current(Fcb& f, int16_t key_no, void* buf, uint16_t size) {
    if (st::Status s = enter(f, key_no); s != st::ok) return s;
    return leave(f, current_in(f, key_no, buf, size));
}

}  // namespace idx
