/*
 * Holds the fixed table of dictionary layouts, giving each its field-list checksum once on first
 * use, and turns packed record bytes into values. decode_record checks the two 16-bit checksums at
 * the record head before handing each stored field to a callback that fills the matching Value.
 * record_keys makes the same field walk without checking checksums, to build the key entries the
 * index should hold. Lookups by name scan the table in order.
 */
#include "recfile/layouts.h"

#include <cstring>

#include "dictionary/dictionary.h"
#include "engine/record.h"
#include "platform/bytes.h"

namespace rf {
namespace {

// Keeps the names given and fills up to count with f followed by the 1-based position. For count 4
// with {"item_key"} this gives item_key, f2, f3, f4; if first already has count or more names it
// is returned unchanged.
std::vector<std::string> numbered(int count, std::vector<std::string> first = {}) {
    for (int i = int(first.size()); i < count; ++i) {
        std::string name(1, 'f');
        name += std::to_string(i + 1);
        first.push_back(std::move(name));
    }
    return first;
}

// Stores each layout's field-list checksum, which decode_record compares with the first two bytes
// of a record.
std::vector<Layout> with_checksums(std::vector<Layout> all) {
    for (Layout& l : all) l.checksum = eng::list_checksum(l.fields);
    return all;
}

}  // namespace

const std::vector<Layout>& layouts() {
    // A function-local static is built once, on the first call, so the Layout pointers that
    // find_layout hands out stay valid for the rest of the run.
    static const std::vector<Layout> all = with_checksums({
        {"accounts", "Accounts.dat", dict::account_fields, nullptr,
         {"number", "filler", "name", "type", "amount_1", "amount_2"}},
        {"inventory", "Invent.dat", dict::inventory_fields, nullptr,
         numbered(dict::inventory_field_count, {"item_key"})},
        {"inventory-old", "Invent.dat (previous release)", dict::inventory_old_fields, nullptr,
         numbered(dict::inventory_old_field_count, {"item_key"})},
        {"suppliers", "Apsup.dat", dict::supplier_fields, nullptr,
         numbered(dict::supplier_field_count, {"supplier_key"})},
        {"suppliers-old", "Apsup.dat (previous release)", dict::supplier_old_fields, nullptr,
         numbered(dict::supplier_old_field_count, {"supplier_key"})},
        {"ap-journal", "Apjournl.dat", dict::ap_journal_fields, nullptr,
         numbered(dict::ap_journal_field_count, {"journal_key"})},
        {"ap-journal-old", "Apjournl.dat (previous release)", dict::ap_journal_old_fields, nullptr,
         numbered(dict::ap_journal_old_field_count, {"journal_key"})},
        {"tender", "TNDRSUMM.DAT", dict::tender_fields, nullptr,
         numbered(dict::tender_field_count, {"tender_key"})},
        {"tender-old", "TNDRSUMM.DAT (previous release)", dict::tender_old_fields, nullptr,
         numbered(dict::tender_old_field_count, {"tender_key"})},
        {"layaways", "Layaways.dat", dict::layaway_fields, nullptr,
         numbered(dict::layaway_field_count, {"layaway_no", "second_key", "listed_text"})},
        {"lay-index", "Lay_indx.dat", dict::lay_index_fields, nullptr,
         {"layaway_no", "sort_key", "listed_text", "listed_value"}},
        {"po-header", "Purchase.dat", dict::po_header_fields, dict::purchase_keys,
         numbered(dict::po_header_field_count, {"po_number"})},
        {"network", "Network2.dat", dict::network_fields, nullptr,
         {"claim_key", "holder", "value", "spare", "taken_at"}},
    });
    return all;
}

// The name must match exactly, case included.
const Layout* find_layout(const std::string& name) {
    for (const Layout& l : layouts())
        if (name == l.name) return &l;
    return nullptr;
}

std::string layout_names() {
    std::string out;
    for (const Layout& l : layouts()) {
        if (!out.empty()) out += ", ";
        out += l.name;
    }
    return out;
}

int field_count(const Layout& l) { return eng::field_count(l.fields); }

// Checks in order: the minimum length, the field-list checksum in bytes 0-1, then the data
// checksum in bytes 2-3. A record written with another list is therefore reported as a mismatch
// even if its data checksum would also fail. out is refilled with default Values, so fields the
// record does not store stay present = false. The result is for_each_stored's status.
int decode_record(const Layout& l, const uint8_t* rec, size_t n, std::vector<Value>* out) {
    if (n < eng::packed_head + 2) return st::record_damaged;
    if (plat::get_u16le(rec) != l.checksum) return st::list_mismatch;
    if (plat::get_u16le(rec + 2) != eng::data_checksum(rec, n)) return st::record_damaged;
    out->assign(size_t(field_count(l)), Value{});
    return eng::for_each_stored(rec, n, l.fields, [&](int i, const uint8_t* v, size_t size) {
        const eng::FieldDesc& d = l.fields[i];
        Value& x = (*out)[size_t(i)];
        x.present = true;
        switch (d.type) {
            case 'S': {
                // As a read gives it: cut to the field's length less its terminator.
                size_t len = strnlen(reinterpret_cast<const char*>(v), size);
                // The cap is the field length less one: a field of length 10 keeps at most 9
                // characters.
                if (d.length > 0 && len > size_t(d.length - 1)) len = size_t(d.length - 1);
                x.text.assign(reinterpret_cast<const char*>(v), len);
                break;
            }
            // The first two stored bytes are skipped; the rest become the value.
            case 'B': x.text.assign(reinterpret_cast<const char*>(v + 2), size - 2); break;
            // 'I' and 'H' are both read as signed 16-bit little-endian. An unknown type letter
            // leaves the Value at its defaults but still marked present.
            case 'I': case 'H': x.integer = plat::get_i16le(v); break;
            case 'L': x.integer = plat::get_i32le(v); break;
            case 'F': x.real = plat::get_f32le(v); break;
            case 'D': x.real = plat::get_f64le(v); break;
            default: break;
        }
    });
}

// out is cleared first, so a record too short to hold its head returns with no key entries. Fields
// with key type 'N' or type 'X' give none, and the key number is the low byte of key_no.
int record_keys(const Layout& l, const uint8_t* rec, size_t n, std::vector<KeyValue>* out) {
    out->clear();
    if (n < eng::packed_head + 2) return st::record_damaged;
    return eng::for_each_stored(rec, n, l.fields, [&](int i, const uint8_t* v, size_t size) {
        const eng::FieldDesc& d = l.fields[i];
        if (d.key_type == 'N' || d.type == 'X') return;
        const int k = d.key_no & 0xFF;
        switch (d.type) {
            case 'B': {
                // Byte fields are re-coded as one length byte followed by the bytes after the
                // first two: 5 such bytes give a 6-byte value starting with 5. Anything over 241
                // bytes is left out.
                const size_t len = size - 2;
                if (len > 241) return;
                std::string value(1, char(len));
                value.append(reinterpret_cast<const char*>(v + 2), len);
                out->push_back({k, value});
                break;
            }
            // Every other type's key value is the field's stored bytes as they are.
            default: out->push_back({k, std::string(reinterpret_cast<const char*>(v), size)});
        }
    });
}

}  // namespace rf
