// blockfile: the rollback journal of a record file, a hidden file beside it.
// Before the first block of a change is written, one write of the journal
// saves the header and every block the change overwrites as they are on disk,
// with the change stamps before and after the change and a checksum; the
// header write is the change's commit point, and one small write then marks
// the journal empty. Whoever opens the file, or takes its file lock after
// another user's change, and finds a whole journal of a change that did not
// reach its header writes the saved images back.
//
// Layout (numbers little-endian):
//   0   4  mark "RJ01" (zeros: empty)
//   4   4  change stamp of the header on disk before the change
//   8   4  change stamp the change's header carries
//   12  4  number n of saved blocks (at most journal_max_blocks)
//   16  4  first block beyond those the old header hands out
//   20  4  one past the last such block the change writes (zero on rollback)
//   24  4  checksum of bytes 0..23 and 28..end
//   28  214  the old header as stored
//   242 n x (4 block number, 1024 image as stored)
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockfile/fcb.h"

namespace bf {

constexpr size_t journal_head_size = 242;
constexpr size_t journal_entry_size = 4 + 1024;
constexpr int journal_max_blocks = 16;
constexpr size_t journal_max_size = journal_head_size + journal_entry_size * journal_max_blocks;

// Whether the file's changes go through the journal: shared use, and
// exclusive write modes 1 to 3, through a handle that writes.
bool journaled(const Fcb& f);

// The checksum the journal carries over `n` bytes (the checksum field counts as zero).
uint32_t journal_checksum(const uint8_t* image, size_t n);

// Writes the journal of the running update (creating the file when it is
// missing) and, in write modes 3 and 4, makes it durable. `commit_stamp` is
// the stamp the update's header write will carry.
st::Status write_journal(Fcb& f, uint32_t commit_stamp);
// Marks the journal empty (after the header that commits the change).
st::Status clear_journal(Fcb& f);

// What a look at the journal found.
enum class Recovery { none, cleared, rolled_back };
// Finds the journal of the file (opening it when it exists) and, when it holds
// a whole change that did not commit, writes the old images and header back
// (with a new stamp) and makes them durable; a torn, committed or outdated
// journal is marked empty. The update marker a journaled change left is cleared.
st::Status recover_journal(Fcb& f, Recovery* done);
// Closes the journal's handle.
void close_journal(Fcb& f);

}  // namespace bf
