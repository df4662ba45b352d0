#include "blockfile/block_store.h"

#include <cstring>
#include <new>

#include "blockfile/file_io.h"

namespace bf {
namespace {

// A kept block: which file state it belongs to and its place in the hash chain
// and in the list of use (most recent first). A file state is named by a number
// given out once (Fcb::store_gen), so dropping a file's blocks is a matter of
// giving it a new number; the old images age out of the list unused.
struct Entry {
    uint64_t gen = 0;       // 0: free
    int32_t block = -1;
    bool checked = false;
    int32_t hash_next = -1;
    int32_t prev = -1, next = -1;
};

size_t bound = default_clean_store_bytes;
bool set_up = false;
int32_t capacity = 0;
Entry* entries = nullptr;
uint8_t* images = nullptr;
int32_t* buckets = nullptr;
uint32_t bucket_mask = 0;
int32_t head = -1, tail = -1;
uint64_t last_gen = 0;
StoreStats stats;

uint64_t gen_of(Fcb& f) {
    if (f.store_gen == 0) f.store_gen = ++last_gen;
    return f.store_gen;
}

uint32_t bucket_of(uint64_t gen, int32_t n) {
    uint64_t x = gen * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(n)) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 31;
    return uint32_t(x) & bucket_mask;
}

uint8_t* image_of(int32_t i) { return images + size_t(i) * block_size; }

int32_t find(uint64_t gen, int32_t n) {
    for (int32_t i = buckets[bucket_of(gen, n)]; i != -1; i = entries[i].hash_next)
        if (entries[i].gen == gen && entries[i].block == n) return i;
    return -1;
}

void unlink_use(int32_t i) {
    Entry& e = entries[i];
    if (e.prev != -1) entries[e.prev].next = e.next; else head = e.next;
    if (e.next != -1) entries[e.next].prev = e.prev; else tail = e.prev;
    e.prev = e.next = -1;
}

void push_front(int32_t i) {
    Entry& e = entries[i];
    e.prev = -1;
    e.next = head;
    if (head != -1) entries[head].prev = i;
    head = i;
    if (tail == -1) tail = i;
}

void push_back(int32_t i) {
    Entry& e = entries[i];
    e.next = -1;
    e.prev = tail;
    if (tail != -1) entries[tail].next = i;
    tail = i;
    if (head == -1) head = i;
}

void unlink_hash(int32_t i) {
    int32_t* link = &buckets[bucket_of(entries[i].gen, entries[i].block)];
    while (*link != -1 && *link != i) link = &entries[*link].hash_next;
    if (*link == i) *link = entries[i].hash_next;
    entries[i].hash_next = -1;
}

void release(int32_t i) {
    unlink_hash(i);
    entries[i].gen = 0;
    entries[i].block = -1;
    unlink_use(i);
    push_back(i);   // free entries are taken first
}

// The entry for (gen, n), taken from the least recently used one when the
// block is not kept yet; it becomes the most recent either way.
int32_t entry_for(uint64_t gen, int32_t n) {
    int32_t i = find(gen, n);
    if (i == -1) {
        i = tail;
        if (entries[i].gen != 0) unlink_hash(i);
        entries[i].gen = gen;
        entries[i].block = n;
        int32_t& b = buckets[bucket_of(gen, n)];
        entries[i].hash_next = b;
        b = i;
    }
    if (i != head) {
        unlink_use(i);
        push_front(i);
    }
    return i;
}

bool active() { return set_up && capacity > 0; }

}  // namespace

bool set_clean_store_bytes(size_t bytes) {
    if (set_up && bytes / block_size != size_t(capacity)) {
        // Dropped and set up again with the new bound at the next set-up.
        delete[] entries;
        delete[] images;
        delete[] buckets;
        entries = nullptr;
        images = nullptr;
        buckets = nullptr;
        capacity = 0;
        head = tail = -1;
        set_up = false;
    }
    bound = bytes;
    return true;
}

size_t clean_store_bytes() { return bound; }

void store_setup() {
    if (set_up) return;
    set_up = true;
    const size_t want = bound / block_size;
    if (want == 0 || want > size_t(INT32_MAX / 2)) return;
    uint32_t n_buckets = 1;
    while (n_buckets < want * 2) n_buckets <<= 1;
    entries = new (std::nothrow) Entry[want];
    images = new (std::nothrow) uint8_t[want * block_size];
    buckets = new (std::nothrow) int32_t[n_buckets];
    if (entries == nullptr || images == nullptr || buckets == nullptr) {
        // The store is a help, not a need: without memory it stays off.
        delete[] entries;
        delete[] images;
        delete[] buckets;
        entries = nullptr;
        images = nullptr;
        buckets = nullptr;
        return;
    }
    capacity = int32_t(want);
    bucket_mask = n_buckets - 1;
    for (uint32_t b = 0; b < n_buckets; ++b) buckets[b] = -1;
    head = tail = -1;
    for (int32_t i = 0; i < capacity; ++i) push_back(i);
}

st::Status read_kept_block(Fcb& f, int32_t n, uint8_t* out, bool* checked) {
    if (checked != nullptr) *checked = false;
    if (!active()) {
        ++stats.misses;
        return read_block(f, n, out);
    }
    const uint64_t gen = gen_of(f);
    int32_t i = find(gen, n);
    if (i != -1) {
        ++stats.hits;
        if (checked != nullptr) *checked = entries[i].checked;
        if (i != head) {
            unlink_use(i);
            push_front(i);
        }
        std::memcpy(out, image_of(i), block_size);
        return st::ok;
    }
    ++stats.misses;
    const st::Status s = read_block(f, n, out);
    if (s == st::ok) {
        i = entry_for(gen, n);
        std::memcpy(image_of(i), out, block_size);
        entries[i].checked = false;
    }
    return s;
}

void note_kept_checked(const Fcb& f, int32_t n) {
    if (!active() || f.store_gen == 0) return;
    const int32_t i = find(f.store_gen, n);
    if (i != -1) entries[i].checked = true;
}

st::Status write_kept_blocks(Fcb& f, int32_t n, int32_t count, const uint8_t* blocks) {
    const st::Status s = write_at(f, block_offset(n), blocks, size_t(count) * block_size);
    for (int32_t i = 0; i < count; ++i) {
        if (s == st::ok) keep_block(f, n + i, blocks + size_t(i) * block_size);
        else drop_kept_block(f, n + i);
    }
    return s;
}

void keep_block(Fcb& f, int32_t n, const uint8_t* image) {
    if (!active()) return;
    const int32_t i = entry_for(gen_of(f), n);
    std::memcpy(image_of(i), image, block_size);
    entries[i].checked = false;
}

void drop_kept_block(const Fcb& f, int32_t n) {
    if (!active() || f.store_gen == 0) return;
    const int32_t i = find(f.store_gen, n);
    if (i != -1) release(i);
}

void drop_kept_blocks(Fcb& f) { f.store_gen = 0; }

StoreStats store_stats() { return stats; }

}  // namespace bf
