// dictionary: the file table, one 40-byte path slot per data file of the suite.
// Every data file is reached through its slot. The start-up code rewrites the slots
// once by putting the data directory in front; the stored names stay available so
// that a slot can be compared with or set back to its bare name.
#pragma once

#include <cstddef>
#include <string>

namespace dict {

constexpr int slot_count = 38;
constexpr std::size_t slot_size = 40;  // at most 39 characters and the NUL

// Slot numbers, 1..38, in table order.
enum class Slot : int {
    network2 = 1,     // "Network2.dat"
    network = 2,      // "Network.dat"
    codes = 3,        // "Codes.dat   "
    invent = 4,       // "Invent.dat  "
    index = 5,        // "Index.dat   "
    tax_file = 6,     // "Tax_file.dat"
    employee = 7,     // "Employee.dat"
    apjournl = 8,     // "Apjournl.dat"
    arjournl = 9,     // "Arjournl.dat"
    apsup = 10,       // "Apsup.dat   "
    customer = 11,    // "Customer.dat"
    layaways = 12,    // "Layaways.dat"
    lay_indx = 13,    // "Lay_indx.dat"
    laydetal = 14,    // "laydetal.dat"
    quotes = 15,      // "Quotes.dat"
    quteindx = 16,    // "Quteindx.dat"
    qutdetal = 17,    // "QutDetal.dat"
    ret_sys2 = 18,    // "Ret_sys2.dat"
    daily = 19,       // "Daily.dat   "
    dly_staf = 20,    // "Dly_staf.dat"
    received = 21,    // "Received.dat"
    rcvd_itm = 22,    // "Rcvd_itm.dat"
    cheque = 23,      // "Cheque.dat  "
    reconcil = 24,    // "Reconcil.dat"
    package = 25,     // "Package.dat "
    invpurch = 26,    // "INVPURCH.DAT"
    invsales = 27,    // "INVSALES.DAT"
    tndrsumm = 28,    // "TNDRSUMM.DAT"
    screen_save = 29, // "ScXXXXXX": name pattern of the temporary screen-save file
    ret_sys = 30,     // "Ret_sys.dat "
    sales = 31,       // "Sales.dat   "
    accounts = 32,    // "Accounts.dat"
    glaccnts = 33,    // "GLACCNTS.dat"
    journal = 34,     // "Journal.dat "
    serial = 35,      // "Serial.dat  "
    cstitems = 36,    // "Cstitems.dat"
    serlsale = 37,    // "Serlsale.dat"
    itemnumb = 38,    // "Itemnumb.dat"
};

// The live slots, index 0 holding slot 1.
extern char file_table[slot_count][slot_size];

// The names as compiled in, trailing blanks included.
extern const char stored_names[slot_count][slot_size];

// The writable text of a slot.
char* slot_path(Slot slot);

// The stored name of a slot, whatever the slot holds now.
const char* stored_name(Slot slot);

// Puts the stored name back into every slot.
void reset_file_table();

// A slot's text (or a stored name) without the blanks that pad it.
std::string unpadded(const char* slot_text);

// The 34 slots of the files that live in the data directory, in the order
// the start-up code prefixes them. "Network2.dat", the three quote files and
// the screen-save pattern stay in the start directory.
extern const Slot data_directory_slots[34];

// The data-location file in the start directory, and the bytes of it that are read.
inline constexpr char location_file[] = "FILELOCT.DAT";
inline constexpr int location_length = 30;

// Turns the bytes read from the data-location file into the data directory
// text: it ends at the first '*', blank, '/', '@', '?', line or page end, and
// a backslash is put after a text that does not end in one. `text` holds
// `n` bytes and room for two more; answers the text's length (0: none).
size_t location_directory(char* text, size_t n);

// The line file of a purchase order and its backup, from the order number
// (blanks become '0'): "PO" number ".dat" and ".bak".
void po_file_names(const char* number, char line[13], char backup[13]);

}  // namespace dict
