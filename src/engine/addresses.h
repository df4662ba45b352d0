// engine: record addresses and the header counters the record operations keep.
// A new record takes the lowest freed address (free-address key) or the next
// address of the header; a deleted record's address goes onto the free list.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"

namespace eng {

// An address for a new record, or -1 when none can be had.
int32_t take_address(bf::Fcb& f);
// Puts `addr` on the free-address list: 0 or the failure of the insertion.
st::Status give_back_address(bf::Fcb& f, int32_t addr);
// A header counter changed: written at once or marked dirty (bf::header_at_once).
st::Status header_changed(bf::Fcb& f);

}  // namespace eng
