// blockfile: the node cache shared by all open record files, and the two node
// buffers the index works in. The cache keeps ten recently used nodes of any
// open file in most-recently-used order; whether a changed node goes to disk at
// once or waits for the file's flush depends on the file's write mode. Images in
// the cache and in the buffers are in memory byte order; a node header is turned
// into the file's byte order only on its way to disk and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockfile/fcb.h"

namespace bf {

constexpr int cache_slots = 10;
// Room for one more entry beyond a full node, so that an entry can be put into
// a node before the node is split.
constexpr size_t overflow_size = 274;
constexpr size_t node_buffer_size = 1024 + overflow_size;

// A node image being worked on, with the identity of the node it holds (none:
// owner null, handle -1, block -1).
struct NodeBuffer {
    uint8_t image[node_buffer_size] = {};
    const Fcb* owner = nullptr;
    plat::Handle handle = plat::no_handle;
    int32_t block = -1;
    // The image's entries have been checked in full since its bytes last came
    // from the disk; later visits only map them.
    bool checked = false;

    bool holds(const Fcb& f, int32_t n) const { return owner == &f && handle == f.handle && block == n; }
    void clear_identity() {
        owner = nullptr;
        handle = plat::no_handle;
        block = -1;
    }
};

// Where each entry of a node starts, as the index maps them; at[count] is the
// end of the last.
constexpr int max_node_entries = 143;
struct EntryMap {
    int count = 0;
    uint16_t at[max_node_entries + 1] = {};
};

// A node read in place in its cache slot, without a copy: its image and the
// slot's map of its entries, valid while `*mapped`. `checked` tells whether
// the image has passed the full check since it came from the disk. Good until
// the next call into the cache.
struct NodeView {
    const uint8_t* image = nullptr;
    EntryMap* map = nullptr;
    bool* mapped = nullptr;
    bool checked = false;
    int32_t block = -1;
};

// The main buffer (every search, step, insertion and deletion) and the split
// buffer (the new right node of a split, a node taken from the free list).
NodeBuffer& main_buffer();
NodeBuffer& split_buffer();

// Prepares the slots at the first create or open of the run (no_memory on failure;
// the next call tries again).
st::Status cache_setup();

// Puts block `n` of the file into `buf` (from the cache when it is there).
st::Status read_node(Fcb& f, NodeBuffer& buf, int32_t n);
// Block `n` of the file in its cache slot (read into one when it is not there).
st::Status view_node(Fcb& f, int32_t n, NodeView* v);
// The viewed node has been mapped (`full`: after the full check).
void note_view_mapped(const Fcb& f, const NodeView& v, bool full);
// Records that the node in `buf`, as loaded, passed the full check: the slot
// (and the kept disk image) holding the same bytes need not be checked again.
void note_checked(const Fcb& f, NodeBuffer& buf);
// Stores the node held in `buf` as block `n`: in the cache, and on disk at once
// or later as the write mode says. An overflowing or damaged node is refused.
st::Status write_node(Fcb& f, NodeBuffer& buf, int32_t n);

// Writes this file's modified blocks and keeps them cached.
st::Status flush_blocks(Fcb& f);
// Writes this file's modified blocks and frees its slots (close, commit).
st::Status release_blocks(Fcb& f);
// Drops this file's blocks without writing them (another user changed the file).
void forget_blocks(Fcb& f);
// Numbers an update that begins (0 when too many run at once) / ends.
uint32_t begin_update();
void end_update(uint32_t op);
// Takes back the changes the running update made: blocks in use that it wrote
// get their old images back on disk; in the cache, images that replaced changes
// still waiting for the disk get those back and the others are dropped (read
// again from disk when needed). The buffers forget the file. False when the
// file on disk could not be put back as it was.
bool drop_update(Fcb& f);
// Whether any block of the file waits to be written.
bool has_dirty_blocks(const Fcb& f);
// Whether exactly one block waits, and it is one the header on disk hands out.
bool one_block_in_use_dirty(const Fcb& f);
// The blocks the file's next flush overwrites, each passed to `take` with the
// image the disk holds now (as stored); `fresh_end` gets one past the highest
// block beyond those the header on disk hands out (disk_next_block when none),
// whose old content is zero.
using ImageSink = void (*)(void* ctx, int32_t n, const uint8_t* stored);
st::Status pending_images(Fcb& f, ImageSink take, void* ctx, int32_t* fresh_end);

// Counts kept for the benchmark and the tests: node reads and writes asked of
// the cache and the blocks it actually moved to and from the file.
struct CacheStats {
    uint64_t node_reads = 0, node_writes = 0, disk_reads = 0, disk_writes = 0;
};
CacheStats cache_stats();
void reset_cache_stats();
// Whether a slot holds block `n` of this file; `dirty` (optional) tells whether
// it still has to be written.
bool cache_holds(const Fcb& f, int32_t n, bool* dirty = nullptr);

}  // namespace bf
