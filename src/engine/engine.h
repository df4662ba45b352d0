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

// Reads the current record into the field variables of `list`.
Status Mread(Fcb* f, FieldDesc* list);
// Positions on a record by a key value: mode 1 equal, 2 greater, 3 greater or
// equal, 4 less, 5 less or equal. key_type is the letter or number the caller
// expects the key to have ('S' for a string key).
Status Mfind(Fcb* f, int16_t key_no, const void* key, int16_t key_type, int16_t mode);
// Steps along a key: 1 next, 2 previous, 3 first, 4 last.
Status Mstep(Fcb* f, int16_t key_no, int16_t mode);
// Adds a record built from the field variables; it becomes the current record.
Status Madd(Fcb* f, FieldDesc* list);
// Rewrites the current record from the field variables.
Status Mupdate(Fcb* f, FieldDesc* list);
// Deletes the current record.
Status Mdelete(Fcb* f, FieldDesc* list);
// Record locks of the current record (shared use).
Status Msetrec(Fcb* f);
Status Mfreerec(Fcb* f);
Status Mtestrec(Fcb* f);

// Bulk load of a file nobody else uses yet: the same records as a run of
// Madd calls, in one pass, with the index built at the end.
// Mload_begin: the file is open exclusively ('E') for reading and writing and
// holds nothing (no record, no free address): 0; -3 not open, -2 not
// exclusive or a load already begun, -33 read only, -1 not empty, -35 a user
// key type without an order, -34 no memory, or the failure of a write
// before it. The file is marked as in the middle of an update until
// Mload_end has written it whole; meanwhile it takes nothing but Mload_add,
// Mload_end and Mclose (which leaves it marked).
Status Mload_begin(Fcb* f);
// As Madd: the record gets the next record address (1, 2, 3 ...), or is
// refused with Madd's status and takes none (-1 a value a unique key holds
// already, found at once). -2 when no load was begun.
Status Mload_add(Fcb* f, FieldDesc* list);
// Writes the index and the header: the file then reads as the same Madd
// calls would have left it, and every operation works on it again. A failed
// write is answered with its status; the file stays marked and the handle
// refuses further changes. -2 when no load was begun.
Status Mload_end(Fcb* f);

// Rebuilds the record file `old_name` into the new file `new_name` from the
// leaves of its index, ignoring the interior nodes. `keys` as for Mcreate, or
// null for the old file's own key types. -10 the old file cannot be opened,
// -11 the new one cannot be created; otherwise the first failure met.
Status cbuild(const char* old_name, const char* new_name, const KeyDesc* keys);

}  // namespace eng
