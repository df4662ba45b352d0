// dictionary: static data shared word for word by both programs: the file table, the
// field lists with their record variables, the key descriptor table of the journal
// file, the fill character and the data version. Calls nothing; takes only the field
// and key descriptor types from the engine.
#pragma once

#include "dictionary/date.h"
#include "dictionary/field_lists.h"
#include "dictionary/file_table.h"
#include "dictionary/records.h"
#include "engine/field.h"

namespace dict {

// Both keys of "Journal.dat" are 16-bit integer keys (key type 3); the table is given
// when the file is created. Ends with key number 0.
extern const eng::KeyDesc journal_keys[3];

// "Purchase.dat", read with the purchase-order header list: key 2 is a 16-bit
// integer key, so the file is opened with this table.
extern const eng::KeyDesc purchase_keys[3];

// Pads text fields before a shorter text is copied in.
inline constexpr char fill_char = ' ';

// The data version of this release; its four characters are stamped into the system file.
inline constexpr char data_version[] = "4.05";
// The release of the programs, as --version shows it.
inline constexpr char program_release[] = TILLORA_RELEASE;

}  // namespace dict
