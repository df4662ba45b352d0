// dictionary: the field list of every record file the programs read or write. Each
// list ends with an 'E' descriptor and points into its file's record variable
// (records.h). A descriptor's position is the field's number in stored records and
// its letters enter every record's checksum, so lists are never reordered. The lists
// are writable: the engine keeps the byte count of the last record read in the
// length of each 'B' descriptor.
#pragma once

#include "engine/field.h"

namespace dict {

// Field counts, the end descriptor not included.
constexpr int account_field_count = 6;
constexpr int layaway_field_count = 21;
constexpr int lay_index_field_count = 4;
constexpr int inventory_field_count = 51;
constexpr int inventory_old_field_count = 48;
constexpr int supplier_field_count = 29;
constexpr int supplier_old_field_count = 25;
constexpr int ap_journal_field_count = 8;
constexpr int ap_journal_old_field_count = 7;
constexpr int tender_field_count = 4;
constexpr int tender_old_field_count = 2;
constexpr int network_field_count = 5;
constexpr int po_header_field_count = 17;

// "Accounts.dat", into account_rec.
extern eng::FieldDesc account_fields[account_field_count + 1];
// "Layaways.dat", into layaway_rec.
extern eng::FieldDesc layaway_fields[layaway_field_count + 1];
// "Lay_indx.dat", into lay_index_rec.
extern eng::FieldDesc lay_index_fields[lay_index_field_count + 1];
// "Invent.dat" and purchase-order line files, current and old layout, into inventory_rec.
extern eng::FieldDesc inventory_fields[inventory_field_count + 1];
extern eng::FieldDesc inventory_old_fields[inventory_old_field_count + 1];
// "Apsup.dat", current and old layout, into supplier_rec.
extern eng::FieldDesc supplier_fields[supplier_field_count + 1];
extern eng::FieldDesc supplier_old_fields[supplier_old_field_count + 1];
// "Apjournl.dat", current and old layout, into ap_journal_rec.
extern eng::FieldDesc ap_journal_fields[ap_journal_field_count + 1];
extern eng::FieldDesc ap_journal_old_fields[ap_journal_old_field_count + 1];
// "TNDRSUMM.DAT", current and old layout, into tender_rec.
extern eng::FieldDesc tender_fields[tender_field_count + 1];
extern eng::FieldDesc tender_old_fields[tender_old_field_count + 1];
// "Network2.dat", into network_rec.
extern eng::FieldDesc network_fields[network_field_count + 1];
// "Purchase.dat", into po_header_rec; key 2 needs a file with key type 3 for key 2.
extern eng::FieldDesc po_header_fields[po_header_field_count + 1];

}  // namespace dict
