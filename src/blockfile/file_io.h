// blockfile: a record file as blocks. The 214-byte header and its byte order,
// positioned transfers of the header, the change stamp, the two marker words and
// 1024-byte blocks, and the zero spare blocks kept beyond the last block in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockfile/fcb.h"

namespace bf {

constexpr size_t header_size = 214;
static_assert(sizeof(Fcb::saved_header) == header_size);
constexpr size_t block_size = 1024;
constexpr size_t node_header_size = 18;
constexpr uint64_t update_marker_at = 1010;
constexpr uint64_t commit_marker_at = 1020;
constexpr uint16_t marker_set = 0x33BD;
constexpr uint64_t file_lock_byte = 1;
constexpr uint64_t lock_slot_base = 512;
constexpr int lock_slot_count = 128;
constexpr uint8_t lock_key_type = 2;   // key number 20 always holds counted bytes
constexpr int lock_key = 20;

inline uint64_t block_offset(int32_t n) { return block_size * uint64_t(uint32_t(n)) + block_size; }

// The header image of the control block's copy, in the file's byte order.
void encode_header(const Fcb& f, uint32_t stamp, uint8_t out[header_size]);
// Loads a header image into the control block; bad_header when a guard word is wrong.
st::Status decode_header(Fcb& f, const uint8_t in[header_size]);

// Positioned transfers with the engine's statuses (seek -7, short read -9,
// write -4, disk full or short write -8); each leaves its status in io_status.
st::Status read_at(Fcb& f, uint64_t offset, void* buf, size_t n);
st::Status write_at(Fcb& f, uint64_t offset, const void* buf, size_t n);
// Records a failed write: the block's first failure, and the running update's.
void note_write_failure(Fcb& f, st::Status s);

// Whether a header image can describe a record file at all: the guard words
// and the counters and key types (bad_header), the tree's numbers against each
// other (bad_node). Every header the engine loads to work on passes
// here first, so that no number of a damaged header sizes a copy or bounds a walk.
st::Status check_header(const uint8_t in[header_size]);
// The file holds every block the header says was handed out (bad_node when not).
st::Status check_file_size(Fcb& f);

// Reads, checks and loads the header.
st::Status read_header(Fcb& f);
// Moves the change stamp on (never to 0) and writes the header; clears header_dirty.
st::Status write_header(Fcb& f);
st::Status read_stamp(Fcb& f, uint32_t* stamp);
st::Status read_marker(Fcb& f, uint64_t offset, uint16_t* value);
st::Status write_marker(Fcb& f, uint64_t offset, uint16_t value);

// Whole blocks as stored: the node header numbers stay in the file's byte order.
st::Status read_block(Fcb& f, int32_t n, uint8_t* buf);
st::Status write_block(Fcb& f, int32_t n, const uint8_t* buf);
// The same through a bare handle (the node cache writing another file's block).
st::Status write_block_at(plat::Handle h, int32_t n, const uint8_t* buf);

// Reverses the numbers of a node header in place (for files stored most
// significant byte first); applied on the way in and on the way out.
void swap_node_header(uint8_t* node);

// Keeps tree height + 1 zero blocks written beyond the next unused block.
st::Status ensure_spare_blocks(Fcb& f);

}  // namespace bf
