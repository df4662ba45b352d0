// engine: the record file engine's interface. Callers own one file control
// block per open file and pass it to every operation; every operation returns a
// signed 16-bit status and nothing is ever shown on the screen.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"
#include "blockfile/status.h"
#include "engine/field.h"

namespace eng {

using bf::Fcb;
using st::Status;

// Creates an empty record file and leaves it open (read and write).
// byte_order: 1 or 3 least significant byte first, 2 most significant first.
Status Mcreate(Fcb* f, const char* name, void* rec_buf, uint16_t rec_buf_size, char share,
               int16_t byte_order, const KeyDesc* keys);
// Opens a record file; share 'S' (shared) or 'E' (exclusive), access 1 or 2.
Status Mopen(Fcb* f, const char* name, void* rec_buf, uint16_t rec_buf_size, char share,
             int16_t access, const KeyDesc* keys);
Status Mclose(Fcb* f);
// Sets the write mode 0..4 (in shared use 2 and 3 become 1).
Status Mmode(Fcb* f, int16_t mode);

}  // namespace eng
