// blockfile: the node cache shared by all open record files. Blocks are read
// and written directly until the cache holds nodes between operations.
#pragma once

#include "blockfile/fcb.h"

namespace bf {

// Prepares the cache at the first create or open of the run (no_memory on failure).
st::Status cache_setup();
// Writes this file's modified blocks, releases its slots and flushes DOS buffers.
st::Status flush_blocks(Fcb& f);
// Drops this file's blocks without writing them (another user changed the file).
void forget_blocks(Fcb& f);

}  // namespace bf
