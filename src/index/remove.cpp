#include "index/remove.h"

#include <cstring>

#include "blockfile/cache.h"
#include "index/node.h"
#include "index/search.h"

namespace idx {
namespace {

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
    uint8_t prev = last_chunk;   // as if a complete entry came before: chunk 0 is expected
    bool done = false, continued = false;
    int32_t right = right_sibling(mb.image);
    for (int32_t hops = 0;; ++hops) {
        NodeMap m;
        if (check_node(f, mb.image, &m) != st::ok || index > m.count) return -1;
        const int at = m.at[index];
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
        if (bf::write_node(f, mb, leaf) != st::ok) return -1;
        if (done || right == -1) break;
        if (hops > f.blocks_present) return -1;
        if (bf::read_node(f, mb, right) != st::ok || level(mb.image) != 0) return -1;
        leaf = right;
        index = 0;
        right = right_sibling(mb.image);
        continued = true;
    }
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
    if (i >= m.count || f.last_cmp != 0) return st::failed;
    return delete_chunks(f, cursor_of(f, f.key_no), i, bf::main_buffer().block) < 0 ? st::write_failed : st::ok;
}

}  // namespace idx
