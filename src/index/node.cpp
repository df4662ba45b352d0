/*
 * Builds, validates and reads index nodes in the layout node.h describes. map_entries walks the
 * length bytes to record where each entry starts, and check_node adds key-type checks on top of
 * it. The buffer and view overloads run the full check only once and afterwards only the mapping.
 * entry_at, separator_child, make_leaf_entry and make_separator read and write single entries in
 * that layout.
 */
#include "index/node.h"

#include <cstring>

#include "index/keys.h"

namespace idx {

void init_node(uint8_t* n, int16_t lvl, int32_t leftmost) {
    // The whole buffer is zeroed, including bytes past the 1024-byte image. Siblings of -1 mean
    // none, and all entry_area bytes start free.
    std::memset(n, 0, bf::node_buffer_size);
    set_leftmost_child(n, leftmost);
    set_right_sibling(n, -1);
    set_left_sibling(n, -1);
    set_level(n, lvl);
    set_entry_count(n, 0);
    set_free_bytes(n, entry_area);
}

namespace {

// The entry offsets of a node, with what keeps every access inside the buffer:
// all a node that passed the full check before needs on later visits.
st::Status map_entries(const uint8_t* n, NodeMap* map) {
    const int count = entry_count(n);
    const int lvl = level(n);
    if (count < 0 || count > max_entries || lvl < 0 || lvl >= bf::max_levels) return st::bad_node;
    // The minimum length byte covers the number, chunk and address (6 bytes), plus the 4-byte
    // child in interior nodes.
    const int fixed = lvl == 0 ? 6 : 10;
    int at = node_header;
    for (int i = 0; i < count; ++i) {
        if (at >= buffer_end) return st::bad_node;
        const int len = n[at];
        const int key_no = n[at + 1];
        // Checking at before reading n[at], and at + 1 + len against buffer_end, keeps every later
        // read of an entry inside the buffer.
        if (len < fixed || at + 1 + len > buffer_end || key_no < 1 || key_no > max_key_no) return st::bad_node;
        map->at[i] = uint16_t(at);
        at += 1 + len;
    }
    // free_bytes must match exactly. For example, one leaf entry with L = 10 uses 11 bytes, so
    // free_bytes must be 995.
    if (at - node_header > entry_area || free_bytes(n) != entry_area - (at - node_header)) return st::bad_node;
    map->at[count] = uint16_t(at);
    map->count = count;
    return st::ok;
}

}  // namespace

st::Status check_node(const bf::Fcb& f, const uint8_t* n, NodeMap* map) {
    if (map_entries(n, map) != st::ok) return st::bad_node;
    const int lvl = level(n);
    const int fixed = lvl == 0 ? 6 : 10;   // length byte excluded: number, chunk, address (+ child)
    for (int i = 0; i < map->count; ++i) {
        const uint8_t* e = n + map->at[i];
        const int len = e[0];
        // The key starts after the entry's 7 header bytes and may use only the bytes the fixed
        // fields leave.
        const int key_len = key_length(key_type_of(f, e[1]), e + 7, len - fixed);
        if (key_len < 0 || key_len > max_key_len) return st::bad_node;
        // A leaf's data chunk may hold at most chunk_base - key_len bytes, while a separator holds
        // nothing past its key and child.
        if (lvl == 0 ? len - fixed - key_len > chunk_base - key_len : len != fixed + key_len) return st::bad_node;
    }
    return st::ok;
}

st::Status check_node(const bf::Fcb& f, bf::NodeBuffer& buf, NodeMap* map) {
    if (!buf.checked) {
        const st::Status s = check_node(f, buf.image, map);
        // Only a passing full check is recorded, so a damaged node is checked in full again on its
        // next visit.
        if (s == st::ok) bf::note_checked(f, buf);
        return s;
    }
    return map_entries(buf.image, map);
}

st::Status check_node(const bf::Fcb& f, const bf::NodeView& v) {
    if (*v.mapped) return st::ok;
    const st::Status s = v.checked ? map_entries(v.image, v.map) : check_node(f, v.image, v.map);
    // The flag tells the cache whether this call ran the full check.
    if (s == st::ok) bf::note_view_mapped(f, v, !v.checked);
    return s;
}

int make_leaf_entry(const bf::Fcb& f, int key_no, uint8_t chunk, int32_t rec, const uint8_t* key, int key_len,
                    const uint8_t* data, int data_len, uint8_t* out) {
    // The length byte excludes itself: key_len 5 and data_len 10 give L = 21 and a size of 22.
    out[0] = uint8_t(6 + key_len + data_len);
    out[1] = uint8_t(key_no);
    out[2] = chunk;
    plat::put_i32(out + 3, rec, bf::swapped(f));
    std::memcpy(out + 7, key, size_t(key_len));
    if (data_len > 0) std::memcpy(out + 7 + key_len, data, size_t(data_len));
    return 7 + key_len + data_len;
}

int make_separator(const bf::Fcb& f, const uint8_t* k, int lvl, int32_t child, uint8_t* out) {
    // A leaf key's length comes from its type, while a separator's is L minus its 10 fixed bytes.
    const int key_len = lvl == 0 ? entry_at(f, k, 0).key_len : k[0] - 10;
    out[0] = uint8_t(key_len + 10);
    // Copies the key number, chunk byte, four address bytes and key in one move.
    std::memcpy(out + 1, k + 1, size_t(key_len + 6));
    plat::put_i32(out + 7 + key_len, child, bf::swapped(f));
    return key_len + 11;
}

int32_t separator_child(const bf::Fcb& f, const uint8_t* at) {
    // The child occupies the last four bytes of the entry.
    const int32_t child = plat::get_i32(at + 1 + at[0] - 4, bf::swapped(f));
    return child < 0 ? -1 : child;
}

Entry entry_at(const bf::Fcb& f, const uint8_t* at, int lvl) {
    Entry e;
    e.at = at;
    e.size = at[0] + 1;
    e.key_no = at[1];
    e.chunk = at[2];
    e.rec = plat::get_i32(at + 3, bf::swapped(f));
    e.key = at + 7;
    if (lvl == 0) {
        const int len = key_length(key_type_of(f, e.key_no), e.key, at[0] - 6);
        // A key that does not fit is read as empty, and negative lengths are clamped so callers
        // never see them.
        e.key_len = len < 0 ? 0 : len;
        e.data = e.key + e.key_len;
        e.data_len = at[0] - 6 - e.key_len;
        if (e.data_len < 0) e.data_len = 0;
    } else {
        e.key_len = at[0] - 10;
        if (e.key_len < 0) e.key_len = 0;
        e.child = separator_child(f, at);
    }
    return e;
}

}  // namespace idx
