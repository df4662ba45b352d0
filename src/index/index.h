// index: the key index of a record file, one B-tree of 1024-byte nodes that
// holds the entries of every key of the file (user keys 1..15, free addresses
// 18, records 19, record locks 20), ordered by (key number, key value, record
// address, chunk number). Positioned access through one key cursor per key
// number, and insertion with node splits. Calls the block file only; the engine
// is its caller. Every operation returns a signed 16-bit status.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"
#include "blockfile/status.h"

namespace idx {

using bf::Fcb;
using st::Status;

// Positioning. Each operation leaves the entry it reached described in the
// control block (key_buf, rec_addr, chunk_no) and copies the entry's data,
// across all its chunks, into `buf` (at most `size` bytes: data_len is what was
// copied, data_total the whole length).

// 0 the entry (key, rec_addr) itself; 1 the same key value at a greater record
// address; 2 the next greater key value of the key; -1 nothing at or after.
Status idx_find(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, void* buf, uint16_t size);
Status idx_first(Fcb& f, int16_t key_no, void* buf, uint16_t size);
Status idx_last(Fcb& f, int16_t key_no, void* buf, uint16_t size);
Status idx_next(Fcb& f, int16_t key_no, void* buf, uint16_t size);
Status idx_prev(Fcb& f, int16_t key_no, void* buf, uint16_t size);
// The entry under the key cursor again; -1 when it was deleted.
Status idx_read_current(Fcb& f, int16_t key_no, void* buf, uint16_t size);

// Insertion. `data_len` bytes of data are cut into chunks of 244 - key length
// bytes, stored as consecutive entries. The key cursor ends on the new entry.

// Inserts the entry; -1 when the same (key, rec_addr) exists.
Status idx_insert(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data, int16_t data_len);
// The same with key_no, key_ptr, rec_addr, data_ptr and data_len as set in `f`.
Status idx_insert(Fcb& f);
// Inserts the entry; -1 when any entry of the key has an equal key value.
Status idx_insert_unique(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data,
                         int16_t data_len);
// Replaces the data of the entry (key, rec_addr); -1 when it does not exist.
Status idx_replace(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data, int16_t data_len);
// Replaces the data of the entry, or inserts it when it does not exist.
Status idx_store(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr, const void* data, int16_t data_len);
// Replaces the data of the entry under the key cursor.
Status idx_replace_current(Fcb& f, int16_t key_no, const void* data, int16_t data_len);

// Insert modes of the common put operation.
enum PutMode : int16_t { put_replace = 1, put_store = 2, put_unchecked = 3, put_insert = 4, put_replace_current = 5 };
Status put(Fcb& f, PutMode mode, int16_t key_no, const void* key, int32_t rec_addr, const void* data,
           int16_t data_len);

// Deletion. Deletes the entry (key, rec_addr) with all its data chunks: 0; -1
// when there is none; in shared use -104 when another user has it locked. The
// key cursor that stood on it ends just before its follower.
Status idx_delete(Fcb& f, int16_t key_no, const void* key, int32_t rec_addr);
// Deletes the entry under the key cursor; in shared use it must be locked
// through this block (-107), except in keys 18 and 20.
Status idx_delete_current(Fcb& f, int16_t key_no);

// Frees the key cursors of a file being closed.
void free_cursors(Fcb& f);

}  // namespace idx
