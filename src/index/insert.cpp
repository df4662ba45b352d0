// Insertion: the put operation and its forms, the insertion of one leaf entry,
// the node split and the growth of the tree by a new root.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "blockfile/block_store.h"
#include "blockfile/cache.h"
#include "blockfile/file_io.h"
#include "blockfile/sharing.h"
#include "index/index.h"
#include "index/record_locks.h"
#include "index/remove.h"
#include "index/search.h"

namespace idx {
namespace {

using bf::close_update;

constexpr int split_limit_rightmost = entry_area;    // a rightmost node keeps what ends before 1006
constexpr int split_limit = entry_area / 2;          // any other keeps what ends before 503
constexpr int32_t max_blocks = INT32_MAX - 64;

bool writes_header_at_once(const Fcb& f) { return bf::header_at_once(f); }

// Takes a block for a new node: from the free node list, or the next unused one.
st::Status allocate(Fcb& f, int32_t* r) {
    if (f.free_node_head == -1) {
        // Blocks past the count are zero. One that is not holds nodes of a
        // change cut short before its header was written, still linked from
        // the tree: taking it would overwrite them. The file needs a rebuild.
        uint8_t image[bf::block_size];
        const st::Status s = bf::read_kept_block(f, f.next_block, image);
        if (s == st::ok && std::any_of(image, image + sizeof image, [](uint8_t b) { return b != 0; }))
            return st::bad_node;
        if (s != st::ok && s != st::short_read) return s;
        *r = f.next_block++;
    } else {
        *r = f.free_node_head;
        bf::NodeBuffer& sb = bf::split_buffer();
        if (st::Status s = bf::read_node(f, sb, *r); s != st::ok) return s;
        f.free_node_head = right_sibling(sb.image);
    }
    if (writes_header_at_once(f)) return bf::write_header(f);
    f.header_dirty = 1;
    return st::ok;
}

void insert_bytes(uint8_t* n, int at, const uint8_t* e, int size) {
    const int end = used_end(n);
    std::memmove(n + at + size, n + at, size_t(end - at));
    std::memcpy(n + at, e, size_t(size));
    set_entry_count(n, int16_t(entry_count(n) + 1));
    set_free_bytes(n, int16_t(free_bytes(n) - size));
}

// Where the separator for a split of child `b` goes in the parent held in the
// main buffer: right after the reference to `b`. -1 when the parent does not
// refer to `b`: an earlier split was cut short before its parent was written,
// and a separator put anywhere else would be out of order.
int separator_place(const Fcb& f, const uint8_t* n, int32_t b) {
    if (leftmost_child(n) == b) return node_header;
    const int count = entry_count(n);
    for (int i = 0, at = node_header; i < count; ++i) {
        const int next = at + n[at] + 1;
        if (separator_child(f, n + at) == b) return next;
        at = next;
    }
    return -1;
}

// Splits the node in the main buffer (block `b`) while it overflows, carrying a
// separator up for every split, and stores the last node changed. `leaf_stored`
// tells whether the changed leaf reached the cache.
st::Status split_and_store(Fcb& f, int32_t b, bool* leaf_stored) {
    bf::NodeBuffer& mb = bf::main_buffer();
    bf::NodeBuffer& sb = bf::split_buffer();
    bool split = false;
    // Blocks handed out are always written: a header saying otherwise is damaged,
    // and writing spare blocks up to its numbers could grow the file without end.
    if (free_bytes(mb.image) < 0 &&
        (f.next_block < 1 || f.next_block > f.blocks_present || f.blocks_present > max_blocks))
        return st::bad_node;
    while (free_bytes(mb.image) < 0) {
        const bool first = !split;
        const int lvl = level(mb.image);
        st::Status s = bf::ensure_spare_blocks(f);
        if (s != st::ok && first) return s;

        int32_t r = -1;
        if (st::Status s2 = allocate(f, &r); s2 != st::ok) return s2 == st::bad_node ? s2 : st::write_failed;
        if (r > f.next_block) return st::bad_free_node;

        const int32_t old_right = right_sibling(mb.image);
        const int limit = old_right == -1 ? split_limit_rightmost : split_limit;
        const int count = entry_count(mb.image);
        const int end = used_end(mb.image);
        // The old node keeps the entries that end before the limit. Half of an
        // interior node full of separators near the longest key can still be more
        // than a node holds; then it keeps more, until the rest fits the new node.
        int kept = 0, kept_bytes = 0, last_kept = node_header;
        for (int at = node_header; kept < count;) {
            const int size = mb.image[at] + 1;
            if (kept_bytes + size >= limit && end - node_header - kept_bytes <= entry_area) break;
            last_kept = at;
            kept_bytes += size;
            at += size;
            ++kept;
        }
        const int moved = end - node_header - kept_bytes;
        const uint8_t* k = mb.image + last_kept;

        init_node(sb.image, int16_t(lvl), lvl == 0 ? 0 : separator_child(f, k));
        std::memcpy(sb.image + node_header, mb.image + node_header + kept_bytes, size_t(moved));
        set_entry_count(sb.image, int16_t(count - kept));
        set_free_bytes(sb.image, int16_t(entry_area - moved));
        set_right_sibling(sb.image, old_right);
        set_left_sibling(sb.image, b);

        uint8_t sep[max_entry_size];
        const int sep_size = make_separator(f, k, lvl, r, sep);

        set_entry_count(mb.image, int16_t(kept));
        set_free_bytes(mb.image, int16_t(entry_area - kept_bytes));
        std::memset(mb.image + node_header + kept_bytes, 0, bf::node_buffer_size - node_header - kept_bytes);
        set_right_sibling(mb.image, r);

        if (first) {
            for (KeyCursor* c : f.cursor) {
                if (c != nullptr && c->leaf == b && c->index >= kept) {
                    c->leaf = r;
                    c->index = int16_t(c->index - kept);
                }
            }
        }
        if ((s = bf::write_node(f, sb, r)) != st::ok) return s;
        if (first) *leaf_stored = true;
        if ((s = bf::write_node(f, mb, b)) != st::ok) return s;
        if (old_right != -1) {
            if ((s = bf::read_node(f, sb, old_right)) != st::ok) return s;
            set_left_sibling(sb.image, r);
            if ((s = bf::write_node(f, sb, old_right)) != st::ok) return s;
        }
        split = true;

        int32_t parent = -1;
        if (lvl == f.tree_height - 1) {
            if (st::Status s2 = allocate(f, &parent); s2 != st::ok) return s2 == st::bad_node ? s2 : st::write_failed;
            if (parent > f.next_block) return st::bad_free_node;
            init_node(mb.image, int16_t(lvl + 1), f.root_block);
            ++f.tree_height;
            f.root_block = parent;
            if (bf::write_node(f, mb, parent) != st::ok) return st::write_failed;
            if (writes_header_at_once(f)) {
                if (bf::write_header(f) != st::ok) return st::write_failed;
            } else {
                f.header_dirty = 1;
            }
        } else {
            parent = f.path[lvl + 1];
            if (bf::read_node(f, mb, parent) != st::ok) return st::write_failed;
            NodeMap pm;
            if (check_node(f, mb, &pm) != st::ok || level(mb.image) != lvl + 1) return st::bad_node;
        }
        const int place = separator_place(f, mb.image, b);
        if (place < 0) return st::bad_node;
        insert_bytes(mb.image, place, sep, sep_size);
        b = parent;
    }
    if (!split) *leaf_stored = true;
    const st::Status s = bf::write_node(f, mb, b);
    if (split) f.header_dirty = 1;
    return s;
}

// Puts the leaf entry `e` at index `i` of leaf `b` (in the main buffer, `m`
// describing it), keeps the key cursors in step, and splits as needed.
st::Status insert_into_leaf(Fcb& f, const uint8_t* e, int i, int32_t b, const NodeMap& m) {
    bf::NodeBuffer& mb = bf::main_buffer();
    KeyCursor& own = cursor_of(f, f.key_no);
    // Where every cursor stood, for a change that never reaches the leaf.
    const KeyCursor own_before = own;
    struct Spot {
        int32_t leaf;
        int16_t index;
    } before[bf::key_slots] = {};
    for (int k = 0; k < bf::key_slots; ++k)
        if (f.cursor[k] != nullptr) before[k] = {f.cursor[k]->leaf, f.cursor[k]->index};

    insert_bytes(mb.image, m.at[i], e, e[0] + 1);
    const Entry entry = entry_at(f, mb.image + m.at[i], 0);
    for (int k = f.key_no + 1; k < bf::key_slots; ++k) {
        KeyCursor* c = f.cursor[k];
        if (c != nullptr && c->leaf == b && (c->index > i || c->entry_key > f.key_no)) ++c->index;
    }
    own.index = int16_t(i);
    own.leaf = b;
    save_entry(own, entry);
    describe_entry(f, entry);

    bool leaf_stored = false;
    const st::Status s = split_and_store(f, b, &leaf_stored);
    // A split that stopped half way is not kept: the update is taken back
    // when it ends (a failed write has already said so).
    if (s != st::ok && f.op_id != 0 && f.op_error == st::ok) f.op_error = s;
    if (s != st::ok) {
        // The buffers may hold nodes that were never stored.
        mb.clear_identity();
        bf::split_buffer().clear_identity();
        if (!leaf_stored) {
            for (int k = 0; k < bf::key_slots; ++k) {
                if (f.cursor[k] != nullptr) {
                    f.cursor[k]->leaf = before[k].leaf;
                    f.cursor[k]->index = before[k].index;
                }
            }
            own = own_before;
        }
    }
    return s;
}

// Inserts one chunk of an entry (mode checks for chunk 0 only).
st::Status insert_chunk(Fcb& f, PutMode mode, const uint8_t* key, int key_len, int32_t rec, uint8_t chunk,
                        const uint8_t* data, int data_len) {
    const Tuple t{f.key_no, key, rec, chunk & chunk_bits, 0};
    int i = 0;
    NodeMap m;
    if (descend(f, t, &i, &m) != st::ok) return st::bad_node;
    KeyCursor& c = cursor_of(f, f.key_no);
    const int32_t b = bf::main_buffer().block;
    if ((chunk & chunk_bits) == 0) {
        if (mode == put_replace || mode == put_store || mode == put_replace_current) {
            if (f.last_cmp != 0) {
                if (mode != put_store) return st::failed;
            } else {
                // The old chunks go; the new ones take their place.
                const int r = delete_chunks(f, c, i, b);
                if (r == damaged_chain) return st::bad_node;
                if (r < 0) return st::write_failed;
                const st::Status s = r == 1 || !bf::main_buffer().holds(f, b) ? load_leaf(f, b, &m)
                                                                              : check_node(f, bf::main_buffer(), &m);
                if (s != st::ok || i > m.count) return st::write_failed;
            }
        } else if (mode == put_insert && f.last_cmp == 0) {
            return st::failed;
        }
    }
    uint8_t e[max_leaf_entry_size];
    (void)make_leaf_entry(f, f.key_no, chunk, rec, key, key_len, data, data_len, e);
    const st::Status s = insert_into_leaf(f, e, i, b, m);
    c.stale = 0;
    return s;
}

}  // namespace

Status put(Fcb& f, PutMode mode, int16_t key_no, const void* key_value, int32_t rec_addr, const void* data,
           int16_t data_len) {
    if (!bf::is_open(f)) return st::not_open;
    if (f.access_mode == 1) return st::read_only;
    if (f.write_error != st::ok) return f.write_error;
    if (refuse_change(f)) return st::bad_node;
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;

    const auto* key = static_cast<const uint8_t*>(key_value);
    const bool key_ok = key_no >= 1 && key_no <= max_key_no && key != nullptr;
    const int key_len = key_ok ? value_length(f, key_no, key) : -1;
    const int capacity = chunk_base - key_len;
    if (key_len < 0 || data_len < 0 || (data_len > 0 && data == nullptr) || data_len > max_chunks * capacity)
        return close_update(f, st::bad_argument);

    if (mode != put_replace_current) release_position(f, key_no);
    f.io_status = st::ok;
    const void* key_ptr = f.key_ptr;
    const uint16_t len_before = f.data_len;
    f.key_no = key_no;
    f.key_ptr = key;
    f.rec_addr = rec_addr;
    f.data_len = uint16_t(data_len);

    st::Status s = st::ok;
    if (data_len == 0) {
        s = insert_chunk(f, mode, key, key_len, rec_addr, last_chunk, nullptr, 0);
    } else {
        const auto* p = static_cast<const uint8_t*>(data);
        int remaining = data_len;
        for (int n = 0; remaining > 0 && s == st::ok; ++n) {
            const int len = remaining < capacity ? remaining : capacity;
            const uint8_t chunk = uint8_t(n | (remaining <= capacity ? last_chunk : 0));
            s = insert_chunk(f, mode, key, key_len, rec_addr, chunk, p, len);
            p += len;
            remaining -= len;
        }
        if (s == st::ok && data_len > capacity) {
            KeyCursor& c = cursor_of(f, key_no);
            for (int n = 0; n < max_chunks && (c.saved_chunk & chunk_bits) != 0; ++n)
                if (step_prev(f, c) != st::ok) break;
        }
    }
    f.key_ptr = key_ptr;
    f.data_len = len_before;
    f.io_status = s;
    (void)noted(f, s);  // only marks the file
    // A failed write takes back the whole update (the chunks that went in
    // with it) when its outermost bracket closes; its status is the answer.
    const st::Status cs = bf::close_update_bracket(f);
    if (f.op_error != st::ok) return f.op_error;
    return cs != st::ok && s != st::write_failed ? cs : s;
}

Status idx_insert(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data, int16_t data_len) {
    return put(f, put_insert, key_no, key, rec_addr, data, data_len);
}

Status idx_insert(Fcb& f) {
    return put(f, put_insert, f.key_no, f.key_ptr, f.rec_addr, f.data_ptr, int16_t(f.data_len));
}

Status idx_insert_unique(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data,
                         int16_t data_len) {
    if (!bf::is_open(f)) return st::not_open;
    if (refuse_change(f)) return st::bad_node;
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    // Any entry with this key value, whatever its record address, is a conflict.
    st::Status s = idx_find(f, key_no, key, 0, nullptr, 0);
    // A look-up that failed reading has not shown the value absent.
    if (s == st::ok || s == st::found_key)
        s = st::failed;
    else if (s >= st::failed)
        s = put(f, put_unchecked, key_no, key, rec_addr, data, data_len);
    return close_update(f, s);
}

namespace {

// In shared use the entry is changed only under a record lock through its key.
st::Status replace_locked(Fcb& f, int16_t key_no, const void* data, int16_t data_len) {
    st::Status s = lock_position(f, key_no);
    if (s != st::ok) return s;
    s = idx_replace_current(f, key_no, data, data_len);
    const st::Status u = unlock_position(f, key_no);
    return s != st::ok ? s : u;
}

}  // namespace

Status idx_replace(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data, int16_t data_len) {
    if (!bf::is_open(f)) return st::not_open;
    if (refuse_change(f)) return st::bad_node;
    if (f.share_mode != 'S') return put(f, put_replace, key_no, key, rec_addr, data, data_len);
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    st::Status s = idx_find(f, key_no, key, rec_addr, nullptr, 0);
    s = s == st::ok ? replace_locked(f, key_no, data, data_len) : st::failed;
    return close_update(f, s);
}

Status idx_store(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data, int16_t data_len) {
    if (!bf::is_open(f)) return st::not_open;
    if (refuse_change(f)) return st::bad_node;
    if (f.share_mode != 'S') return put(f, put_store, key_no, key, rec_addr, data, data_len);
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    st::Status s = idx_find(f, key_no, key, rec_addr, nullptr, 0);
    if (s == st::ok)
        s = replace_locked(f, key_no, data, data_len);
    else if (s == st::failed || s == st::found_key || s == st::found_greater)
        s = put(f, put_insert, key_no, key, rec_addr, data, data_len);
    return close_update(f, s);
}

Status idx_replace_current(Fcb& f, int16_t key_no, const void* data, int16_t data_len) {
    if (!bf::is_open(f)) return st::not_open;
    if (f.access_mode == 1) return st::read_only;
    if (key_no < 1 || key_no > max_key_no) return st::bad_argument;
    if (refuse_change(f)) return st::bad_node;
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    KeyCursor& c = cursor_of(f, key_no);
    if (c.entry_key != key_no) return close_update(f, st::failed);
    if (f.share_mode == 'S' && !f.lock_optional && key_no != 18 && key_no != bf::lock_key &&
        f.key_lock[key_no] != 'L')
        return close_update(f, st::not_locked_here);

    uint8_t key[saved_key_size] = {};
    int32_t rec = 0;
    if (f.share_mode == 'S') {
        std::memcpy(key, c.saved_key, sizeof key);
        rec = c.saved_rec;
    } else {
        // The entry under the cursor as it is now.
        NodeMap m;
        f.key_no = key_no;
        const st::Status s = c.stale ? st::failed : load_leaf(f, cursor_leaf(f, c), &m);
        if (s != st::ok) return close_update(f, s == st::bad_node ? noted(f, s) : st::failed);
        if (c.index < 0 || c.index >= m.count) return close_update(f, st::failed);
        const Entry e = entry_at(f, bf::main_buffer().image + m.at[c.index], 0);
        if (e.key_no != key_no) return close_update(f, st::failed);
        std::memcpy(key, e.key, size_t(e.key_len));
        rec = e.rec;
    }
    const uint16_t internal = f.internal;
    f.internal = 1;
    const st::Status s = put(f, put_replace_current, key_no, key, rec, data, data_len);
    f.internal = internal;
    return close_update(f, s);
}

}  // namespace idx
