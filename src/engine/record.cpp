// Packing field variables into the stored record and back.
#include "engine/record.h"

#include <cstring>

#include "platform/bytes.h"

namespace eng {
namespace {

// Every byte enters the checksums as a signed 8-bit number; sums wrap at 16 bits.
inline uint16_t add_shift(uint16_t sum, uint8_t byte) { return uint16_t((sum + int8_t(byte)) << 1); }

// Length of the text up to its first NUL, looking at no more than `length` bytes; 0 when the
// length is not positive, so such a field packs as a lone terminator.
size_t text_length(const FieldDesc& d) {
    return d.length > 0 ? strnlen(static_cast<const char*>(d.field), size_t(d.length)) : 0;
}

// Reads the value little-endian by its type letter; an unknown letter counts as zero, so
// field_stored leaves that field out.
bool number_is_zero(const FieldDesc& d) {
    const auto* p = static_cast<const uint8_t*>(d.field);
    switch (d.type) {
        case 'I': case 'H': return plat::get_i16le(p) == 0;
        case 'L': return plat::get_i32le(p) == 0;
        case 'F': return plat::get_f32le(p) == 0.0f;
        case 'D': return plat::get_f64le(p) == 0.0;
        default: return true;
    }
}

}  // namespace

size_t number_size(char type) {
    switch (type) {
        case 'I': case 'H': return 2;
        case 'L': case 'F': return 4;
        case 'D': return 8;
        default: return 0;
    }
}

// Counts descriptors before the 'E' end marker; every list passed here must end with one.
int field_count(const FieldDesc* list) {
    int n = 0;
    while (list[n].type != 'E') ++n;
    return n;
}

uint16_t list_checksum(const FieldDesc* list) {
    // Four bytes a descriptor: as with the data checksum, only the last
    // sixteen bytes, the last four descriptors, count.
    const int n = field_count(list);
    uint16_t sum = 0;
    // With six descriptors, for example, the walk starts at list + 2 and covers descriptors 2 to
    // 5.
    for (const FieldDesc* d = list + (n > 4 ? n - 4 : 0); d->type != 'E'; ++d) {
        sum = add_shift(sum, uint8_t(d->type));
        sum = add_shift(sum, d->key_type);
        sum = add_shift(sum, uint8_t(d->key_flag));
        sum = add_shift(sum, uint8_t(d->key_no));
    }
    return sum;
}

uint16_t data_checksum(const uint8_t* rec, size_t n) {
    // Each step doubles what is summed so far, so after sixteen more bytes a
    // byte's share is a multiple of 65536: only the last sixteen count.
    uint16_t sum = 0;
    // The tag at byte 4 is the first byte that can count; the checksums in bytes 0 to 3 never do.
    // For n = 30 bytes 14 to 29 are summed, for n = 10 bytes 4 to 9.
    for (size_t i = n > 20 ? n - 16 : 4; i < n; ++i) sum = add_shift(sum, rec[i]);
    return sum;
}

bool field_stored(const FieldDesc& d) {
    // With key type 'N' an empty S or B field, any X field and a zero number are left out; any
    // other key type stores the field whatever its value.
    if (d.key_type != 'N') return true;
    switch (d.type) {
        case 'S': return d.length > 0 && *static_cast<const char*>(d.field) != '\0';
        case 'B': return d.length > 0;
        case 'X': return false;
        default: return !number_is_zero(d);
    }
}

// An S value takes its text and NUL, a B value its two length bytes plus that many bytes (a stored
// length of 5 takes 7), an X value nothing.
int32_t stored_size(const FieldDesc& d, const uint8_t* value, size_t room) {
    size_t size = 0;
    switch (d.type) {
        case 'S': {
            const void* nul = std::memchr(value, 0, room);
            if (nul == nullptr) return -1;
            size = size_t(static_cast<const uint8_t*>(nul) - value) + 1;
            break;
        }
        case 'B':
            if (room < 2) return -1;
            size = 2 + plat::get_u16le(value);
            break;
        case 'X': size = 0; break;
        default: size = number_size(d.type);
    }
    return size <= room ? int32_t(size) : -1;
}

int32_t pack_record(const FieldDesc* list, uint8_t* buf, size_t size, uint8_t tag) {
    // Room at least for the head and the -1 end marker.
    if (size < packed_head + 2) return -1;
    plat::put_u16le(buf, list_checksum(list));
    buf[4] = tag;
    size_t at = packed_head;
    for (int i = 0; list[i].type != 'E'; ++i) {
        const FieldDesc& d = list[i];
        if (!field_stored(d)) continue;
        size_t value = 0;
        switch (d.type) {
            case 'S': value = text_length(d) + 1; break;
            case 'B': value = 2 + size_t(d.length > 0 ? d.length : 0); break;
            case 'X': value = 0; break;
            default: value = number_size(d.type);
        }
        // Keeps two bytes free after this value so the end marker always fits.
        if (at + 2 + value + 2 > size) return -1;
        // The field's position in the list is what is stored, so unpacking needs a list in the
        // same order; list_checksum catches a different one.
        plat::put_i16le(buf + at, int16_t(i));
        at += 2;
        const auto* src = static_cast<const uint8_t*>(d.field);
        switch (d.type) {
            case 'S':
                std::memcpy(buf + at, src, value - 1);
                buf[at + value - 1] = 0;
                break;
            case 'B':
                plat::put_u16le(buf + at, uint16_t(value - 2));
                std::memcpy(buf + at + 2, src, value - 2);
                break;
            case 'X': break;
            default: std::memcpy(buf + at, src, value);
        }
        at += value;
    }
    plat::put_i16le(buf + at, -1);
    at += 2;
    // Written last, after the tag, values and end marker it covers are in place.
    plat::put_u16le(buf + 2, data_checksum(buf, at));
    return int32_t(at);
}

st::Status unpack_record(const uint8_t* rec, size_t n, FieldDesc* list, uint8_t* tag) {
    if (n < packed_head + 2) return st::record_damaged;
    // The list check comes before the data check, so a record packed from another list reports
    // list_mismatch even when its data is intact.
    if (plat::get_u16le(rec) != list_checksum(list)) return st::list_mismatch;
    if (plat::get_u16le(rec + 2) != data_checksum(rec, n)) return st::record_damaged;
    // One walk finds every stored value and checks it fits; the variables are
    // written only after it, so a malformed record leaves them alone.
    struct Value {
        uint32_t index;
        uint32_t at;
        uint32_t size;
    };
    constexpr int most_values = 256;
    Value values[most_values];
    int count = 0;
    bool fits = true;
    const st::Status s = for_each_stored(rec, n, list, [&](int i, const uint8_t* value, size_t size) {
        const FieldDesc& d = list[i];
        // A capacity of 0 or less leaves the B length unchecked.
        if (d.type == 'B' && d.capacity > 0 && size - 2 > size_t(d.capacity)) fits = false;
        // Past 256 values only the count goes on, and the second walk below is used instead.
        if (count < most_values) values[count] = {uint32_t(i), uint32_t(value - rec), uint32_t(size)};
        ++count;
    });
    if (s != st::ok) return s;
    if (!fits) return st::record_damaged;

    // S and numeric fields are cleared first, so one that was left out when packing (empty or
    // zero) reads back empty or zero; B and X fields are not cleared here.
    for (FieldDesc* d = list; d->type != 'E'; ++d) {
        if (d->type == 'S' && d->length > 0) std::memset(d->field, 0, size_t(d->length));
        else if (size_t z = number_size(d->type)) std::memset(d->field, 0, z);
    }
    *tag = rec[4];
    auto put = [list](int i, const uint8_t* value, size_t size) {
        FieldDesc& d = list[i];
        auto* dst = static_cast<uint8_t*>(d.field);
        switch (d.type) {
            case 'S': {
                if (d.length <= 0) break;
                // Text longer than the field is cut, and the field's last byte is always made a
                // NUL.
                const size_t keep = size < size_t(d.length) ? size : size_t(d.length);
                std::memcpy(dst, value, keep);
                dst[d.length - 1] = 0;
                break;
            }
            case 'B':
                // The B field's length becomes the stored value's length, without its two length
                // bytes.
                d.length = int16_t(size - 2);
                std::memcpy(dst, value + 2, size - 2);
                break;
            case 'X': break;
            default: std::memcpy(dst, value, size);
        }
    };
    if (count <= most_values) {
        for (int v = 0; v < count; ++v) put(int(values[v].index), rec + values[v].at, values[v].size);
    } else {
        // More values than were noted (a field stored again and again): walk again.
        (void)for_each_stored(rec, n, list, put);   // the walk above found it whole
    }
    return st::ok;
}

}  // namespace eng
