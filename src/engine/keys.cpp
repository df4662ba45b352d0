// Field-list checks and key building for the record operations.
#include "engine/keys.h"

#include <cstring>

#include "engine/record.h"
#include "index/index.h"
#include "index/keys.h"
#include "platform/bytes.h"

namespace eng {
namespace {

// Scratch buffers hold the longest value key_from_fields may write (key_value_max + 1 bytes) with
// one byte to spare.
constexpr int key_out_size = key_value_max + 2;

bool valid_type_letter(char c) {
    return c == 'B' || c == 'D' || c == 'F' || c == 'H' || c == 'I' || c == 'L' || c == 'S' || c == 'X';
}

// The key number is read as an unsigned byte, so a negative one such as -1 becomes 255 and fails
// the max_list_key test rather than indexing the key type table.
int list_key_no(const FieldDesc& d) { return uint8_t(d.key_no); }
// A field counts as a key by its key type alone; its key flag is not consulted here.
bool is_key(const FieldDesc& d) { return d.key_type != 'N'; }

// Byte width of the numeric component types; 0 for any other type.
size_t component_number_size(uint8_t t) {
    switch (t) {
        case 3: case 4: return 2;
        case 5: case 6: return 4;
        case 7: return 8;
        default: return 0;
    }
}

// Walks the list up to its 'E' entry and answers the first failure, checking each field in turn:
// type letter, key type, key flag, then (full check only) length and terminator, and last the key
// number. So a field with a bad flag and key number 16 answers bad_key_flag.
st::Status check_list(const bf::Fcb& f, const FieldDesc* list, bool full) {
    for (const FieldDesc* d = list; d->type != 'E'; ++d) {
        if (!valid_type_letter(d->type)) return st::bad_type_letter;
        // Key numbers beyond the key type table are left to the key number rule.
        const int k = list_key_no(*d);
        if (k < bf::key_slots && !key_type_agrees(f, k, d->key_type)) return st::key_type_mismatch;
        if (d->key_flag != 'D' && d->key_flag != 'N' && d->key_flag != 'U') return st::bad_key_flag;
        if (full) {
            if (d->length < 0 || d->length > max_field_length) return st::bad_length;
            // A string variable must hold its terminator within its declared length: "abc" in a
            // length of 4 passes (strnlen 3), four characters with no NUL fail, and a length of 0
            // always fails.
            if (d->type == 'S' &&
                (d->length == 0 || strnlen(static_cast<const char*>(d->field), size_t(d->length)) >= size_t(d->length)))
                return st::too_long;
        }
        if (k > max_list_key) return st::bad_key_number;
    }
    return st::ok;
}

// Where a stored field's value lies in a packed record.
struct Stored {
    const uint8_t* value = nullptr;
    size_t size = 0;
};

// Keeps only the first stored value with this index; a field that is not stored leaves the result
// empty.
Stored find_stored(const uint8_t* rec, size_t n, const FieldDesc* list, int index) {
    Stored found;
    // A record the walk cannot finish leaves `found` empty, which the caller sees.
    (void)for_each_stored(rec, n, list, [&](int i, const uint8_t* value, size_t size) {
        if (i == index && found.value == nullptr) found = Stored{value, size};
    });
    return found;
}

// A string of at most `max` characters from `src` (at most `room` bytes), with its terminator.
int put_string(const uint8_t* src, size_t room, size_t max, uint8_t* out) {
    // Returns the bytes written, terminator included, and `out` needs max + 1 bytes. Example:
    // "hello" with max 3 writes "hel" and a NUL and returns 4; a null source writes just the NUL
    // and returns 1.
    size_t len = src != nullptr ? strnlen(reinterpret_cast<const char*>(src), room) : 0;
    if (len > max) len = max;
    if (len > 0) std::memcpy(out, src, len);
    out[len] = 0;
    return int(len) + 1;
}

// Bytes with a length byte in front, cut to `max`.
int put_counted(const uint8_t* src, size_t len, size_t max, uint8_t* out) {
    // The length must fit the single length byte, so callers keep max at counted_max or below;
    // returns len + 1.
    if (len > max) len = max;
    out[0] = uint8_t(len);
    if (len > 0) std::memcpy(out + 1, src, len);
    return int(len) + 1;
}

// One component of a compound key from the value `v` (`size` bytes; null when
// the field is empty). A stored B value carries its 16-bit length in front.
st::Status put_component(const KeyComponent& c, const FieldDesc& d, const uint8_t* v, size_t size, bool packed,
                      uint8_t* out, int* len) {
    // A component max_len of 0 means no limit of its own; string and counted components are still
    // held to counted_max.
    const size_t max = c.max_len == 0 ? size_t(key_value_max) : c.max_len;
    uint8_t work[key_out_size];
    int n = 0;
    switch (c.type) {
        case 0: case 1:
            n = put_string(v, size, max > size_t(counted_max) ? size_t(counted_max) : max, work);
            break;
        case 2: case 16: case 17: case 18: case 19: case 20: {
            const uint8_t* bytes = v;
            size_t count = size;
            // A B value read from a packed record starts with its 16-bit little-endian length, and
            // a stored value under 2 bytes counts as empty.
            if (v != nullptr && d.type == 'B' && packed) {
                count = size >= 2 ? plat::get_u16le(v) : 0;
                bytes = v + 2;
            }
            if (v == nullptr) count = 0;
            n = put_counted(bytes, count, max > size_t(counted_max) ? size_t(counted_max) : max, work);
            break;
        }
        // Numbers are copied raw at the type's width, zero-filled when the value is shorter or
        // absent.
        case 3: case 4: case 5: case 6: case 7: {
            n = int(component_number_size(c.type));
            std::memset(work, 0, size_t(n));
            if (v != nullptr) std::memcpy(work, v, size < size_t(n) ? size : size_t(n));
            break;
        }
        default: return st::bad_components;
    }
    // *len already includes the reserved length byte, so the components together stay under
    // key_value_max. Example: at 240, a 2-byte component makes 242 and is refused.
    if (*len + n >= key_value_max) return st::too_long;
    std::memcpy(out + *len, work, size_t(n));
    *len += n;
    return st::ok;
}

// The variable of a field as a value for a compound component.
void field_value(const FieldDesc& d, const uint8_t** v, size_t* size) {
    *v = static_cast<const uint8_t*>(d.field);
    switch (d.type) {
        // Strings and byte fields offer their whole declared length; put_component finds the
        // string's end itself.
        case 'S': case 'B': *size = d.length > 0 ? size_t(d.length) : 0; break;
        // A compound field has no value of its own to contribute to another key.
        case 'X': *v = nullptr; *size = 0; break;
        default: *size = number_size(d.type);
    }
}

// Builds a compound key from its components in order; value(index, &v, &size)
// gives a component field's value, stored says where it comes from.
template <typename Value>
st::Status compound_key(const bf::Fcb& f, int key_no, const FieldDesc* list, bool stored, uint8_t* out, int* len,
                     Value value) {
    // The component list is recorded when the key table is checked at open; a null one means the
    // key is not compound.
    const KeyComponent* c = f.compound_key[key_no];
    if (c == nullptr) return st::bad_components;
    const int count = field_count(list);
    // Starts at 1 so out[0] stays free for the length byte written once all components are in;
    // out[0] then counts only the bytes after it.
    int total = 1;
    for (; c->type != component_end; ++c) {
        if (c->field_index >= count) return st::key_not_in_list;
        const uint8_t* v = nullptr;
        size_t size = 0;
        value(c->field_index, &v, &size);
        if (st::Status s = put_component(*c, list[c->field_index], v, size, stored, out, &total); s != st::ok)
            return s;
    }
    out[0] = uint8_t(total - 1);
    *len = total;
    return st::ok;
}

st::Status compound_from_fields(const bf::Fcb& f, int key_no, const FieldDesc* list, uint8_t* out, int* len) {
    return compound_key(f, key_no, list, false, out, len, [&](int index, const uint8_t** v, size_t* size) {
        field_value(list[index], v, size);
    });
}

st::Status compound_from_record(const bf::Fcb& f, int key_no, const uint8_t* rec, size_t n, const FieldDesc* list,
                             uint8_t* out, int* len) {
    // Passing stored = true tells put_component that B values carry their length prefix.
    return compound_key(f, key_no, list, true, out, len, [&](int index, const uint8_t** v, size_t* size) {
        const Stored sv = find_stored(rec, n, list, index);
        *v = sv.value;
        *size = sv.size;
    });
}

// The key value of a stored key field. `for_delete` cuts strings to the field's
// length, as unpacking into the field would; insertion takes the value as stored.
st::Status key_from_stored(const bf::Fcb& f, const uint8_t* rec, size_t n, const FieldDesc* list, int index,
                        const uint8_t* v, size_t size, bool for_delete, uint8_t* out, int* len) {
    const FieldDesc& d = list[index];
    const int k = list_key_no(d);
    // A key number beyond the table gets type 0 and is treated as a plain value.
    const uint8_t t = k < bf::key_slots ? idx::key_type_of(f, k) : 0;
    if (t == 8) return compound_from_record(f, k, rec, n, list, out, len);
    if (idx::counted_type(t)) {
        // Counted values are stored with a 16-bit length; an insertion refuses one over
        // counted_max, while a deletion cuts it so the entry written earlier can still be found.
        const size_t count = size >= 2 ? plat::get_u16le(v) : 0;
        if (count > size_t(counted_max) && !for_delete) return st::too_long;
        *len = put_counted(v + 2, count, counted_max, out);
        return st::ok;
    }
    if (for_delete && d.type == 'S') {
        // Cut to the field's length less its terminator; with a length of 5 at most 4 characters
        // remain.
        const size_t max = d.length > 1 ? size_t(d.length - 1) : 0;
        *len = put_string(v, size, max > size_t(counted_max) ? size_t(counted_max) : max, out);
        return st::ok;
    }
    // Any other key is the stored bytes as they are, up to key_value_max.
    if (size > size_t(key_value_max)) return st::too_long;
    std::memcpy(out, v, size);
    *len = int(size);
    return st::ok;
}

st::Status insert_entry(bf::Fcb& f, const FieldDesc& d, const uint8_t* key, int32_t addr) {
    const int16_t k = int16_t(list_key_no(d));
    // Only 'D' allows duplicates; every other flag goes through the unique insertion.
    if (d.key_flag == 'D') return idx::idx_insert(f, k, key, addr, nullptr, 0);
    return idx::idx_insert_unique(f, k, key, addr, nullptr, 0);
}

// Deletes the entry (key_no, key, addr): 0, -1 when it is not there, or a failure.
st::Status delete_entry(bf::Fcb& f, int key_no, const uint8_t* key, int32_t addr) {
    // Key numbers outside 1..20 are refused before the index is touched.
    if (key_no < 1 || key_no > 20) return st::bad_argument;
    return idx::idx_delete(f, int16_t(key_no), key, addr);
}

st::Status check_record(const uint8_t* rec, size_t n, const FieldDesc* list) {
    // Too short to hold the header and the trailing two bytes; checks the list checksum before the
    // data checksum, so a record packed under another list answers list_mismatch.
    if (n < packed_head + 2) return st::record_damaged;
    if (plat::get_u16le(rec) != list_checksum(list)) return st::list_mismatch;
    if (plat::get_u16le(rec + 2) != data_checksum(rec, n)) return st::record_damaged;
    return st::ok;
}

// Key fields stored in a packed record, in order, each with its value.
struct KeyField {
    int index;
    const uint8_t* value;
    size_t size;
};

// Visits key fields in stored order and skips the rest once a visit fails; a failure of the walk
// itself takes precedence over the visit's.
template <typename Visit>
st::Status for_each_key(const uint8_t* rec, size_t n, const FieldDesc* list, Visit visit) {
    st::Status result = st::ok;
    bool stop = false;
    const st::Status s = for_each_stored(rec, n, list, [&](int i, const uint8_t* v, size_t size) {
        if (stop || !is_key(list[i])) return;
        const st::Status r = visit(KeyField{i, v, size});
        if (r != st::ok) {
            result = r;
            stop = true;
        }
    });
    return s != st::ok ? s : result;
}

// Puts the old entries back for the key fields of the old record up to field
// index `last` (inclusive). Failures here are not reported.
void undo_replace(bf::Fcb& f, const uint8_t* rec, size_t n, int32_t addr, const FieldDesc* list, int last) {
    (void)for_each_key(rec, n, list, [&](const KeyField& kf) -> st::Status {
        // Answering a failure ends the walk once the fields past `last` begin, as none of them was
        // replaced.
        if (kf.index > last) return st::failed;
        const FieldDesc& d = list[kf.index];
        const int k = list_key_no(d);
        uint8_t old_key[key_out_size], new_key[key_out_size];
        int old_len = 0, new_len = 0;
        // A field whose values cannot be built is left as it is.
        if (key_from_stored(f, rec, n, list, kf.index, kf.value, kf.size, true, old_key, &old_len) != st::ok ||
            key_from_fields(f, k, list, kf.index, new_key, &new_len) != st::ok)
            return st::ok;
        bool invalid = false;
        const uint8_t t = idx::key_type_of(f, k);
        // Equal old and new values were never replaced, so there is nothing to put back.
        if (idx::compare_values(t, f.compound_key[k], old_key, old_len, new_key, new_len, &invalid) == 0)
            return st::ok;
        (void)delete_entry(f, k, new_key, addr);
        (void)insert_entry(f, d, old_key, addr);
        return st::ok;
    });
}

}  // namespace

bool key_type_agrees(const bf::Fcb& f, int key_no, uint8_t t) {
    // 'N' and 'E' always agree, and 'S' agrees with type 0. Example: for a key of type 0, 'S' and
    // 0 agree and 5 does not.
    if (t == 'N' || t == 'E') return true;
    if (key_no < 0 || key_no >= bf::key_slots) return false;
    if (t == f.key_type[key_no]) return true;
    return t == 'S' && f.key_type[key_no] == 0;
}

st::Status check_list_full(const bf::Fcb& f, const FieldDesc* list) { return check_list(f, list, true); }
st::Status check_list_light(const bf::Fcb& f, const FieldDesc* list) { return check_list(f, list, false); }

st::Status key_from_fields(const bf::Fcb& f, int key_no, const FieldDesc* list, int pos, uint8_t* out, int* len) {
    // A negative position means the first descriptor carrying this key number.
    if (pos < 0) {
        pos = 0;
        while (list[pos].type != 'E' && list_key_no(list[pos]) != key_no) ++pos;
        if (list[pos].type == 'E') return st::key_not_in_list;
    }
    const FieldDesc& d = list[pos];
    const auto* v = static_cast<const uint8_t*>(d.field);
    switch (d.type) {
        case 'S': {
            const size_t room = d.length > 0 ? size_t(d.length) : 0;
            // Strings of key_value_max characters or more are refused; shorter ones fit with their
            // terminator.
            if (strnlen(reinterpret_cast<const char*>(v), room) >= size_t(key_value_max)) return st::too_long;
            *len = put_string(v, room, key_value_max - 1, out);
            return st::ok;
        }
        case 'B':
            // Byte fields are refused by declared length, not by content.
            if (d.length > counted_max) return st::too_long;
            *len = put_counted(v, d.length > 0 ? size_t(d.length) : 0, counted_max, out);
            return st::ok;
        case 'I': case 'H': case 'F': case 'L': case 'D':
            *len = int(number_size(d.type));
            std::memcpy(out, v, size_t(*len));
            return st::ok;
        case 'X':
            if (key_no < 0 || key_no >= bf::key_slots) return st::key_not_in_list;
            return compound_from_fields(f, key_no, list, out, len);
        default: return st::key_not_in_list;
    }
}

// Starts after the record head; each stored field adds a 2-byte prefix plus its value, and the 2
// added at the end close the record. Example: one S field holding "ab" adds 2 + 3, so head + 7 in
// all.
size_t packed_length(const FieldDesc* list) {
    size_t at = packed_head;
    for (int i = 0; list[i].type != 'E'; ++i) {
        const FieldDesc& d = list[i];
        if (!field_stored(d)) continue;
        at += 2;
        switch (d.type) {
            case 'S':
                at += (d.length > 0 ? strnlen(static_cast<const char*>(d.field), size_t(d.length)) : 0) + 1;
                break;
            case 'B': at += 2 + size_t(d.length > 0 ? d.length : 0); break;
            case 'X': break;
            default: at += number_size(d.type);
        }
    }
    return at + 2;
}

st::Status record_keys(const bf::Fcb& f, const uint8_t* rec, size_t n, const FieldDesc* list, KeyVisit visit,
                       void* ctx) {
    return for_each_key(rec, n, list, [&](const KeyField& kf) -> st::Status {
        uint8_t key[key_out_size];
        int len = 0;
        // Values are built as an insertion takes them, so counted values over counted_max fail.
        const st::Status s = key_from_stored(f, rec, n, list, kf.index, kf.value, kf.size, false, key, &len);
        return s != st::ok ? s : visit(ctx, list[kf.index], key, len);
    });
}

st::Status insert_record_keys(bf::Fcb& f, const uint8_t* rec, size_t n, int32_t addr, const FieldDesc* list) {
    // The function pointer cannot capture, so the control block and address travel through `ctx`.
    struct Target {
        bf::Fcb* f;
        int32_t addr;
    } target{&f, addr};
    return record_keys(f, rec, n, list, [](void* t, const FieldDesc& d, const uint8_t* key, int) {
        return insert_entry(*static_cast<Target*>(t)->f, d, key, static_cast<Target*>(t)->addr);
    }, &target);
}

st::Status restore_record_keys(bf::Fcb& f, const uint8_t* rec, size_t n, int32_t addr, const FieldDesc* list) {
    st::Status result = st::ok;
    // The record was checked when it was read; the entries' own failures are kept in `result`.
    (void)for_each_key(rec, n, list, [&](const KeyField& kf) -> st::Status {
        uint8_t key[key_out_size];
        int len = 0;
        st::Status s = key_from_stored(f, rec, n, list, kf.index, kf.value, kf.size, false, key, &len);
        if (s == st::ok) s = insert_entry(f, list[kf.index], key, addr);
        // st::failed is not kept as the answer, and only the first other failure is.
        if (s != st::ok && s != st::failed && result == st::ok) result = s;
        return st::ok;
    });
    return result;
}

st::Status delete_record_keys(bf::Fcb& f, const uint8_t* rec, size_t n, int32_t addr, const FieldDesc* list) {
    // A record that fails its checksums or belongs to another list loses no entries.
    if (st::Status s = check_record(rec, n, list); s != st::ok) return s;
    return for_each_key(rec, n, list, [&](const KeyField& kf) -> st::Status {
        uint8_t key[key_out_size];
        int len = 0;
        st::Status s = key_from_stored(f, rec, n, list, kf.index, kf.value, kf.size, true, key, &len);
        if (s != st::ok) return s;
        s = delete_entry(f, list_key_no(list[kf.index]), key, addr);
        // An entry already missing is not a failure of the deletion.
        return s == st::failed ? st::ok : s;
    });
}

st::Status replace_record_keys(bf::Fcb& f, const uint8_t* old_rec, size_t n, int32_t addr, const FieldDesc* list) {
    if (st::Status s = check_record(old_rec, n, list); s != st::ok) return s;
    // Per field: build the old value as unpacking would cut it, build the new one, skip equal
    // values, then delete the old entry before inserting the new.
    return for_each_key(old_rec, n, list, [&](const KeyField& kf) -> st::Status {
        const FieldDesc& d = list[kf.index];
        const int k = list_key_no(d);
        uint8_t old_key[key_out_size], new_key[key_out_size];
        int old_len = 0, new_len = 0;
        st::Status s = key_from_stored(f, old_rec, n, list, kf.index, kf.value, kf.size, true, old_key, &old_len);
        if (s == st::ok) s = key_from_fields(f, k, list, kf.index, new_key, &new_len);
        if (s != st::ok) {
            // This field was not touched yet, so only the fields before it are put back.
            undo_replace(f, old_rec, n, addr, list, kf.index - 1);
            return s;
        }
        bool invalid = false;
        const uint8_t t = k < bf::key_slots ? idx::key_type_of(f, k) : 0;
        // Slot 0 stands in for a key number beyond the table so the index stays in range.
        if (idx::compare_values(t, f.compound_key[k < bf::key_slots ? k : 0], old_key, old_len, new_key, new_len,
                                &invalid) == 0)
            return st::ok;
        s = delete_entry(f, k, old_key, addr);
        if (s != st::ok) {
            // A deletion that failed writing may still have taken the entry out.
            undo_replace(f, old_rec, n, addr, list, kf.index);
            return s;
        }
        // An insertion refused here, as by a unique key holding the value already, puts the old
        // entry of this field back along with the earlier ones.
        s = insert_entry(f, d, new_key, addr);
        if (s != st::ok) {
            undo_replace(f, old_rec, n, addr, list, kf.index);
            return s;
        }
        return st::ok;
    });
}

}  // namespace eng
