#include "index/search.h"

#include <cstring>

#include "blockfile/cache.h"
#include "index/keys.h"

namespace idx {
namespace {

DescentStats stats;

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Binary search of a checked node for the first entry not less than `t`; the
// first probe is the last entry, so that appending costs one comparison. In a
// leaf, last_cmp and last_key_cmp describe the position found.
int search_entries(bf::Fcb& f, const uint8_t* n, const NodeMap& m, int lvl, const Tuple& t) {
    if (m.count == 0) {
        f.last_cmp = f.last_key_cmp = 1;
        return 0;
    }
    int lo = 0, hi = m.count - 1, mid = hi;
    for (;;) {
        const int c = compare_entry(f, entry_at(f, n + m.at[mid], lvl), t);
        if (c == 0) return mid;
        if (c < 0) {
            if (mid == hi) {
                if (lvl == 0) {
                    if (mid + 1 < m.count)
                        compare_entry(f, entry_at(f, n + m.at[mid + 1], lvl), t);
                    else
                        f.last_cmp = f.last_key_cmp = -1;
                }
                return mid + 1;
            }
            lo = mid + 1;
        } else {
            if (mid == lo) return mid;
            hi = mid - 1;
        }
        mid = (lo + hi) / 2;
    }
}

// The child that leads to `t` from interior node `block` of level `lvl`,
// searched in place in the node cache; `at` is the node that gave it. A tuple
// above every separator of a node with a right sibling continues there (the
// node's last separator is its high key, or a split has not reached the parent).
st::Status search_interior(bf::Fcb& f, const Tuple& t, int32_t block, int lvl, int32_t* child, int32_t* at) {
    for (int32_t hops = 0;; ++hops) {
        bf::NodeView v;
        if (bf::view_node(f, block, &v) != st::ok || level(v.image) != lvl || check_node(f, v) != st::ok)
            return st::bad_node;
        const NodeMap& m = *v.map;
        const int i = search_entries(f, v.image, m, lvl, t);
        const int32_t right = right_sibling(v.image);
        if (m.count > 0 && i == m.count && right != -1) {
            if (!link_ok(f, block, right) || hops >= link_limit(f)) return st::bad_node;
            block = right;
            continue;
        }
        const int32_t c = i == 0 ? leftmost_child(v.image) : separator_child(f, v.image + m.at[i - 1]);
        *child = c < 0 ? -1 : c;
        *at = block;
        return st::ok;
    }
}

void place_cursor(bf::Fcb& f, int32_t leaf, int i, const NodeMap& m) {
    KeyCursor& c = cursor_of(f, f.key_no);
    c.index = int16_t(i);
    c.leaf = leaf;
    if (i < m.count) {
        save_entry(c, entry_at(f, bf::main_buffer().image + m.at[i], 0));
    } else {
        c.entry_key = f.key_no;
        std::memset(c.saved_key, 0, 8);
        c.saved_rec = 0;
        c.saved_chunk = 0;
    }
    c.refind = 0;
    c.seen_changes = f.change_count;
    c.crossed = 0;
}

// From the end of the leaf in the main buffer to the first entry of the next
// leaf with entries. ok: the main buffer holds it and the cursor stands on its
// first entry; failed: no next entry (or a leaf could not be read).
st::Status next_leaf(bf::Fcb& f, KeyCursor& c, NodeMap* m) {
    bf::NodeBuffer& mb = bf::main_buffer();
    if (right_sibling(mb.image) == -1) return st::failed;
    c.index = 0;
    f.last_descent_key = -1;
    for (int32_t hops = 0;; ++hops) {
        const int32_t r = right_sibling(mb.image);
        if (!link_ok(f, mb.block, r) || hops >= link_limit(f) || ++c.crossed >= link_limit(f)) return st::bad_node;
        if (bf::read_node(f, mb, r) != st::ok) return st::failed;
        c.leaf = r;
        if (check_node(f, mb, m) != st::ok || level(mb.image) != 0) return st::bad_node;
        if (m->count > 0) return st::ok;
        if (right_sibling(mb.image) == -1) return st::failed;
    }
}

// A split cut short between the writes of the old node and of its right
// neighbour leaves the neighbour's left link on the old node, past the new one:
// from `b` the right links lead to the node just left of `from`, which the
// main buffer then holds. When they do not, the buffer holds `b` again (false
// only when `b` cannot be read).
bool to_left_neighbour(bf::Fcb& f, int32_t b, int32_t from) {
    bf::NodeBuffer& mb = bf::main_buffer();
    for (int32_t hops = 0; hops <= link_limit(f); ++hops) {
        const int32_t r = right_sibling(mb.image);
        if (r == from) return true;
        if (r < 0 || bf::read_node(f, mb, r) != st::ok || level(mb.image) != 0) break;
    }
    return bf::read_node(f, mb, b) == st::ok;
}

// From the start of the leaf in the main buffer to the last entry of the
// previous leaf with entries; the cursor moves only when one is found.
st::Status prev_leaf(bf::Fcb& f, KeyCursor& c, NodeMap* m) {
    bf::NodeBuffer& mb = bf::main_buffer();
    if (left_sibling(mb.image) == -1) return st::failed;
    f.last_descent_key = -1;
    for (int32_t hops = 0;; ++hops) {
        const int32_t from = mb.block;
        const int32_t b = left_sibling(mb.image);
        if (!link_ok(f, mb.block, b) || hops >= link_limit(f) || --c.crossed <= -link_limit(f)) return st::bad_node;
        if (bf::read_node(f, mb, b) != st::ok) return st::failed;
        if (right_sibling(mb.image) != from && from >= 0 && !to_left_neighbour(f, b, from)) return st::bad_node;
        if (check_node(f, mb, m) != st::ok || level(mb.image) != 0) return st::bad_node;
        if (m->count > 0) {
            c.leaf = mb.block;
            c.index = int16_t(m->count - 1);
            return st::ok;
        }
        if (left_sibling(mb.image) == -1) return st::failed;
    }
}

}  // namespace

int compare_entry(bf::Fcb& f, const Entry& e, const Tuple& t) {
    int c = sign(e.key_no - t.key_no);
    if (c == 0) {
        if (t.edge != 0) {
            c = -t.edge;
        } else {
            bool invalid = false;
            c = compare_values(key_type_of(f, t.key_no), f.compound_key[t.key_no], e.key, e.key_len, t.key,
                               saved_key_size, &invalid);
            if (invalid) {
                f.status = st::failed;
                f.deferred_status = st::bad_compare;
            }
        }
    }
    f.last_key_cmp = int16_t(c);
    if (c == 0) {
        c = e.rec < t.rec ? -1 : (e.rec > t.rec ? 1 : 0);
        if (c == 0) c = sign((e.chunk & chunk_bits) - t.chunk);
    }
    f.last_cmp = int16_t(c);
    return c;
}

st::Status descend(bf::Fcb& f, const Tuple& t, int* index, NodeMap* map) {
    bf::NodeBuffer& mb = bf::main_buffer();
    NodeMap& m = *map;
    if (mb.holds(f, f.path[0]) && f.last_descent_key == t.key_no && level(mb.image) == 0 &&
        right_sibling(mb.image) == -1 && entry_count(mb.image) > 0 && check_node(f, mb, &m) == st::ok) {
        const int i = search_entries(f, mb.image, m, 0, t);
        if (i == m.count) {
            ++stats.shortcut;
            *index = i;
            place_cursor(f, mb.block, i, m);
            return st::ok;
        }
    }
    ++stats.full;
    f.last_descent_key = -1;
    if (f.tree_height < 1 || f.tree_height > bf::max_levels) return st::bad_node;
    // The interior levels are searched where the cache holds them; only the
    // leaf is brought into the main buffer.
    int32_t b = f.root_block;
    for (int lvl = f.tree_height - 1; lvl > 0; --lvl) {
        int32_t child = -1, at = -1;
        if (search_interior(f, t, b, lvl, &child, &at) != st::ok) return st::bad_node;
        f.path[lvl] = at;
        if (child < 0 || child >= link_limit(f)) return st::bad_node;
        b = child;
    }
    if (bf::read_node(f, mb, b) != st::ok || level(mb.image) != 0) return st::bad_node;
    if (check_node(f, mb, &m) != st::ok) return st::bad_node;
    f.path[0] = mb.block;
    *index = search_entries(f, mb.image, m, 0, t);
    // A split whose parent was not yet written when the program stopped leaves
    // the moved entries in the right neighbour, reached by the sibling link.
    for (int32_t hops = 0; *index == m.count && right_sibling(mb.image) != -1; ++hops) {
        bf::NodeBuffer& peek = bf::split_buffer();
        NodeMap rm;
        const int16_t cmp = f.last_cmp, key_cmp = f.last_key_cmp;
        if (hops >= link_limit(f) || !link_ok(f, mb.block, right_sibling(mb.image)) ||
            bf::read_node(f, peek, right_sibling(mb.image)) != st::ok ||
            level(peek.image) != 0 || check_node(f, peek, &rm) != st::ok || rm.count == 0 ||
            compare_entry(f, entry_at(f, peek.image + rm.at[0], 0), t) > 0) {
            f.last_cmp = cmp;
            f.last_key_cmp = key_cmp;
            break;
        }
        if (bf::read_node(f, mb, peek.block) != st::ok || check_node(f, mb, &m) != st::ok) return st::bad_node;
        f.path[0] = mb.block;
        *index = search_entries(f, mb.image, m, 0, t);
    }
    f.last_descent_key = int16_t(t.key_no);
    place_cursor(f, mb.block, *index, m);
    return st::ok;
}

st::Status load_leaf(bf::Fcb& f, int32_t leaf, NodeMap* map) {
    bf::NodeBuffer& mb = bf::main_buffer();
    if (leaf < 0 || bf::read_node(f, mb, leaf) != st::ok) return st::failed;
    if (check_node(f, mb, map) != st::ok || level(mb.image) != 0) return st::bad_node;
    return st::ok;
}

st::Status locate(bf::Fcb& f, const Tuple& t) {
    int i = 0;
    NodeMap m;
    if (descend(f, t, &i, &m) != st::ok) return st::bad_node;
    KeyCursor& c = cursor_of(f, f.key_no);
    bf::NodeBuffer& mb = bf::main_buffer();
    const uint8_t* at = i < m.count ? mb.image + m.at[i] : nullptr;
    if (at == nullptr) {
        const st::Status s = next_leaf(f, c, &m);
        if (s == st::bad_node) return s;
        if (s == st::ok) {
            at = mb.image + m.at[0];
            const Entry e = entry_at(f, at, 0);
            compare_entry(f, e, t);
            save_entry(c, e);
        } else {
            f.last_cmp = f.last_key_cmp = -1;
            c.entry_key = int16_t(f.key_no + 1);
        }
    }
    c.stale = 0;
    if (at == nullptr) {
        clear_fields(f);
        return st::failed;
    }
    describe_entry(f, entry_at(f, at, 0));
    st::Status s = st::Status(f.last_cmp);
    if (s == st::found_key && f.last_key_cmp != 0) s = st::found_greater;
    return s;
}

namespace {

// Loads the leaf under a cursor into the main buffer; on a failure the
// current-entry fields are cleared.
st::Status load_cursor_leaf(bf::Fcb& f, const KeyCursor& c, NodeMap* m) {
    const st::Status s = load_leaf(f, cursor_leaf(f, c), m);
    if (s != st::ok) clear_fields(f);
    return s;
}

// Ends a step on the entry at `at`, or past the end of the key (`at` null):
// then the cursor's key number moves by `past` and the step gives -1.
st::Status land_on(bf::Fcb& f, KeyCursor& c, const uint8_t* at, int past) {
    c.stale = 0;
    if (at == nullptr) {
        c.entry_key = int16_t(c.entry_key + past);
        clear_fields(f);
        return st::failed;
    }
    const Entry e = entry_at(f, at, 0);
    describe_entry(f, e);
    save_entry(c, e);
    return st::ok;
}

}  // namespace

st::Status step_next(bf::Fcb& f, KeyCursor& c) {
    if (must_refind(f, c)) {
        // The entry after the saved one: the next chunk, or the next tuple.
        uint8_t key[saved_key_size];
        std::memcpy(key, c.saved_key, sizeof key);
        const Tuple t{f.key_no, key, c.saved_rec, (c.saved_chunk & chunk_bits) + 1, 0};
        const st::Status s = locate(f, t);
        c.refind = 0;
        return s >= 0 ? st::ok : s;
    }
    NodeMap m;
    st::Status s = load_cursor_leaf(f, c, &m);
    if (s != st::ok) return s;
    bf::NodeBuffer& mb = bf::main_buffer();
    const uint8_t* at = nullptr;
    const int i = c.index < 0 ? 0 : c.index + 1;
    if (i >= m.count) {
        c.index = int16_t(m.count);
        s = next_leaf(f, c, &m);
        if (s == st::bad_node) return s;
        if (s == st::ok) at = mb.image + m.at[0];
    } else {
        c.index = int16_t(i);
        at = mb.image + m.at[i];
    }
    return land_on(f, c, at, 1);
}

st::Status step_prev(bf::Fcb& f, KeyCursor& c) {
    NodeMap m;
    st::Status s = load_cursor_leaf(f, c, &m);
    if (s != st::ok) return s;
    bf::NodeBuffer& mb = bf::main_buffer();
    const uint8_t* at = nullptr;
    if (c.stale && c.index >= 0 && c.index < m.count) {
        // The cursor stands just before the follower of a deleted entry: the
        // entry at its index is the one before the deleted one.
        at = mb.image + m.at[c.index];
    } else {
        const int i = c.index > m.count ? m.count : c.index;
        if (i <= 0) {
            s = prev_leaf(f, c, &m);
            if (s == st::bad_node) return s;
            if (s == st::ok)
                at = mb.image + m.at[c.index];
            else
                c.index = -1;  // before the first entry, so that a step forward finds it again
        } else {
            c.index = int16_t(i - 1);
            at = mb.image + m.at[i - 1];
        }
    }
    return land_on(f, c, at, -1);
}

st::Status read_data(bf::Fcb& f, KeyCursor& c, void* buf, uint16_t size) {
    if (f.data_len == 0 || size == 0) {
        f.data_total = 0;
        return st::ok;
    }
    const KeyCursor start = c;
    const st::Status status = f.status;
    const void* key_ptr = f.key_ptr;
    uint8_t key_buf[bf::key_buf_size];
    std::memcpy(key_buf, f.key_buf, sizeof key_buf);
    const int32_t rec = f.rec_addr;
    const uint8_t chunk = f.chunk_no;
    const int key_len = int(static_cast<const uint8_t*>(f.data_ptr) - f.key_buf);

    auto* out = static_cast<uint8_t*>(buf);
    int copied = 0, total = 0;
    bool broken = (f.chunk_no & chunk_bits) != 0;
    st::Status failure = st::ok;
    for (int n = 0;; ++n) {
        const int take = f.data_len < size - copied ? f.data_len : size - copied;
        if (take > 0) std::memcpy(out + copied, f.data_ptr, size_t(take));
        copied += take;
        total += f.data_len;
        if (f.chunk_no & last_chunk) break;
        if (n + 1 == max_chunks) {
            broken = true;
            break;
        }
        const int prev = f.chunk_no & chunk_bits;
        const st::Status s = step_next(f, c);
        if (s == st::bad_node) failure = s;
        if (s != st::ok) break;
        // Chunks of another entry never belong to this one's data.
        if (c.entry_key != start.entry_key || f.rec_addr != rec || f.data_ptr == nullptr ||
            static_cast<const uint8_t*>(f.data_ptr) - f.key_buf != key_len ||
            std::memcmp(f.key_buf, key_buf, size_t(key_len)) != 0) {
            broken = true;
            break;
        }
        if ((f.chunk_no & chunk_bits) != prev + 1) broken = true;
    }
    c = start;
    f.status = status;
    f.key_ptr = key_ptr;
    std::memcpy(f.key_buf, key_buf, sizeof key_buf);
    f.rec_addr = rec;
    f.chunk_no = chunk;
    f.data_ptr = buf;
    f.data_total = uint16_t(total);
    f.data_len = uint16_t(copied);
    if (failure != st::ok) return failure;
    return broken ? st::chunk_order : st::ok;
}

void describe_entry(bf::Fcb& f, const Entry& e) {
    std::memcpy(f.key_buf, e.key, size_t(e.key_len));
    std::memcpy(f.key_buf + e.key_len, e.data, size_t(e.data_len));
    f.key_ptr = f.key_buf;
    f.rec_addr = e.rec;
    f.chunk_no = e.chunk;
    f.data_ptr = e.data_len > 0 ? f.key_buf + e.key_len : nullptr;
    f.data_len = uint16_t(e.data_len);
}

void clear_fields(bf::Fcb& f) {
    f.data_len = 0;
    f.data_total = 0;
    f.rec_addr = 0;
    std::memset(f.key_buf, 0, 8);
    f.key_ptr = f.key_buf;
    f.data_ptr = nullptr;
}

void save_entry(KeyCursor& c, const Entry& e) {
    c.entry_key = int16_t(e.key_no);
    std::memcpy(c.saved_key, e.key, size_t(e.key_len));
    c.saved_rec = e.rec;
    c.saved_chunk = e.chunk;
}

int value_length(const bf::Fcb& f, int key_no, const uint8_t* key) {
    const uint8_t t = key_type_of(f, key_no);
    int n;
    if (t <= 1)
        n = int(strnlen(reinterpret_cast<const char*>(key), max_key_len)) + 1;
    else
        n = key_length(t, key, max_key_len + 1);
    return n > max_key_len ? -1 : n;
}

DescentStats descent_stats() { return stats; }
void reset_descent_stats() { stats = DescentStats{}; }

}  // namespace idx
