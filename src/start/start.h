// start: the start-up steps shared by both programs: finding the data
// directory named in "FILELOCT.DAT" and putting it in front of the file
// table's names, and loading the code tables of "Codes.dat".
//
// Calls the screen library (retrying open, messages), the data dictionary
// and the platform's file services.
#pragma once

#include "dictionary/file_table.h"
#include "dictionary/system_files.h"

namespace start {

using dict::location_file;
using dict::location_length;

// Puts the data directory named by "FILELOCT.DAT" in front of the 34 slots
// that live in the data directory. Without the file, or with an empty
// directory text, every slot keeps its bare name. Meant to run once.
void locate_data_files();

// Puts `directory` (ending in a backslash) in front of the slot's text when
// the result fits the slot; otherwise reports it and leaves the slot.
// Returns whether the slot was changed.
bool prefix_path(const char* directory, dict::Slot slot);

// The code tables, zero until loaded.
extern dict::CodeTables code_tables;

// Reads "Codes.dat" into code_tables as far as the file goes; every label
// is then cut to four characters.
void load_code_tables();

}  // namespace start
