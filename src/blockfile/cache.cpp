#include "blockfile/cache.h"

#include <cstring>
#include <new>

#include "blockfile/file_io.h"
#include "platform/bytes.h"

namespace bf {
namespace {

struct Slot {
    const Fcb* owner = nullptr;
    plat::Handle handle = plat::no_handle;
    int32_t block = -1;
    bool dirty = false;
    bool swapped = false;   // the owner's file stores numbers most significant byte first
    Slot* next = nullptr;
    uint8_t image[block_size] = {};
};

Slot* head = nullptr;       // most recently used first
bool set_up = false;
NodeBuffer main_buf, split_buf;
CacheStats stats;

bool owned_by(const Slot& s, const Fcb& f) { return s.owner == &f && s.handle == f.handle; }
bool owned_by(const NodeBuffer& b, const Fcb& f) { return b.owner == &f && b.handle == f.handle; }

void free_slot(Slot& s) {
    s.owner = nullptr;
    s.handle = plat::no_handle;
    s.dirty = false;
}

int16_t node_level(const uint8_t* node) { return plat::get_i16le(node + 12); }

// Writes a memory-order image to the file as stored.
st::Status store(plat::Handle h, bool swapped, int32_t n, const uint8_t* image) {
    uint8_t out[block_size];
    std::memcpy(out, image, block_size);
    if (swapped) swap_node_header(out);
    ++stats.disk_writes;
    return write_block_at(h, n, out);
}

st::Status write_slot(Slot& s) {
    st::Status r = store(s.handle, s.swapped, s.block, s.image);
    if (r == st::ok) s.dirty = false;
    return r;
}

// Finds the slot of (owner, handle, block), or else takes the least recently
// used one; either way the slot moves to the head of the list.
Slot* look_up(const Fcb& f, int32_t n, bool* matched) {
    Slot* prev = nullptr;
    Slot* s = head;
    *matched = false;
    for (;;) {
        if (owned_by(*s, f) && s->block == n) {
            *matched = true;
            break;
        }
        if (s->next == nullptr) break;
        prev = s;
        s = s->next;
    }
    if (prev != nullptr) {
        prev->next = s->next;
        s->next = head;
        head = s;
    }
    return s;
}

// A file used by others whose lock this program does not hold may have been
// changed since its nodes were cached.
void check_stamp(Fcb& f) {
    if (f.share_mode != 'S' || f.file_lock != 'U') return;
    uint32_t stamp = 0;
    if (read_stamp(f, &stamp) == st::ok && stamp != f.stamp) forget_blocks(f);
}

}  // namespace

NodeBuffer& main_buffer() { return main_buf; }
NodeBuffer& split_buffer() { return split_buf; }

st::Status cache_setup() {
    if (set_up) return st::ok;
    main_buf.clear_identity();
    split_buf.clear_identity();
    Slot* slots = new (std::nothrow) Slot[cache_slots];
    if (slots == nullptr) {
        head = nullptr;
        return st::no_memory;
    }
    for (int i = 0; i < cache_slots; ++i) slots[i].next = i + 1 < cache_slots ? &slots[i + 1] : nullptr;
    head = slots;
    set_up = true;
    return st::ok;
}

st::Status read_node(Fcb& f, NodeBuffer& buf, int32_t n) {
    ++stats.node_reads;
    if (&buf == &main_buf && buf.holds(f, n)) return st::ok;
    if (!set_up) return st::no_memory;
    check_stamp(f);
    buf.clear_identity();
    bool matched = false;
    Slot* s = look_up(f, n, &matched);
    if (matched) {
        std::memcpy(buf.image, s->image, block_size);
    } else {
        if (s->dirty && s->owner != nullptr) {
            st::Status r = write_slot(*s);
            if (r != st::ok) return r;
        }
        ++stats.disk_reads;
        st::Status r = read_block(f, n, buf.image);
        if (r != st::ok) return r;
        if (swapped(f)) swap_node_header(buf.image);
        std::memcpy(s->image, buf.image, block_size);
        s->owner = &f;
        s->handle = f.handle;
        s->block = n;
        s->dirty = false;
        s->swapped = swapped(f);
    }
    std::memset(buf.image + block_size, 0, overflow_size);
    buf.owner = &f;
    buf.handle = f.handle;
    buf.block = n;
    return st::ok;
}

st::Status write_node(Fcb& f, NodeBuffer& buf, int32_t n) {
    ++stats.node_writes;
    if (plat::get_i16le(buf.image + 16) < 0 || plat::get_i16le(buf.image + 14) < 0) return st::bad_node;
    if (!set_up) return st::no_memory;
    f.header_dirty = 1;
    buf.owner = &f;
    buf.handle = f.handle;
    buf.block = n;
    if (&buf == &split_buf && main_buf.holds(f, n)) main_buf.clear_identity();
    check_stamp(f);

    bool matched = false;
    Slot* s = look_up(f, n, &matched);
    if (!matched && s->dirty && s->owner != nullptr) {
        st::Status r = write_slot(*s);
        if (r != st::ok) {
            buf.clear_identity();
            return r;
        }
    }
    std::memcpy(s->image, buf.image, block_size);
    s->owner = &f;
    s->handle = f.handle;
    s->block = n;
    s->swapped = swapped(f);
    if (n > f.blocks_present || n < 0) {
        // Never served to a reader: the node was not stored.
        free_slot(*s);
        buf.clear_identity();
        return st::bad_node;
    }
    const bool at_once = f.write_mode == 3 || (f.write_mode == 2 && node_level(buf.image) == 0);
    if (!at_once) {
        s->dirty = true;
        return st::ok;
    }
    st::Status r = write_slot(*s);
    if (r != st::ok) s->dirty = true;  // kept for the next flush to try again
    return r;
}

st::Status flush_blocks(Fcb& f) {
    if (!set_up) return st::ok;
    for (Slot* s = head; s != nullptr; s = s->next) {
        if (owned_by(*s, f) && s->dirty) {
            st::Status r = write_slot(*s);
            if (r != st::ok) return r;
        }
    }
    return st::ok;
}

st::Status release_blocks(Fcb& f) {
    if (owned_by(main_buf, f)) main_buf.clear_identity();
    if (owned_by(split_buf, f)) split_buf.clear_identity();
    if (!set_up) return st::ok;
    for (Slot* s = head; s != nullptr; s = s->next) {
        if (!owned_by(*s, f)) continue;
        if (s->dirty) {
            // A slot that cannot be written stays with the file, which stays open.
            st::Status r = write_slot(*s);
            if (r != st::ok) return r;
        }
        free_slot(*s);
    }
    return st::ok;
}

void forget_blocks(Fcb& f) {
    if (owned_by(main_buf, f)) main_buf.clear_identity();
    if (owned_by(split_buf, f)) split_buf.clear_identity();
    for (Slot* s = head; s != nullptr; s = s->next)
        if (owned_by(*s, f)) free_slot(*s);
}

CacheStats cache_stats() { return stats; }
void reset_cache_stats() { stats = CacheStats{}; }

bool cache_holds(const Fcb& f, int32_t n, bool* dirty) {
    for (const Slot* s = head; s != nullptr; s = s->next) {
        if (owned_by(*s, f) && s->block == n) {
            if (dirty != nullptr) *dirty = s->dirty;
            return true;
        }
    }
    return false;
}

}  // namespace bf
