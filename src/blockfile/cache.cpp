#include "blockfile/cache.h"

#include <cstring>
#include <new>
#include <utility>

#include "blockfile/block_store.h"
#include "blockfile/file_io.h"
#include "blockfile/journal.h"
#include "platform/bytes.h"

namespace bf {
namespace {

// What `before` of a slot holds.
enum : uint8_t {
    no_before,      // nothing: a fresh block, or none could be had
    disk_before,    // the block as it is on disk
    dirty_before,   // an earlier change still waiting for the disk (write modes 0 and 4)
};

struct Slot {
    Fcb* owner = nullptr;
    plat::Handle handle = plat::no_handle;
    int32_t block = -1;
    bool dirty = false;
    bool swapped = false;   // the owner's file stores numbers most significant byte first
    bool fresh = false;     // a block beyond those the header on disk hands out: nothing on disk points to it
    bool written = false;   // written to disk by update `op`
    bool checked = false;   // the image passed the full node check since it came from the disk
    bool mapped = false;    // `map` describes the image
    uint8_t before_state = no_before;
    int16_t level = 0;
    uint32_t op = 0;        // the update that changed the image last
    uint32_t seq = 0;       // when it was changed last
    Slot* next = nullptr;
    uint8_t image[block_size] = {};
    EntryMap map;
    // The image as it was when update `op` began: put back, in the cache and
    // on disk, when the update fails.
    uint8_t before[block_size] = {};
};

Slot* head = nullptr;       // most recently used first
bool set_up = false;
NodeBuffer main_buf, split_buf;
CacheStats stats;
uint32_t change_seq = 0;

bool owned_by(const Slot& s, const Fcb& f) { return s.owner == &f && s.handle == f.handle; }
bool owned_by(const NodeBuffer& b, const Fcb& f) { return b.owner == &f && b.handle == f.handle; }

void free_slot(Slot& s) {
    s.owner = nullptr;
    s.handle = plat::no_handle;
    s.dirty = false;
    s.before_state = no_before;
    s.written = false;
    s.checked = false;
    s.mapped = false;
    s.op = 0;
}

// Updates under way (one per file at most; rarely more than one file at once).
constexpr int max_running = 8;
uint32_t running[max_running] = {};
uint32_t last_op = 0;

bool is_running(uint32_t op) {
    if (op == 0) return false;
    for (uint32_t r : running)
        if (r == op) return true;
    return false;
}

// Whether the slot holds a change of its owner's running update (only then is
// the owner known to be alive).
bool of_running_update(const Slot& s) { return s.owner != nullptr && is_running(s.op); }

int16_t node_level(const uint8_t* node) { return plat::get_i16le(node + 12); }

// Writes a slot's memory-order image to its owner's file as stored; the
// clean-block store learns what the block holds now.
st::Status store(const Slot& s) {
    uint8_t out[block_size];
    std::memcpy(out, s.image, block_size);
    if (s.swapped) swap_node_header(out);
    ++stats.disk_writes;
    const st::Status r = write_block_at(s.handle, s.block, out);
    if (r == st::ok)
        keep_block(*s.owner, s.block, out);
    else
        drop_kept_block(*s.owner, s.block);
    return r;
}

st::Status write_slot(Slot& s) {
    st::Status r = store(s);
    if (r != st::ok) {
        if (of_running_update(s)) note_write_failure(*s.owner, r);
        return r;
    }
    s.dirty = false;
    if (of_running_update(s)) s.written = true;
    return r;
}

// Writes a dirty victim before its slot takes another block. A change of an
// update still under way that leaves the cache cannot be taken back any more.
st::Status write_victim(Fcb& f, Slot& s) {
    if (s.owner == nullptr) return st::ok;
    if (s.dirty) {
        st::Status r = write_slot(s);
        if (r != st::ok) {
            if (s.owner == &f) note_write_failure(f, r);
            return r;
        }
    }
    if (of_running_update(s) && !s.fresh) ++s.owner->op_old_writes;
    return st::ok;
}

// A change of a journaled update still under way: it may reach the disk only
// after the journal that holds what it overwrites.
bool held_for_journal(const Slot& s) {
    return s.dirty && s.owner != nullptr && journaled(*s.owner) && is_running(s.op);
}

// Finds the slot of (owner, handle, block), or else takes the least recently
// used one that no journaled update holds (the least recently used of all when
// every slot is held); either way the slot moves to the head of the list. An
// update that touches fewer blocks than there are slots never loses one of its
// own.
Slot* look_up(const Fcb& f, int32_t n, bool* matched) {
    Slot* prev = nullptr;
    Slot* s = head;
    Slot* victim_prev = nullptr;
    Slot* victim = nullptr;
    *matched = false;
    for (;;) {
        if (owned_by(*s, f) && s->block == n) {
            *matched = true;
            break;
        }
        if (!held_for_journal(*s)) {
            victim = s;
            victim_prev = prev;
        }
        if (s->next == nullptr) break;
        prev = s;
        s = s->next;
    }
    if (!*matched && victim != nullptr) {
        s = victim;
        prev = victim_prev;
    }
    if (prev != nullptr) {
        prev->next = s->next;
        s->next = head;
        head = s;
    }
    return s;
}

// Writes the file's changed blocks so that a cut between any two writes leaves
// a file that every search and walk reads whole: first the blocks nothing on
// disk points to yet (new nodes of splits), then the blocks in use from the
// leaves up, each level in the order its nodes were changed, so that a node
// that gave half its entries to a new right neighbour is written before its
// parent learns of the neighbour (searches follow the sibling link until
// then). The header, with a new root, comes after.
st::Status write_in_order(Fcb& f) {
    Slot* dirty[cache_slots];
    int n = 0;
    for (Slot* s = head; s != nullptr; s = s->next)
        if (owned_by(*s, f) && s->dirty) dirty[n++] = s;
    auto before = [](const Slot* a, const Slot* b) {
        if (a->fresh != b->fresh) return a->fresh;
        if (!a->fresh && a->level != b->level) return a->level < b->level;
        return a->seq < b->seq;
    };
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && before(dirty[j], dirty[j - 1]); --j) std::swap(dirty[j], dirty[j - 1]);
    for (int i = 0; i < n; ++i)
        if (st::Status r = write_slot(*dirty[i]); r != st::ok) return r;
    return st::ok;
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
    store_setup();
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
        buf.checked = s->checked;
    } else {
        if (st::Status r = write_victim(f, *s); r != st::ok) return r;
        s->before_state = no_before;
        s->written = false;
        s->op = 0;
        const uint64_t misses = store_stats().misses;
        bool checked = false;
        st::Status r = read_kept_block(f, n, buf.image, &checked);
        if (store_stats().misses != misses) ++stats.disk_reads;
        if (r != st::ok) return r;
        s->checked = buf.checked = checked;
        s->mapped = false;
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

st::Status view_node(Fcb& f, int32_t n, NodeView* v) {
    ++stats.node_reads;
    if (!set_up) return st::no_memory;
    check_stamp(f);
    bool matched = false;
    Slot* s = look_up(f, n, &matched);
    if (!matched) {
        if (st::Status r = write_victim(f, *s); r != st::ok) return r;
        // The slot takes the new block whatever comes: a failed read leaves it free.
        free_slot(*s);
        const uint64_t misses = store_stats().misses;
        bool checked = false;
        const st::Status r = read_kept_block(f, n, s->image, &checked);
        if (store_stats().misses != misses) ++stats.disk_reads;
        if (r != st::ok) return r;
        if (swapped(f)) swap_node_header(s->image);
        s->owner = &f;
        s->handle = f.handle;
        s->block = n;
        s->swapped = swapped(f);
        s->checked = checked;
    }
    v->image = s->image;
    v->map = &s->map;
    v->mapped = &s->mapped;
    v->checked = s->checked;
    v->block = n;
    return st::ok;
}

void note_view_mapped(const Fcb& f, const NodeView& v, bool full) {
    *v.mapped = true;
    if (!full) return;
    for (Slot* s = head; s != nullptr; s = s->next) {
        if (s->image != v.image) continue;
        s->checked = true;
        if (!s->dirty) note_kept_checked(f, s->block);
        return;
    }
}

void note_checked(const Fcb& f, NodeBuffer& buf) {
    buf.checked = true;
    if (!buf.holds(f, buf.block)) return;
    for (Slot* s = head; s != nullptr; s = s->next) {
        if (!owned_by(*s, f) || s->block != buf.block) continue;
        // Only when the slot holds the very bytes that were checked.
        if (!s->checked && std::memcmp(s->image, buf.image, block_size) == 0) {
            s->checked = true;
            if (!s->dirty) note_kept_checked(f, s->block);
        }
        return;
    }
}

st::Status write_node(Fcb& f, NodeBuffer& buf, int32_t n) {
    ++stats.node_writes;
    if (plat::get_i16le(buf.image + 16) < 0 || plat::get_i16le(buf.image + 14) < 0) return st::bad_node;
    if (!set_up) return st::no_memory;
    if (f.write_error != st::ok) {
        // Nothing more is changed through a block whose write failed.
        buf.clear_identity();
        return f.write_error;
    }
    f.header_dirty = 1;
    buf.owner = &f;
    buf.handle = f.handle;
    buf.block = n;
    if (&buf == &split_buf && main_buf.holds(f, n)) main_buf.clear_identity();
    check_stamp(f);

    bool matched = false;
    Slot* s = look_up(f, n, &matched);
    if (!matched) {
        if (st::Status r = write_victim(f, *s); r != st::ok) {
            buf.clear_identity();
            return r;
        }
        free_slot(*s);
    }
    if (n > f.blocks_present || n < 0) {
        // Never served to a reader: the node was not stored.
        if (!matched) free_slot(*s);
        buf.clear_identity();
        return st::bad_node;
    }
    const bool fresh = n >= f.disk_next_block;
    if (f.op_id != 0 && s->op != f.op_id) {
        // The first change of this update: keep what it replaces, so that a
        // failed update can be taken back.
        s->written = false;
        s->before_state = no_before;
        if (matched) {
            std::memcpy(s->before, s->image, block_size);
            s->before_state = s->dirty ? dirty_before : disk_before;
        } else if (!fresh && read_kept_block(f, n, s->before) == st::ok) {
            if (swapped(f)) swap_node_header(s->before);
            s->before_state = disk_before;
        }
    }
    std::memcpy(s->image, buf.image, block_size);
    s->checked = false;   // a changed node is checked again when it is next loaded
    s->mapped = false;
    s->owner = &f;
    s->handle = f.handle;
    s->block = n;
    s->swapped = swapped(f);
    s->fresh = fresh;
    s->level = node_level(buf.image);
    s->op = f.op_id;
    s->seq = ++change_seq;
    // Within an update every change waits for its end, which writes them in a
    // safe order (write modes 1 to 3, and shared use); outside one, modes 2 and
    // 3 write at once.
    const bool at_once = f.update_nest == 0 && (f.write_mode == 3 || (f.write_mode == 2 && s->level == 0));
    s->dirty = true;
    if (!at_once) return st::ok;
    return write_slot(*s);  // a slot that cannot be written stays dirty for the next flush
}

st::Status flush_blocks(Fcb& f) {
    if (!set_up) return st::ok;
    return write_in_order(f);
}

st::Status release_blocks(Fcb& f) {
    if (owned_by(main_buf, f)) main_buf.clear_identity();
    if (owned_by(split_buf, f)) split_buf.clear_identity();
    if (!set_up) return st::ok;
    // A slot that cannot be written stays with the file, which stays open.
    if (st::Status r = write_in_order(f); r != st::ok) return r;
    for (Slot* s = head; s != nullptr; s = s->next)
        if (owned_by(*s, f)) free_slot(*s);
    drop_kept_blocks(f);
    return st::ok;
}

uint32_t begin_update() {
    if (++last_op == 0) last_op = 1;
    for (uint32_t& r : running) {
        if (r == 0) {
            r = last_op;
            return last_op;
        }
    }
    return 0;   // more files changing at once than followed: treated as outside an update
}

void end_update(uint32_t op) {
    for (uint32_t& r : running)
        if (r == op) r = 0;
}

bool drop_update(Fcb& f) {
    if (owned_by(main_buf, f)) main_buf.clear_identity();
    if (owned_by(split_buf, f)) split_buf.clear_identity();
    if (!set_up || f.op_id == 0) return true;
    bool whole = true;
    for (Slot* s = head; s != nullptr; s = s->next) {
        if (!owned_by(*s, f) || s->op != f.op_id) continue;
        // A block the update already wrote gets its old image back on disk: a
        // block in use what it held, a fresh one (spare, pointed to by
        // nothing) its zeros.
        if (s->written) {
            if (s->fresh) {
                std::memset(s->image, 0, block_size);
                if (write_slot(*s) != st::ok) whole = false;
            } else if (s->before_state == no_before) {
                whole = false;
            } else {
                std::memcpy(s->image, s->before, block_size);
                if (write_slot(*s) != st::ok) whole = false;
            }
        }
        if (s->before_state == dirty_before) {
            std::memcpy(s->image, s->before, block_size);
            s->level = node_level(s->image);
            s->checked = false;
            s->mapped = false;
            s->dirty = true;
            s->before_state = no_before;
            s->written = false;
            s->op = 0;
        } else {
            free_slot(*s);
        }
    }
    return whole;
}

bool has_dirty_blocks(const Fcb& f) {
    for (const Slot* s = head; s != nullptr; s = s->next)
        if (owned_by(*s, f) && s->dirty) return true;
    return false;
}

bool one_block_in_use_dirty(const Fcb& f) {
    int n = 0;
    for (const Slot* s = head; s != nullptr; s = s->next)
        if (owned_by(*s, f) && s->dirty && (s->fresh || ++n > 1)) return false;
    return n == 1;
}

st::Status pending_images(Fcb& f, ImageSink take, void* ctx, int32_t* fresh_end) {
    *fresh_end = f.disk_next_block;
    uint8_t stored[block_size];
    for (const Slot* s = head; s != nullptr; s = s->next) {
        if (!owned_by(*s, f) || !s->dirty) continue;
        if (s->fresh) {
            if (s->block + 1 > *fresh_end) *fresh_end = s->block + 1;
            continue;
        }
        if (f.op_id != 0 && s->op == f.op_id && s->before_state == disk_before) {
            std::memcpy(stored, s->before, block_size);
            if (s->swapped) swap_node_header(stored);
        } else if (st::Status r = read_kept_block(f, s->block, stored); r != st::ok) {
            return r;
        }
        take(ctx, s->block, stored);
    }
    return st::ok;
}

void forget_blocks(Fcb& f) {
    if (owned_by(main_buf, f)) main_buf.clear_identity();
    if (owned_by(split_buf, f)) split_buf.clear_identity();
    for (Slot* s = head; s != nullptr; s = s->next)
        if (owned_by(*s, f)) free_slot(*s);
    drop_kept_blocks(f);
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
