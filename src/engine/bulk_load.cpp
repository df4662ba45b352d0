// Bulk load of a record file that nobody else uses yet: the records of a run
// of adds, written in one pass, and the index built bottom-up at the end.
//
// Records arrive in address order, which is the data key's order: their data
// entries fill data leaves that are written as soon as they are full, the
// blocks taken in order, so that each leaf's right sibling is the next block.
// The first data leaf waits for the end, when the key leaf before it is known.
// The user keys' entries (key value and record address) are kept in an arena;
// at the end each key's entries are sorted once and written as leaves, then
// each interior level from the one below, and last the root, which takes the
// empty root's block, then the spare blocks and the header: every node is on
// disk before anything points to it. Blocks go out in batches of consecutive
// blocks, one write each.
//
// Memory: the user-key entries (the key value and 5 bytes each, 4 more for
// their place in the sort, 16 to 32 for a key that is unique, looked up at
// each add) and 8 bytes per data leaf, that is per kilobyte of records; the
// records themselves are never kept.
//
// Fill: data leaves are filled to the last byte, as appending in address
// order leaves them; key leaves and interior nodes to nine tenths of their
// room, so that later adds, whose key values land anywhere, find room in a
// node a few times before they split it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "blockfile/cache.h"
#include "blockfile/file_io.h"
#include "engine/bulk_load.h"
#include "engine/engine.h"
#include "engine/keys.h"
#include "engine/record.h"
#include "index/index.h"
#include "index/keys.h"
#include "index/node.h"
#include "index/search.h"
#include "platform/bytes.h"

namespace eng {
namespace {

constexpr int node_area = idx::entry_area;
constexpr int fill_limit = node_area * 9 / 10;
constexpr int batch_blocks = 128;
// A data chunk beside the data key's one-byte key value.
constexpr int data_chunk = idx::chunk_base - 1;
constexpr int32_t max_record = idx::max_chunks * data_chunk;
constexpr int32_t last_block = INT32_MAX - 64;
constexpr int max_loads = 8;
constexpr int key_slots = idx::max_key_no + 1;
const uint8_t empty_key[1] = {0};

// A growing array of plain values; running out of memory is an answer, not an
// exception.
template <typename T>
class Pod {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Pod() = default;
    Pod(const Pod&) = delete;
    Pod& operator=(const Pod&) = delete;
    ~Pod() { std::free(p_); }
    bool push(const T& v) {
        if (n_ == cap_ && !grow()) return false;
        p_[n_++] = v;
        return true;
    }
    T* data() { return p_; }
    size_t size() const { return n_; }
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }
    void clear() { n_ = 0; }

private:
    bool grow() {
        const size_t cap = cap_ == 0 ? 64 : cap_ * 2;
        void* q = std::realloc(p_, cap * sizeof(T));
        if (q == nullptr) return false;
        p_ = static_cast<T*>(q);
        cap_ = cap;
        return true;
    }
    T* p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// Bytes kept in chunks of 1 MiB that never move, each run named by a 32-bit
// offset (chunk number and place).
class Arena {
public:
    static constexpr int shift = 20;
    static constexpr uint32_t chunk_size = 1u << shift;
    // Offsets stay below 2^32 - 1, so that offset + 1 is a number too.
    static constexpr size_t max_chunks = (size_t(1) << (32 - shift)) - 1;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (size_t i = 0; i < chunks_.size(); ++i) delete[] chunks_[i];
    }
    // Room for n bytes (at most a chunk) and its offset; null without memory.
    uint8_t* take(uint32_t n, uint32_t* at) {
        if (chunks_.size() == 0 || used_ + n > chunk_size) {
            if (chunks_.size() == max_chunks) return nullptr;
            uint8_t* c = new (std::nothrow) uint8_t[chunk_size];
            if (c == nullptr) return nullptr;
            if (!chunks_.push(c)) {
                delete[] c;
                return nullptr;
            }
            used_ = 0;
        }
        *at = uint32_t(chunks_.size() - 1) << shift | used_;
        uint8_t* p = chunks_[chunks_.size() - 1] + used_;
        used_ += n;
        return p;
    }
    const uint8_t* at(uint32_t off) const { return chunks_[off >> shift] + (off & (chunk_size - 1)); }

private:
    Pod<uint8_t*> chunks_;
    uint32_t used_ = 0;
};

// A key entry in the arena: its key value's length, the record address (low
// byte first), the key value.
constexpr uint32_t item_head = 5;
inline int item_len(const uint8_t* item) { return item[0]; }
inline int32_t item_rec(const uint8_t* item) { return plat::get_i32le(item + 1); }
inline const uint8_t* item_key(const uint8_t* item) { return item + item_head; }

bool same_value(uint8_t t, const bf::KeyComponent* comps, const uint8_t* a, int alen, const uint8_t* b, int blen) {
    bool invalid = false;
    return idx::compare_values(t, comps, a, alen, b, blen, &invalid) == 0;
}

uint64_t mix(uint64_t h, uint8_t b) { return (h ^ b) * 0x100000001B3ull; }

// A hash under which values that the key's order holds equal agree: strings up
// to their terminator (letters folded for type 1), counted values by their
// counted bytes, 0.0 and -0.0 alike, compound values component by component.
uint64_t hash_value(uint8_t t, const bf::KeyComponent* comps, const uint8_t* v, int len, uint64_t h) {
    switch (t) {
        case 0: case 1:
            for (int i = 0; i < len && v[i] != 0; ++i)
                h = mix(h, t == 1 && v[i] >= 'A' && v[i] <= 'Z' ? uint8_t(v[i] - 'A' + 'a') : v[i]);
            return h;
        case 2: case 16: case 17: case 18: case 19: case 20: {
            const int n = len > 0 ? std::min(int(v[0]), len - 1) : 0;
            for (int i = 1; i <= n; ++i) h = mix(h, v[i]);
            return mix(h, uint8_t(n));
        }
        case 6:
            if (len >= 4 && plat::get_f32le(v) == 0.0f) return mix(h, 0);
            break;
        case 7:
            if (len >= 8 && plat::get_f64le(v) == 0.0) return mix(h, 0);
            break;
        case 8: {
            if (comps == nullptr) return hash_value(2, nullptr, v, len, h);
            int left = len > 0 ? std::min(int(v[0]), len - 1) : 0;
            const uint8_t* p = v + 1;
            for (const bf::KeyComponent* c = comps; c->type != bf::component_end && left > 0; ++c) {
                const uint8_t ct = c->type & idx::type_mask;
                const int n = idx::key_length(ct, p, left);
                if (n <= 0) break;
                h = hash_value(ct == 8 ? 2 : ct, nullptr, p, n, h);
                p += n;
                left -= n;
            }
            return h;
        }
        default: break;
    }
    for (int i = 0; i < len; ++i) h = mix(h, v[i]);
    return h;
}

uint32_t hash_key(const bf::Fcb& f, int k, const uint8_t* v, int len) {
    const uint64_t h = hash_value(idx::key_type_of(f, k), f.compound_key[k], v, len, 0xCBF29CE484222325ull);
    return uint32_t(h >> 32) ^ uint32_t(h);
}

// The values of one key, by hash, as offsets of their arena items; open
// addressing, at most half full.
class ValueSet {
public:
    ValueSet() = default;
    ValueSet(const ValueSet&) = delete;
    ValueSet& operator=(const ValueSet&) = delete;
    ~ValueSet() { std::free(slots_); }
    bool live() const { return slots_ != nullptr; }
    // Whether an item with hash h for which same(offset) holds is in the set.
    template <typename Same>
    bool holds(uint32_t h, Same same) const {
        if (slots_ == nullptr) return false;
        for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
            const uint64_t s = slots_[i];
            if (s == 0) return false;
            if (uint32_t(s >> 32) == h && same(uint32_t(s) - 1)) return true;
        }
    }
    bool add(uint32_t h, uint32_t off) {
        if ((count_ + 1) * 2 > capacity() && !grow()) return false;
        place(h, off);
        ++count_;
        return true;
    }
    bool start() { return grow(); }

private:
    size_t capacity() const { return slots_ == nullptr ? 0 : size_t(mask_) + 1; }
    void place(uint32_t h, uint32_t off) {
        uint32_t i = h & mask_;
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = uint64_t(h) << 32 | (uint64_t(off) + 1);
    }
    bool grow() {
        const size_t old_cap = capacity();
        const size_t cap = old_cap == 0 ? 1024 : old_cap * 2;
        if (cap > (size_t(1) << 32)) return false;
        uint64_t* old = slots_;
        slots_ = static_cast<uint64_t*>(std::calloc(cap, sizeof(uint64_t)));
        if (slots_ == nullptr) {
            slots_ = old;
            return false;
        }
        mask_ = uint32_t(cap - 1);
        for (size_t i = 0; i < old_cap; ++i)
            if (old[i] != 0) place(uint32_t(old[i] >> 32), uint32_t(old[i]) - 1);
        std::free(old);
        return true;
    }
    uint64_t* slots_ = nullptr;
    uint32_t mask_ = 0;
    size_t count_ = 0;
};

// A node being filled, in memory byte order.
struct NodeImage {
    uint8_t image[bf::node_buffer_size];
    int used = 0;
    int count = 0;
    int last_at = 0;

    void start(int16_t lvl, int32_t leftmost) {
        idx::init_node(image, lvl, leftmost);
        used = count = 0;
    }
    bool fits(int size, int limit) const { return used + size <= limit && count < idx::max_entries; }
    void append(const uint8_t* e, int size) {
        last_at = idx::node_header + used;
        std::memcpy(image + last_at, e, size_t(size));
        used += size;
        ++count;
    }
    void seal(int32_t left, int32_t right) {
        idx::set_entry_count(image, int16_t(count));
        idx::set_free_bytes(image, int16_t(node_area - used));
        idx::set_left_sibling(image, left);
        idx::set_right_sibling(image, right);
    }
};

// Consecutive blocks gathered for one write, in the file's byte order.
struct Batch {
    uint8_t* buf = nullptr;
    int32_t base = 0;
    int count = 0;

    ~Batch() { delete[] buf; }
    Status put(bf::Fcb& f, int32_t block, const uint8_t* image) {
        if (count > 0 && (block != base + count || count == batch_blocks)) {
            if (Status s = flush(f); s != st::ok) return s;
        }
        if (count == 0) base = block;
        uint8_t* at = buf + size_t(count) * bf::block_size;
        std::memcpy(at, image, bf::block_size);
        if (bf::swapped(f)) bf::swap_node_header(at);
        ++count;
        return st::ok;
    }
    Status flush(bf::Fcb& f) {
        if (count == 0) return st::ok;
        const size_t n = size_t(count) * bf::block_size;
        count = 0;
        return bf::write_at(f, bf::block_offset(base), buf, n);
    }
};

// A child of an interior node being built: its block and its high key, as a
// leaf entry without data in the arena (offset >= 0) or as the last entry of
// data leaf -high - 1.
struct Child {
    int32_t block;
    int64_t high;
};

// One record's key entries while the record is checked.
struct Pending {
    uint8_t key_no;
    uint8_t len;
    uint32_t hash;
    uint32_t at;   // in pending_bytes
};

struct Load {
    const bf::Fcb* owner = nullptr;
    plat::Handle handle = plat::no_handle;
    Status broken = st::ok;          // a failure that ended the load
    // The control block as the load found it: a change made past the load
    // shows in these, and a failed end puts the header copy back.
    int32_t start_next_block = 0, start_next_addr = 0, start_rec_count = 0;
    uint8_t header[bf::header_size] = {};
    uint16_t header_dirty = 0;
    bool set_marker = false;         // the load set the update marker and clears it
    bool header_set = false;         // the end has put the new tree into the header copy

    int32_t root = 0;                // the empty root's block: the new root goes there
    int32_t next_block = 0;
    int32_t next_addr = 0;
    int32_t records = 0;

    NodeImage data;                  // the data leaf being filled
    NodeImage first_data;            // the first data leaf, written at the end
    NodeImage node;                  // the key leaf or interior node being filled
    int32_t data_first = -1;         // its block; -1 while the records fit one leaf
    int32_t data_prev = -1;          // the last data leaf closed
    int32_t last_rec = 0;            // the last data entry so far
    uint8_t last_chunk = 0;
    Pod<uint64_t> data_high;         // per closed data leaf: its last entry (address, chunk byte)
    Batch batch;

    Arena keys;
    Pod<uint32_t> order[key_slots];  // per key number: its items
    ValueSet values[key_slots];      // per key number with a unique field: its values
    Pod<Pending> pending;
    Pod<uint8_t> pending_bytes;

    int32_t take_block() { return next_block < last_block ? next_block++ : -1; }
};

Load* loads[max_loads] = {};

Load* load_of(const bf::Fcb& f) {
    for (Load* l : loads)
        if (l != nullptr && l->owner == &f && l->handle == f.handle) return l;
    return nullptr;
}

void drop(Load* ld) {
    for (Load*& l : loads)
        if (l == ld) l = nullptr;
    delete ld;
}

bool moved(const Load& ld, const bf::Fcb& f) {
    return f.next_block != ld.start_next_block || f.next_rec_addr != ld.start_next_addr ||
           f.rec_count != ld.start_rec_count;
}

uint64_t data_key_of(int32_t rec, uint8_t chunk) { return uint64_t(uint32_t(rec)) << 8 | chunk; }

// The high key of `high` as a leaf entry (data leaves' built in `scratch`).
const uint8_t* high_entry(const Load& ld, const bf::Fcb& f, int64_t high, uint8_t* scratch) {
    if (high >= 0) return ld.keys.at(uint32_t(high));
    const uint64_t d = ld.data_high[size_t(-high - 1)];
    (void)idx::make_leaf_entry(f, data_key, uint8_t(d), int32_t(uint32_t(d >> 8)), empty_key, 1, nullptr, 0,
                               scratch);
    return scratch;
}

// ---- adding ----

struct KeyCheck {
    Load* ld;
    const bf::Fcb* f;
};

// One key entry of the record being added: refused as the insertion would
// refuse it, else noted for the record.
Status check_key(void* ctx, const FieldDesc& d, const uint8_t* key, int) {
    Load& ld = *static_cast<KeyCheck*>(ctx)->ld;
    const bf::Fcb& f = *static_cast<KeyCheck*>(ctx)->f;
    const int k = uint8_t(d.key_no);
    if (k < 1 || k > idx::max_key_no) return st::bad_argument;
    if (k > max_list_key) return st::bad_key_number;
    const int len = idx::value_length(f, k, key);
    if (len < 0) return st::bad_argument;
    const uint8_t t = idx::key_type_of(f, k);
    const bf::KeyComponent* comps = f.compound_key[k];
    // A second entry of one key from one record with a value the key holds
    // equal is the same entry again, whatever the key's flag.
    for (size_t i = 0; i < ld.pending.size(); ++i) {
        const Pending& p = ld.pending[i];
        if (p.key_no == k && same_value(t, comps, ld.pending_bytes.data() + p.at, p.len, key, len))
            return st::failed;
    }
    const uint32_t h = hash_key(f, k, key, len);
    if (d.key_flag != 'D') {
        ValueSet& set = ld.values[k];
        if (!set.live()) {
            // The first unique field of this key: the values so far.
            if (!set.start()) return st::no_memory;
            const Pod<uint32_t>& items = ld.order[k];
            for (size_t i = 0; i < items.size(); ++i) {
                const uint8_t* it = ld.keys.at(items[i]);
                if (!set.add(hash_key(f, k, item_key(it), item_len(it)), items[i])) return st::no_memory;
            }
        }
        if (set.holds(h, [&](uint32_t off) {
                const uint8_t* it = ld.keys.at(off);
                return same_value(t, comps, item_key(it), item_len(it), key, len);
            }))
            return st::failed;
    }
    const uint32_t at = uint32_t(ld.pending_bytes.size());
    for (int i = 0; i < len; ++i)
        if (!ld.pending_bytes.push(key[i])) return st::no_memory;
    if (!ld.pending.push(Pending{uint8_t(k), uint8_t(len), h, at})) return st::no_memory;
    return st::ok;
}

Status keep_keys(Load& ld, int32_t addr) {
    for (size_t i = 0; i < ld.pending.size(); ++i) {
        const Pending& p = ld.pending[i];
        uint32_t off = 0;
        uint8_t* it = ld.keys.take(item_head + p.len, &off);
        if (it == nullptr) return st::no_memory;
        it[0] = p.len;
        plat::put_i32le(it + 1, addr);
        std::memcpy(it + item_head, ld.pending_bytes.data() + p.at, p.len);
        if (!ld.order[p.key_no].push(off)) return st::no_memory;
        if (ld.values[p.key_no].live() && !ld.values[p.key_no].add(p.hash, off)) return st::no_memory;
    }
    return st::ok;
}

// Closes the data leaf being filled; more data leaves follow it.
Status close_data_leaf(Load& ld, bf::Fcb& f) {
    const int32_t block = ld.take_block();
    if (block < 0) return st::disk_full;
    ld.data.seal(ld.data_prev, ld.next_block);
    if (!ld.data_high.push(data_key_of(ld.last_rec, ld.last_chunk))) return st::no_memory;
    Status s = st::ok;
    if (ld.data_first == -1) {
        ld.data_first = block;
        ld.first_data = ld.data;
    } else {
        s = ld.batch.put(f, block, ld.data.image);
    }
    ld.data_prev = block;
    ld.data.start(0, 0);
    return s;
}

Status add_data(Load& ld, bf::Fcb& f, int32_t addr, const uint8_t* rec, int32_t len) {
    uint8_t e[idx::max_leaf_entry_size];
    for (int n = 0; len > 0; ++n) {
        const int part = len < data_chunk ? int(len) : data_chunk;
        const uint8_t chunk = uint8_t(n | (len <= data_chunk ? idx::last_chunk : 0));
        const int size = idx::make_leaf_entry(f, data_key, chunk, addr, empty_key, 1, rec, part, e);
        if (!ld.data.fits(size, node_area)) {
            if (Status s = close_data_leaf(ld, f); s != st::ok) return s;
        }
        ld.data.append(e, size);
        ld.last_rec = addr;
        ld.last_chunk = chunk;
        rec += part;
        len -= part;
    }
    return st::ok;
}

// ---- the end ----

// The leaves before the data leaves: the user keys' entries in order (and the
// data entries when they all fit one leaf).
struct LeafRun {
    Pod<Child> leaves;
    int32_t prev = -1;
};

// Closes the leaf being filled: its high key goes to the arena, its block is
// the next one when more leaves follow (so the next one's is known), else the
// root's when it is the only leaf.
Status close_leaf(Load& ld, bf::Fcb& f, LeafRun& run, bool more) {
    NodeImage& n = ld.node;
    const idx::Entry last = idx::entry_at(f, n.image + n.last_at, 0);
    uint32_t off = 0;
    uint8_t* high = ld.keys.take(uint32_t(7 + last.key_len), &off);
    if (high == nullptr) return st::no_memory;
    (void)idx::make_leaf_entry(f, last.key_no, last.chunk, last.rec, last.key, last.key_len, nullptr, 0, high);
    int32_t block = -1, right = -1;
    if (!more && run.leaves.size() == 0 && ld.data_first == -1) {
        block = ld.root;
    } else {
        block = ld.take_block();
        if (block < 0) return st::disk_full;
        right = more ? ld.next_block : ld.data_first;
    }
    n.seal(run.prev, right);
    if (Status s = ld.batch.put(f, block, n.image); s != st::ok) return s;
    if (!run.leaves.push(Child{block, off})) return st::no_memory;
    run.prev = block;
    n.start(0, 0);
    return st::ok;
}

Status add_leaf_entry(Load& ld, bf::Fcb& f, LeafRun& run, const uint8_t* e, int size, int limit) {
    if (ld.node.count > 0 && !ld.node.fits(size, limit)) {
        if (Status s = close_leaf(ld, f, run, true); s != st::ok) return s;
    }
    ld.node.append(e, size);
    return st::ok;
}

Status write_leaves(Load& ld, bf::Fcb& f, LeafRun& run) {
    ld.node.start(0, 0);
    uint8_t e[idx::max_leaf_entry_size];
    for (int k = 1; k <= max_list_key; ++k) {
        Pod<uint32_t>& items = ld.order[k];
        if (items.size() == 0) continue;
        const uint8_t t = idx::key_type_of(f, k);
        const bf::KeyComponent* comps = f.compound_key[k];
        // Items went in by record address, and a stable sort keeps that order
        // among equal values: the order of the entries.
        std::stable_sort(items.data(), items.data() + items.size(), [&](uint32_t a, uint32_t b) {
            const uint8_t* x = ld.keys.at(a);
            const uint8_t* y = ld.keys.at(b);
            bool invalid = false;
            return idx::compare_values(t, comps, item_key(x), item_len(x), item_key(y), item_len(y), &invalid) < 0;
        });
        for (size_t i = 0; i < items.size(); ++i) {
            const uint8_t* it = ld.keys.at(items[i]);
            const int size = idx::make_leaf_entry(f, k, idx::last_chunk, item_rec(it), item_key(it), item_len(it),
                                                  nullptr, 0, e);
            if (Status s = add_leaf_entry(ld, f, run, e, size, fill_limit); s != st::ok) return s;
        }
    }
    if (ld.data_first == -1) {
        // The records fit one leaf: their entries follow the keys' in these leaves.
        const uint8_t* at = ld.data.image + idx::node_header;
        for (int i = 0; i < ld.data.count; ++i) {
            const int size = at[0] + 1;
            if (Status s = add_leaf_entry(ld, f, run, at, size, node_area); s != st::ok) return s;
            at += size;
        }
    }
    return ld.node.count > 0 ? close_leaf(ld, f, run, false) : st::ok;
}

// Builds the level above `n` children (at least two): the separator of each
// child but the first is its left neighbour's high key. A node with a right
// sibling ends in its own high key, whose child is the sibling's leftmost
// child. Each node is closed when the next separator would take it past the
// fill limit, or leave no room for the separator after it (that node's high
// key). The only node of a level is the root.
template <typename ChildAt>
Status build_level(Load& ld, bf::Fcb& f, int16_t lvl, size_t n, ChildAt child_at, Pod<Child>& up, bool* root) {
    NodeImage& node = ld.node;
    uint8_t sep[idx::max_entry_size], next_sep[idx::max_entry_size];
    uint8_t scratch_a[idx::max_leaf_entry_size], scratch_b[idx::max_leaf_entry_size];
    const Child first = child_at(0);
    node.start(lvl, first.block);
    int64_t prev_high = first.high;
    int32_t prev_block = -1;
    bool closed = false;
    for (size_t j = 1; j < n; ++j) {
        const Child c = child_at(j);
        const int size = idx::make_separator(f, high_entry(ld, f, prev_high, scratch_a), 0, c.block, sep);
        bool joins = node.fits(size, node_area);
        if (j + 1 < n) {
            const int next = idx::make_separator(f, high_entry(ld, f, c.high, scratch_b), 0, 0, next_sep);
            joins = node.fits(size, fill_limit) && node.fits(size + next, node_area);
        }
        node.append(sep, size);
        if (!joins) {
            const int32_t block = ld.take_block();
            if (block < 0) return st::disk_full;
            node.seal(prev_block, ld.next_block);
            if (Status s = ld.batch.put(f, block, node.image); s != st::ok) return s;
            if (!up.push(Child{block, prev_high})) return st::no_memory;
            prev_block = block;
            closed = true;
            node.start(lvl, c.block);
        }
        prev_high = c.high;
    }
    *root = !closed;
    int32_t block = ld.root;
    if (closed) {
        block = ld.take_block();
        if (block < 0) return st::disk_full;
        if (!up.push(Child{block, prev_high})) return st::no_memory;
    }
    node.seal(prev_block, -1);
    return ld.batch.put(f, block, node.image);
}

// Writes the index: 0 and the tree's height in *height, or the failure.
Status write_index(Load& ld, bf::Fcb& f, int16_t* height) {
    if (ld.data_first != -1) {
        // The last data leaf.
        const int32_t block = ld.take_block();
        if (block < 0) return st::disk_full;
        ld.data.seal(ld.data_prev, -1);
        if (!ld.data_high.push(data_key_of(ld.last_rec, ld.last_chunk))) return st::no_memory;
        if (Status s = ld.batch.put(f, block, ld.data.image); s != st::ok) return s;
    }
    LeafRun run;
    if (Status s = write_leaves(ld, f, run); s != st::ok) return s;
    if (ld.data_first != -1) {
        idx::set_left_sibling(ld.first_data.image, run.prev);
        if (Status s = ld.batch.put(f, ld.data_first, ld.first_data.image); s != st::ok) return s;
    }
    const size_t key_leaves = run.leaves.size();
    const size_t leaves = key_leaves + (ld.data_first == -1 ? 0 : ld.data_high.size());
    *height = 1;
    if (leaves > 1) {
        Pod<Child> levels[2];
        int up = 0;
        bool root = false;
        Status s = build_level(ld, f, 1, leaves,
                               [&](size_t i) {
                                   if (i < key_leaves) return run.leaves[i];
                                   const size_t d = i - key_leaves;
                                   return Child{ld.data_first + int32_t(d), -int64_t(d) - 1};
                               },
                               levels[up], &root);
        int16_t lvl = 1;
        while (s == st::ok && !root) {
            if (lvl + 1 >= bf::max_levels) return st::bad_node;
            Pod<Child>& below = levels[up];
            up ^= 1;
            levels[up].clear();
            s = build_level(ld, f, ++lvl, below.size(), [&](size_t i) { return below[i]; }, levels[up], &root);
        }
        if (s != st::ok) return s;
        *height = int16_t(lvl + 1);
    }
    return ld.batch.flush(f);
}

Status finish(Load& ld, bf::Fcb& f) {
    if (!bf::is_open(f)) return st::not_open;
    if (f.write_error != st::ok) return f.write_error;
    if (ld.broken != st::ok) return ld.broken;
    if (moved(ld, f)) return st::bad_argument;
    if (ld.records > 0) {
        int16_t height = 1;
        if (Status s = write_index(ld, f, &height); s != st::ok) return s;
        // Every block handed out is written; the header that counts them goes
        // after the spare blocks beyond them.
        ld.header_set = true;
        f.root_block = ld.root;
        f.tree_height = height;
        f.next_block = ld.next_block;
        if (f.blocks_present < ld.next_block) f.blocks_present = ld.next_block;
        f.next_rec_addr = ld.next_addr;
        f.rec_count = ld.records;
        f.header_dirty = 1;
        f.needs_commit = 1;
        Status s = bf::ensure_spare_blocks(f);
        if (s == st::ok && f.header_dirty) s = bf::write_header(f);
        if (s != st::ok) return s;
    }
    if (ld.set_marker) {
        const Status s = bf::write_marker(f, bf::update_marker_at, 0);
        if (s != st::ok) return s == st::seek_failed ? st::write_failed : s;
    }
    // Nothing known of the file before the load holds any more.
    bf::forget_blocks(f);
    idx::free_cursors(f);
    f.last_descent_key = -1;
    f.cur_rec = ld.records > 0 ? ld.next_addr - 1 : -1;
    f.locked_rec = -1;
    return st::ok;
}

}  // namespace

void abandon_load(const bf::Fcb& f) {
    if (Load* ld = load_of(f)) drop(ld);
}

Status Mload_begin(Fcb* fp) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::not_open;
    if (load_of(f) != nullptr || f.share_mode != 'E') return st::bad_argument;
    if (f.access_mode != 2) return st::read_only;
    if (f.write_error != st::ok) return f.write_error;
    if (f.damaged) return st::bad_node;
    for (int k = 1; k <= max_list_key; ++k) {
        const uint8_t t = idx::key_type_of(f, k);
        if (t >= 9 && t <= 15) return st::bad_key_type;
    }
    if (f.rec_count != 0 || f.free_addr_count != 0 || f.tree_height != 1 || f.free_node_head != -1)
        return st::failed;
    bf::NodeBuffer& mb = bf::main_buffer();
    Status s = bf::read_node(f, mb, f.root_block);
    if (s != st::ok) return s;
    if (idx::level(mb.image) != 0 || idx::entry_count(mb.image) != 0) return st::failed;
    // The load writes past the node cache: whatever it holds of the file goes
    // to disk now and is forgotten.
    s = bf::release_blocks(f);
    if (s != st::ok) return s;

    Load** slot = std::find(loads, loads + max_loads, nullptr);
    if (slot == loads + max_loads) return st::no_memory;
    Load* ld = new (std::nothrow) Load;
    if (ld == nullptr) return st::no_memory;
    ld->batch.buf = new (std::nothrow) uint8_t[size_t(batch_blocks) * bf::block_size];
    if (ld->batch.buf == nullptr) {
        delete ld;
        return st::no_memory;
    }
    // Until the end has written it whole, the file reads as interrupted.
    if (!f.marker_on) {
        s = bf::write_marker(f, bf::update_marker_at, bf::marker_set);
        if (s != st::ok) {
            delete ld;
            return s == st::seek_failed ? st::write_failed : s;
        }
        ld->set_marker = true;
    }
    ld->owner = &f;
    ld->handle = f.handle;
    ld->start_next_block = f.next_block;
    ld->start_next_addr = f.next_rec_addr;
    ld->start_rec_count = f.rec_count;
    bf::encode_header(f, f.stamp, ld->header);
    ld->header_dirty = f.header_dirty;
    ld->root = f.root_block;
    ld->next_block = f.next_block;
    ld->next_addr = f.next_rec_addr;
    ld->data.start(0, 0);
    idx::free_cursors(f);
    f.cur_rec = f.locked_rec = -1;
    *slot = ld;
    return st::ok;
}

Status Mload_add(Fcb* fp, FieldDesc* list) {
    Fcb& f = *fp;
    if (f.check_lists) {
        if (Status s = check_list_full(f, list); s != st::ok) return s;
    }
    if (!bf::is_open(f)) return st::write_failed;
    Load* ld = load_of(f);
    if (ld == nullptr || moved(*ld, f)) return st::bad_argument;
    if (f.write_error != st::ok) return f.write_error;
    if (ld->broken != st::ok) return ld->broken;
    if (ld->next_addr == INT32_MAX) return st::bad_header;

    auto* buf = static_cast<uint8_t*>(f.rec_buf);
    const int32_t len = pack_record(list, buf, f.rec_buf_size, f.rec_tag);
    if (len < 0) return st::record_too_big;
    if (len > max_record) return st::data_not_stored;
    ld->pending.clear();
    ld->pending_bytes.clear();
    KeyCheck check{ld, &f};
    Status s = record_keys(f, buf, size_t(len), list, check_key, &check);
    if (s != st::ok) return s;
    const int32_t addr = ld->next_addr;
    s = add_data(*ld, f, addr, buf, len);
    if (s == st::ok) s = keep_keys(*ld, addr);
    if (s != st::ok) {
        ld->broken = s;
        return s;
    }
    ++ld->next_addr;
    ++ld->records;
    return st::ok;
}

Status Mload_end(Fcb* fp) {
    Fcb& f = *fp;
    Load* ld = load_of(f);
    if (ld == nullptr) return bf::is_open(f) ? st::bad_argument : st::not_open;
    const Status s = finish(*ld, f);
    if (s != st::ok && ld->header_set) {
        // The header copy goes back to the empty file's, which is all the disk holds for sure.
        (void)bf::decode_header(f, ld->header);   // an image encoded from this block
        f.header_dirty = ld->header_dirty;
    }
    drop(ld);
    return s;
}

}  // namespace eng
