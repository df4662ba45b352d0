// engine: the bulk load's hook for the rest of the engine (the operations
// themselves, Mload_begin, Mload_add and Mload_end, are in engine.h).
#pragma once

#include "blockfile/fcb.h"

namespace eng {

// Forgets a load left unfinished on this control block (the file is being
// closed): what it wrote stays on disk, under the update marker it set.
void abandon_load(const bf::Fcb& f);

}  // namespace eng
