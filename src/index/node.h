// index: the layout of an index node in memory. An 18-byte header (numbers in
// memory order once the cache has converted them), then the entries packed from
// byte 18 in ascending order: a length byte L, the key number, the chunk byte,
// the record address (file byte order), the key value, and then the data chunk
// (leaf) or the child block number (file byte order, interior node).
#pragma once

#include <cstdint>

#include "blockfile/cache.h"
#include "blockfile/fcb.h"
#include "platform/bytes.h"

namespace idx {

constexpr int node_header = 18;
constexpr int entry_area = 1006;        // bytes 18..1023
constexpr int node_image = 1024;
constexpr int buffer_end = int(bf::node_buffer_size);
constexpr int max_entries = 143;
constexpr int max_entry_size = 253;     // a separator with the longest key, length byte included
constexpr int max_leaf_entry_size = 251;  // a leaf entry with a full chunk, length byte included
constexpr int max_key_no = 20;
constexpr uint8_t last_chunk = 0x80;
constexpr uint8_t chunk_bits = 0x7F;

inline int32_t leftmost_child(const uint8_t* n) { return plat::get_i32le(n); }
inline int32_t right_sibling(const uint8_t* n) { return plat::get_i32le(n + 4); }
inline int32_t left_sibling(const uint8_t* n) { return plat::get_i32le(n + 8); }
inline int16_t level(const uint8_t* n) { return plat::get_i16le(n + 12); }
inline int16_t entry_count(const uint8_t* n) { return plat::get_i16le(n + 14); }
inline int16_t free_bytes(const uint8_t* n) { return plat::get_i16le(n + 16); }
inline void set_leftmost_child(uint8_t* n, int32_t v) { plat::put_i32le(n, v); }
inline void set_right_sibling(uint8_t* n, int32_t v) { plat::put_i32le(n + 4, v); }
inline void set_left_sibling(uint8_t* n, int32_t v) { plat::put_i32le(n + 8, v); }
inline void set_level(uint8_t* n, int16_t v) { plat::put_i16le(n + 12, v); }
inline void set_entry_count(uint8_t* n, int16_t v) { plat::put_i16le(n + 14, v); }
inline void set_free_bytes(uint8_t* n, int16_t v) { plat::put_i16le(n + 16, v); }
// Offset just after the last entry.
inline int used_end(const uint8_t* n) { return node_image - free_bytes(n); }

// Fills `n` with an empty node of `lvl` whose leftmost child is `leftmost`.
void init_node(uint8_t* n, int16_t lvl, int32_t leftmost);

// Where each entry of a checked node starts; at[count] is the end of the last.
using NodeMap = bf::EntryMap;
static_assert(bf::max_node_entries == max_entries);

// Checks a node as it is loaded for a search: at most 143 entries, every entry
// inside the buffer and consistent with its key type, `free_bytes` matching
// the entries, a level the descent can record. Damaged: bad_node.
st::Status check_node(const bf::Fcb& f, const uint8_t* n, NodeMap* map);
// The same for the node held in a buffer: in full the first time after its
// bytes came from the disk, afterwards only the entry lengths and bounds that
// keep every access inside the buffer.
st::Status check_node(const bf::Fcb& f, bf::NodeBuffer& buf, NodeMap* map);
// The same for a node viewed in its cache slot: the slot keeps the map, so a
// node is walked once for as long as it stays there unchanged.
st::Status check_node(const bf::Fcb& f, const bf::NodeView& v);

// One entry, as its bytes say.
struct Entry {
    const uint8_t* at = nullptr;   // the length byte
    int size = 0;                  // length byte included
    int key_no = 0;
    uint8_t chunk = 0;
    int32_t rec = 0;
    const uint8_t* key = nullptr;
    int key_len = 0;
    const uint8_t* data = nullptr; // leaf entries
    int data_len = 0;
    int32_t child = -1;            // separator entries; -1 when the top bit is set
};

// Whether `to`, a sibling link read from block `from`, can name another node
// of the file: a link to the node itself, to no block or to a block never
// handed out is damage.
// Links may reach a little past the header's count of blocks handed out: a
// change writes its new blocks before the header, and a program stopped in
// between leaves them linked but not yet counted (one per level and a new root
// at the most).
inline int32_t link_limit(const bf::Fcb& f) { return f.next_block + bf::max_levels + 1; }
inline bool link_ok(const bf::Fcb& f, int32_t from, int32_t to) { return to != from && to >= 0 && to < link_limit(f); }

// Notes that the operation found the index damaged (see bf::Fcb::damaged).
inline st::Status noted(bf::Fcb& f, st::Status s) {
    if (s == st::bad_node) f.damaged = 1;
    return s;
}
// A change asked for from outside (no update bracket open yet) of a file found damaged.
inline bool refuse_change(const bf::Fcb& f) { return f.damaged != 0 && f.update_nest == 0; }

// Writes the leaf entry (key number, chunk byte, record address, key value,
// data chunk) at `out`; returns its size, length byte included.
int make_leaf_entry(const bf::Fcb& f, int key_no, uint8_t chunk, int32_t rec, const uint8_t* key, int key_len,
                    const uint8_t* data, int data_len, uint8_t* out);
// Writes at `out` the separator made from the entry at `k` of a node of level
// `lvl` (its key number, chunk byte, record address and key value) with the
// child `child`; returns its size, length byte included.
int make_separator(const bf::Fcb& f, const uint8_t* k, int lvl, int32_t child, uint8_t* out);

// Reads the entry at `at` of a node of level `lvl` (of a checked node).
Entry entry_at(const bf::Fcb& f, const uint8_t* at, int lvl);
// The child block of the separator at `at` (-1 when its top bit is set).
int32_t separator_child(const bf::Fcb& f, const uint8_t* at);

}  // namespace idx
