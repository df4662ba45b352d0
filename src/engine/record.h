// engine: the packed record, the stored form of one record. Field-list
// checksum, data checksum, record tag, then (field index, value) pairs ended by
// -1, all numbers least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/field.h"

namespace eng {

constexpr size_t packed_head = 5;   // the two checksums and the tag

// Checksum of a list's type letters, key type bytes, key flags and key numbers.
uint16_t list_checksum(const FieldDesc* list);
// Checksum of bytes 4 .. n - 1 of a packed record (0 for 4 bytes or fewer).
uint16_t data_checksum(const uint8_t* rec, size_t n);

// Whether the descriptor's field goes into the packed record with its current value.
bool field_stored(const FieldDesc& d);

// Packs the field variables into `buf`; the packed length, or -1 when it does not fit.
int32_t pack_record(const FieldDesc* list, uint8_t* buf, size_t size, uint8_t tag);

// Unpacks a packed record of length n into the field variables and sets the
// record tag: 0, list_mismatch (-20) or record_damaged (-21). On a failure the
// variables are left as they were.
st::Status unpack_record(const uint8_t* rec, size_t n, FieldDesc* list, uint8_t* tag);

// Walks the stored fields of a packed record. Calls visit(descriptor index,
// value, value length) for each stored field; returns 0, list_mismatch when the
// record names a field the list does not have, record_damaged when it runs past
// its end.
template <typename Visit>
st::Status for_each_stored(const uint8_t* rec, size_t n, const FieldDesc* list, Visit visit);

// Bytes a stored value of this descriptor takes in a packed record, reading a
// B field's own length from the record; -1 when the record is too short.
int32_t stored_size(const FieldDesc& d, const uint8_t* value, size_t room);

int field_count(const FieldDesc* list);

// Size of a numeric field's value; 0 for S, B and X.
size_t number_size(char type);

template <typename Visit>
st::Status for_each_stored(const uint8_t* rec, size_t n, const FieldDesc* list, Visit visit) {
    const int count = field_count(list);
    size_t at = packed_head;
    for (;;) {
        if (at + 2 > n) return st::record_damaged;
        const int16_t index = int16_t(rec[at] | (rec[at + 1] << 8));
        at += 2;
        if (index == -1) return st::ok;
        if (index < 0 || index >= count) return st::list_mismatch;
        const int32_t size = stored_size(list[index], rec + at, n - at);
        if (size < 0) return st::record_damaged;
        visit(index, rec + at, size_t(size));
        at += size_t(size);
    }
}

}  // namespace eng
