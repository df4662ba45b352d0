/*
 * Builds the descriptor lists that tell the engine each record file's fields: type letter,
 * declared length, key number, key type and key flag, and the address of the variable in records.h
 * that receives the field. Small constexpr builders turn a variable and a Key into one descriptor,
 * take text and byte lengths from the array size, and check them with static_assert. The lists are
 * constinit, so they hold their values before any dynamic initializer runs, yet they stay writable
 * for the engine. Old layouts point at the same variables as the current ones, so one record
 * variable serves either list.
 */
#include "dictionary/field_lists.h"

#include <cstddef>
#include <cstdint>

#include "dictionary/records.h"

namespace dict {

namespace {

// Key number, key type byte and key flag of a descriptor.
struct Key {
    // Key number 0 marks a field that is not indexed, as in no_key.
    int16_t no;
    // Either a numeric key type (0 for strings, 3 for 16-bit integers) or a letter ('S', 'N');
    // field copies it unchanged into the descriptor.
    uint8_t type;
    // 'U' comes from unique_key, 'D' from the dup builders, and 'N' means no key.
    char flag;
};

constexpr Key no_key{0, 'N', 'N'};

constexpr Key unique_key(int16_t no) { return {no, 0, 'U'}; }
constexpr Key dup_key(int16_t no) { return {no, 0, 'D'}; }
// The same string key type 0, written as the letter 'S'.
constexpr Key dup_key_s(int16_t no) { return {no, 'S', 'D'}; }
// A 16-bit integer key (key type 3).
constexpr Key dup_int_key(int16_t no) { return {no, 3, 'D'}; }

// Every descriptor is built here, with its fourth member set to 0. The length is the byte size for
// text and byte fields and 1 for numeric fields.
constexpr eng::FieldDesc field(char type, int16_t length, Key key, void* var) {
    return {type, key.type, key.flag, 0, length, key.no, var};
}

template <std::size_t N>
constexpr eng::FieldDesc text(char (&var)[N], Key key = no_key) {
    // The length is the whole array size N, so char[31] gives 31. The assert rejects a variable
    // over 31232 bytes at compile time, so the int16_t cast below cannot wrap.
    static_assert(N <= 31232);
    return field('S', static_cast<int16_t>(N), key, var);
}

// A text field declared shorter than its variable, so that an older layout can share
// the variable of a widened field.
template <std::size_t Len, std::size_t N>
constexpr eng::FieldDesc narrow_text(char (&var)[N], Key key = no_key) {
    // Len must fit in the variable. ap_journal_old_fields uses this to read a 16-byte key into the
    // current, possibly wider, key variable.
    static_assert(Len <= N);
    return field('S', static_cast<int16_t>(Len), key, var);
}

template <std::size_t N>
constexpr eng::FieldDesc bytes(uint8_t (&var)[N]) {
    static_assert(N <= 31232);
    eng::FieldDesc d = field('B', static_cast<int16_t>(N), no_key, var);
    // The engine overwrites the length with the byte count of the last record read, so capacity
    // keeps the buffer's real size N.
    d.capacity = static_cast<int16_t>(N);
    return d;
}

// A numeric field takes length 1, meaning one value. Of these builders, only int16 accepts a key,
// which po_header_fields uses for key 2.
constexpr eng::FieldDesc int16(int16_t& var, Key key = no_key) { return field('I', 1, key, &var); }
constexpr eng::FieldDesc int32(int32_t& var) { return field('L', 1, no_key, &var); }
constexpr eng::FieldDesc single(float& var) { return field('F', 1, no_key, &var); }
constexpr eng::FieldDesc dbl(double& var) { return field('D', 1, no_key, &var); }

// The 'E' terminator, with 'N' key letters and a null variable, ends every list; the header's
// field counts leave it out.
constexpr eng::FieldDesc end_of_list{'E', 'N', 'N', 0, 0, 0, nullptr};

// These references keep the entries short; they may appear in constant expressions because the
// record variables have static storage.
constexpr AccountRecord& acc = account_rec;
constexpr LayawayRecord& lay = layaway_rec;
constexpr LayIndexRecord& lix = lay_index_rec;
constexpr InventoryRecord& inv = inventory_rec;
constexpr SupplierRecord& sup = supplier_rec;
constexpr PayablesJournalRecord& apj = ap_journal_rec;
constexpr TenderSummaryRecord& tnd = tender_rec;
constexpr NetworkRecord& net = network_rec;
constexpr PurchaseOrderRecord& poh = po_header_rec;

}  // namespace

// The header declares each array with its count plus one as the bound, so that bound applies here,
// and a list with more entries than that fails to compile.
constinit eng::FieldDesc account_fields[] = {
    text(acc.number, unique_key(1)),
    text(acc.filler),
    text(acc.name),
    bytes(acc.type),
    dbl(acc.amount_1),
    dbl(acc.amount_2),
    end_of_list,
};

// Both keys use the letter form 'S' and allow duplicates, unlike dup_key, which writes key type 0.
constinit eng::FieldDesc layaway_fields[] = {
    text(lay.layaway_no, dup_key_s(1)),
    text(lay.second_key, dup_key_s(2)),
    text(lay.listed_text),
    text(lay.f4),
    text(lay.f5),
    text(lay.f6),
    bytes(lay.f7),
    bytes(lay.f8),
    bytes(lay.f9),
    bytes(lay.f10),
    bytes(lay.f11),
    text(lay.f12),
    text(lay.f13),
    int16(lay.f14),
    int16(lay.f15),
    int16(lay.f16),
    single(lay.listed_value),
    dbl(lay.f18),
    dbl(lay.f19),
    dbl(lay.f20),
    dbl(lay.f21),
    end_of_list,
};

// Carries the same two keys as layaway_fields, plus the listed text and value.
constinit eng::FieldDesc lay_index_fields[] = {
    text(lix.layaway_no, dup_key_s(1)),
    text(lix.sort_key, dup_key_s(2)),
    text(lix.listed_text),
    single(lix.listed_value),
    end_of_list,
};

// Key 1 is unique and keys 2 to 4 allow duplicates. Because positions are field numbers, dropping
// fields 18 to 20 makes f21 field 18 in the old list.
constinit eng::FieldDesc inventory_fields[] = {
    text(inv.item_key, unique_key(1)),
    text(inv.f2, dup_key(2)),
    text(inv.f3, dup_key(3)),
    text(inv.f4, dup_key(4)),
    text(inv.f5),
    text(inv.f6),
    bytes(inv.f7),
    bytes(inv.f8),
    bytes(inv.f9),
    bytes(inv.f10),
    bytes(inv.f11),
    int16(inv.f12),
    int16(inv.f13),
    single(inv.f14),
    single(inv.f15),
    dbl(inv.value_double),
    single(inv.value_single),
    single(inv.value_rounded),
    bytes(inv.added_flag_1),
    bytes(inv.added_flag_2),
    single(inv.f21),
    single(inv.f22),
    single(inv.f23),
    single(inv.f24),
    single(inv.f25),
    single(inv.f26),
    single(inv.f27),
    single(inv.f28),
    single(inv.f29),
    dbl(inv.f30),
    single(inv.f31),
    single(inv.f32),
    int16(inv.f33),
    single(inv.f34),
    single(inv.f35),
    single(inv.f36),
    single(inv.f37),
    single(inv.f38),
    single(inv.f39),
    single(inv.f40),
    single(inv.f41),
    single(inv.f42),
    single(inv.f43),
    single(inv.f44),
    single(inv.f45),
    single(inv.f46),
    bytes(inv.f47),
    bytes(inv.f48),
    single(inv.f49),
    single(inv.f50),
    single(inv.f51),
    end_of_list,
};

// The previous release's layout: the current one without fields 18 to 20.
constinit eng::FieldDesc inventory_old_fields[] = {
    text(inv.item_key, unique_key(1)),
    text(inv.f2, dup_key(2)),
    text(inv.f3, dup_key(3)),
    text(inv.f4, dup_key(4)),
    text(inv.f5),
    text(inv.f6),
    bytes(inv.f7),
    bytes(inv.f8),
    bytes(inv.f9),
    bytes(inv.f10),
    bytes(inv.f11),
    int16(inv.f12),
    int16(inv.f13),
    single(inv.f14),
    single(inv.f15),
    dbl(inv.value_double),
    single(inv.value_single),
    single(inv.f21),
    single(inv.f22),
    single(inv.f23),
    single(inv.f24),
    single(inv.f25),
    single(inv.f26),
    single(inv.f27),
    single(inv.f28),
    single(inv.f29),
    dbl(inv.f30),
    single(inv.f31),
    single(inv.f32),
    int16(inv.f33),
    single(inv.f34),
    single(inv.f35),
    single(inv.f36),
    single(inv.f37),
    single(inv.f38),
    single(inv.f39),
    single(inv.f40),
    single(inv.f41),
    single(inv.f42),
    single(inv.f43),
    single(inv.f44),
    single(inv.f45),
    single(inv.f46),
    bytes(inv.f47),
    bytes(inv.f48),
    single(inv.f49),
    single(inv.f50),
    single(inv.f51),
    end_of_list,
};

// Fields 26 to 29 are the ones missing from supplier_old_fields; the first 25 are the same in both
// lists.
constinit eng::FieldDesc supplier_fields[] = {
    text(sup.supplier_key, unique_key(1)),
    text(sup.f2),
    text(sup.f3),
    text(sup.f4),
    text(sup.f5),
    text(sup.f6),
    text(sup.f7),
    text(sup.f8),
    text(sup.f9),
    text(sup.f10),
    text(sup.f11),
    text(sup.f12),
    text(sup.f13),
    text(sup.f14),
    int16(sup.f15),
    single(sup.f16),
    single(sup.f17),
    single(sup.f18),
    single(sup.f19),
    single(sup.f20),
    single(sup.f21),
    single(sup.f22),
    int16(sup.f23),
    single(sup.f24),
    text(sup.f25),
    single(sup.added_factor_single),
    bytes(sup.added_flag),
    dbl(sup.added_factor_double),
    text(sup.added_text),
    end_of_list,
};

// The previous release's layout: the current fields 1 to 25.
constinit eng::FieldDesc supplier_old_fields[] = {
    text(sup.supplier_key, unique_key(1)),
    text(sup.f2),
    text(sup.f3),
    text(sup.f4),
    text(sup.f5),
    text(sup.f6),
    text(sup.f7),
    text(sup.f8),
    text(sup.f9),
    text(sup.f10),
    text(sup.f11),
    text(sup.f12),
    text(sup.f13),
    text(sup.f14),
    int16(sup.f15),
    single(sup.f16),
    single(sup.f17),
    single(sup.f18),
    single(sup.f19),
    single(sup.f20),
    single(sup.f21),
    single(sup.f22),
    int16(sup.f23),
    single(sup.f24),
    text(sup.f25),
    end_of_list,
};

// Field 6, added_number, is the one missing from the old layout, so f7 and f8 move up one number
// there.
constinit eng::FieldDesc ap_journal_fields[] = {
    text(apj.journal_key, dup_key(1)),
    bytes(apj.f2),
    text(apj.f3),
    text(apj.f4),
    bytes(apj.f5),
    int16(apj.added_number),
    bytes(apj.f7),
    dbl(apj.f8),
    end_of_list,
};

// The previous release's layout: a 16-byte key and no field 6.
constinit eng::FieldDesc ap_journal_old_fields[] = {
    narrow_text<16>(apj.journal_key, dup_key(1)),
    bytes(apj.f2),
    text(apj.f3),
    text(apj.f4),
    bytes(apj.f5),
    bytes(apj.f7),
    dbl(apj.f8),
    end_of_list,
};

// Fields 3 and 4 exist only in this layout; tender_old_fields stops after f2.
constinit eng::FieldDesc tender_fields[] = {
    text(tnd.tender_key, dup_key_s(1)),
    single(tnd.f2),
    text(tnd.added_text),
    bytes(tnd.added_flag),
    end_of_list,
};

// The previous release's layout: the current fields 1 and 2.
constinit eng::FieldDesc tender_old_fields[] = {
    text(tnd.tender_key, dup_key_s(1)),
    single(tnd.f2),
    end_of_list,
};

// One key on claim_key, which allows duplicates. The claim time is the list's only 32-bit integer
// field.
constinit eng::FieldDesc network_fields[] = {
    text(net.claim_key, dup_key(1)),
    text(net.holder_name),
    int16(net.holder_number),
    int16(net.reserved),
    int32(net.claimed_at),
    end_of_list,
};

// Key 2 is a 16-bit integer key of type 3, so the file must be opened with purchase_keys, which
// gives key 2 the same type.
constinit eng::FieldDesc po_header_fields[] = {
    text(poh.po_number, unique_key(1)),
    int16(poh.f2, dup_int_key(2)),
    bytes(poh.f3),
    bytes(poh.f4),
    text(poh.f5),
    text(poh.f6),
    text(poh.f7),
    text(poh.f8),
    text(poh.f9),
    bytes(poh.f10),
    int16(poh.f11),
    int16(poh.f12),
    int16(poh.f13),
    single(poh.f14),
    dbl(poh.f15),
    dbl(poh.f16),
    dbl(poh.f17),
    end_of_list,
};

}  // namespace dict
