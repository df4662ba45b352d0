// engine: reading field lists for the record operations. The full and light
// checks of a list, whether a key type agrees with the file, key values built
// from the field variables or from a packed record (compound keys included), and
// keeping a record's key entries in step with it: insert, delete, replace.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"
#include "engine/field.h"

namespace eng {

constexpr int key_value_max = 242;   // a stored key value, length byte or terminator included
constexpr int counted_max = 241;     // bytes of a counted or compound key after its length byte
constexpr int max_field_length = 31232;
constexpr int max_list_key = 15;
constexpr int16_t data_key = 19;
constexpr int16_t free_key = 18;

// Full check (adds and rewrites): -22 .. -27 or 0.
st::Status check_list_full(const bf::Fcb& f, const FieldDesc* list);
// Light check (reads): -22, -23, -24, -27 or 0.
st::Status check_list_light(const bf::Fcb& f, const FieldDesc* list);

// Whether key type byte `t` (a number, 'S', 'N' or 'E') agrees with the file's key type for `key_no`.
bool key_type_agrees(const bf::Fcb& f, int key_no, uint8_t t);

// The key value of key `key_no` from the field variables, using the descriptor at
// `pos` (or the first with that key number when `pos` is negative). Writes at most
// key_value_max + 1 bytes to `out` and its length to `len`: 0, -14, -26 or -37.
st::Status key_from_fields(const bf::Fcb& f, int key_no, const FieldDesc* list, int pos, uint8_t* out, int* len);

// The key entries of a packed record, as an add inserts them: calls
// visit(ctx, descriptor, key value, length) for each stored key field in
// order. 0, or the first failure: of building a value (-26, -37) or visit's own.
using KeyVisit = st::Status (*)(void* ctx, const FieldDesc& d, const uint8_t* key, int len);
st::Status record_keys(const bf::Fcb& f, const uint8_t* rec, size_t n, const FieldDesc* list, KeyVisit visit,
                       void* ctx);

// Inserts the key entries of a packed record under `addr`: 0 or the first failure.
st::Status insert_record_keys(bf::Fcb& f, const uint8_t* rec, size_t n, int32_t addr, const FieldDesc* list);
// Puts back whichever key entries of a packed record are missing: 0 or the
// first failure other than an entry that is there.
st::Status restore_record_keys(bf::Fcb& f, const uint8_t* rec, size_t n, int32_t addr, const FieldDesc* list);
// Deletes the key entries of a packed record: 0, -20, -21 or a failure of the index.
st::Status delete_record_keys(bf::Fcb& f, const uint8_t* rec, size_t n, int32_t addr, const FieldDesc* list);
// Replaces the key entries whose value differs between the old packed record and
// the field variables; on a failure the old entries are put back first.
st::Status replace_record_keys(bf::Fcb& f, const uint8_t* old_rec, size_t n, int32_t addr, const FieldDesc* list);

// Fetches the current record's data entry into the record buffer: 0 with its
// full length in *n, -1 when it is not there, another failure of the index, or
// -21 when the stored record is longer than the buffer.
st::Status fetch_current(bf::Fcb& f, size_t* n);
// Opens the update bracket of a rewrite or deletion of the current record and
// fetches it: 0 with the bracket open and the record's length in *n, or the
// operation's failure (-16, -18, -3, -102, -107 or one of the index) with the
// bracket closed again.
st::Status open_current_change(bf::Fcb& f, size_t* n);

// The packed length the field variables would take (no limit applied).
size_t packed_length(const FieldDesc* list);

}  // namespace eng
