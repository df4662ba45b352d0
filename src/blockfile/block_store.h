// blockfile: the store of clean blocks below the node cache. It keeps, up to a
// bound in bytes, images of blocks exactly as they are on disk, so that a block
// the node cache has let go of is read again from memory. Every block this
// program writes to a record file passes through here and updates its image;
// a file's images are dropped together whenever the node cache forgets the
// file (another user changed it, or it is closed), so what is served is always
// what the disk holds as far as this program can know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockfile/fcb.h"

namespace bf {

// Bytes of block images the store may hold (3 MiB: every interior node of a
// file of a few hundred thousand records and some of its leaves, while the
// whole program stays within a few megabytes). 0 turns the store off.
constexpr size_t default_clean_store_bytes = size_t(3) << 20;

// Sets the bound for the store; takes effect at the next set-up (false when a
// store is set up already and holds a different bound).
bool set_clean_store_bytes(size_t bytes);
size_t clean_store_bytes();

// Prepares the store (one allocation; its pages are used as blocks arrive).
// Without memory the store stays off and every read goes to the disk.
void store_setup();

// Reads block `n` of the file as stored: from the store, or else from the disk
// (and keeps it). `checked` (optional) tells whether the node in it has passed
// the full check since it was kept.
st::Status read_kept_block(Fcb& f, int32_t n, uint8_t* out, bool* checked = nullptr);
// Marks the kept image of block `n` as checked.
void note_kept_checked(const Fcb& f, int32_t n);
// Writes `count` blocks from block `n` in one transfer and keeps their images.
st::Status write_kept_blocks(Fcb& f, int32_t n, int32_t count, const uint8_t* images);
// Records that block `n` of the file now holds `image` on disk (after a
// successful write through another path).
void keep_block(Fcb& f, int32_t n, const uint8_t* image);
// Forgets one block (a write of it failed: what the disk holds is not known).
void drop_kept_block(const Fcb& f, int32_t n);
// Forgets every block of the file at once.
void drop_kept_blocks(Fcb& f);

// Counts for the benchmark and the tests.
struct StoreStats {
    uint64_t hits = 0, misses = 0;
};
StoreStats store_stats();

}  // namespace bf
