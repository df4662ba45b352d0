// index: the search machinery under the index operations. The order of an entry
// against a search tuple, the search of one node, the descent from the root to a
// leaf (with the shortcut for appending at the end of the file), the moves to the
// neighbouring leaves, one step forward or back, and reading an entry's data
// across its chunks. Interior nodes are searched where the node cache holds
// them; leaves are worked on in the main node buffer.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"
#include "index/cursor.h"
#include "index/node.h"

namespace idx {

// What a search looks for: (key number, key value, record address, chunk number).
// `edge` -1 makes every entry of the key compare greater, 1 smaller.
struct Tuple {
    int key_no = 0;
    const uint8_t* key = nullptr;
    int32_t rec = 0;
    int chunk = 0;
    int edge = 0;
};

// The order of `e` against `t` (-1, 0, 1); sets last_key_cmp and last_cmp.
int compare_entry(bf::Fcb& f, const Entry& e, const Tuple& t);

// Descends to the leaf position of `t`: the main buffer holds the leaf, `index`
// is the first entry not less than `t` (or the end), last_cmp describes it, and
// the cursor of f.key_no stands there; `map` describes the leaf. bad_node when
// the tree is damaged.
st::Status descend(bf::Fcb& f, const Tuple& t, int* index, NodeMap* map);

// Loads the cursor's leaf into the main buffer and checks it.
st::Status load_leaf(bf::Fcb& f, int32_t leaf, NodeMap* map);

// The first part of a find: descends to `t`, moves to the next leaf when the
// position is at the end of one, and describes the entry reached in the control
// block. 0 equal, 1 same key at a greater address, 2 greater key, -1 none;
// bad_node when the descent failed.
st::Status locate(bf::Fcb& f, const Tuple& t);

// One entry forward or back from the cursor of f.key_no: 0 and the entry in the
// control block, -1 when there is none, bad_node.
st::Status step_next(bf::Fcb& f, KeyCursor& c);
st::Status step_prev(bf::Fcb& f, KeyCursor& c);

// Copies the data of the entry described (chunk 0) and its following chunks into
// `buf` (at most `size` bytes); data_len and data_total tell what was copied and
// how much there was. chunk_order when the chunks are not consecutive.
st::Status read_data(bf::Fcb& f, KeyCursor& c, void* buf, uint16_t size);

// The control block describes the entry `e` / no entry.
void describe_entry(bf::Fcb& f, const Entry& e);
void clear_fields(bf::Fcb& f);
// The cursor stands on `e`.
void save_entry(KeyCursor& c, const Entry& e);

// The key length of the value at `key` for key number `key_no` (-1 when it is
// not a value of its type or longer than allowed).
int value_length(const bf::Fcb& f, int key_no, const uint8_t* key);

struct DescentStats {
    uint64_t full = 0;      // root-to-leaf walks
    uint64_t shortcut = 0;  // appends decided in the last leaf alone
};
DescentStats descent_stats();
void reset_descent_stats();

}  // namespace idx
