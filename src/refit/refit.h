// refit: the conversion program. Brings a data set of the previous release to
// the current record layouts: the inventory, supplier, payables-journal and
// tender-summary files, the purchase-order line files and the monthly archive
// copies, then hands over to "portico.exe".
//
// Calls the start-up code, the record access layer, the report output, the
// screen library, the data dictionary, the engine and the platform layer.
#pragma once

#include "engine/engine.h"

namespace refit {

// The system file's data version as last read (four characters and a NUL).
extern char version_text[5];

// Reads the data version of the file in the system file's slot into
// version_text; true when it is not the current one. False when the file
// cannot be opened (the open has reported it).
bool data_needs_conversion();
// Writes the current data version into the file in the system file's slot;
// false when that failed (it has been reported).
bool stamp_data_version();

// How a conversion ended. Only a complete one holds every record of the old
// file: the old file opened, every record was read and added, and the new
// file was closed whole.
enum class Outcome { complete, incomplete };

// Each converts its ".old" file in the current directory into a new file at
// its path slot, setting the fields the current layout adds.
Outcome convert_inventory();
Outcome convert_suppliers();
Outcome convert_payables_journal();
Outcome convert_tender_summary();

// The inventory layout's added fields from the record just read: field 18 is
// field 16 in single precision, 19 and 20 are 0, and a field 17 that is not
// positive takes field 18's value. Also used for purchase-order lines.
void set_inventory_added_fields();

// Adds the record of the field variables; a refusal is shown as
// "Bad update <status>" at the cursor and waits for a key.
bool add_converted(eng::Fcb* f, eng::FieldDesc* list);

// The line file of every order of "Purchase.dat" in the current layout.
void convert_purchase_orders();
// The archives of the current directory ("months").
void convert_archives();

// The file names of an order's lines and of their backup, from its number
// (blanks become '0'): "PO" number ".dat" and ".bak".
void po_file_names(const char* number, char line[13], char backup[13]);

// Exit statuses of a run that did not hand over.
constexpr int exit_day_open = 0;        // the business day is not closed
constexpr int exit_no_program = 255;    // "portico.exe" could not be started
constexpr int exit_incomplete = 1;      // the conversion was not completed; run again

// The whole run; returns only when no program was started. The command line
// is not read, but for --help and --version, which answer without a terminal.
int run(int argc = 0, char** argv = nullptr);

}  // namespace refit
