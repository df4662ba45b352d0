#include "blockfile/cache.h"

namespace bf {

// No node is held between operations yet: every block goes straight to the file.
st::Status cache_setup() { return st::ok; }
st::Status flush_blocks(Fcb&) { return st::ok; }
void forget_blocks(Fcb&) {}

}  // namespace bf
