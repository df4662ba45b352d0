/*
 * Holds the 38 path slots of the data files in two parallel 40-byte tables. One table is writable
 * and live, the other keeps the stored names, and both are built from the same name list. Callers
 * reach a row by Slot number through slot_path and stored_name, and reset_file_table copies the
 * stored names back over the live rows. The helpers at the end trim slot padding, turn the bytes
 * of the data-location file into a directory prefix, and build the file names of a purchase order.
 */
#include "dictionary/file_table.h"

#include <cstdio>
#include <cstring>

#include "dictionary/records.h"

namespace dict {

// One list feeds both tables so that the live slots start out equal to the stored names.
#define DICT_STORED_NAMES(X) \
    X("Network2.dat")        \
    X("Network.dat")         \
    X("Codes.dat   ")        \
    X("Invent.dat  ")        \
    X("Index.dat   ")        \
    X("Tax_file.dat")        \
    X("Employee.dat")        \
    X("Apjournl.dat")        \
    X("Arjournl.dat")        \
    X("Apsup.dat   ")        \
    X("Customer.dat")        \
    X("Layaways.dat")        \
    X("Lay_indx.dat")        \
    X("laydetal.dat")        \
    X("Quotes.dat")          \
    X("Quteindx.dat")        \
    X("QutDetal.dat")        \
    X("Ret_sys2.dat")        \
    X("Daily.dat   ")        \
    X("Dly_staf.dat")        \
    X("Received.dat")        \
    X("Rcvd_itm.dat")        \
    X("Cheque.dat  ")        \
    X("Reconcil.dat")        \
    X("Package.dat ")        \
    X("INVPURCH.DAT")        \
    X("INVSALES.DAT")        \
    X("TNDRSUMM.DAT")        \
    X("ScXXXXXX")            \
    X("Ret_sys.dat ")        \
    X("Sales.dat   ")        \
    X("Accounts.dat")        \
    X("GLACCNTS.dat")        \
    X("Journal.dat ")        \
    X("Serial.dat  ")        \
    X("Cstitems.dat")        \
    X("Serlsale.dat")        \
    X("Itemnumb.dat")

// Each name becomes one brace-initialised row; a name shorter than 39 characters leaves the rest
// of its 40-byte row zero.
#define DICT_SLOT_ENTRY(name) {name},

const char stored_names[slot_count][slot_size] = {DICT_STORED_NAMES(DICT_SLOT_ENTRY)};

char file_table[slot_count][slot_size] = {DICT_STORED_NAMES(DICT_SLOT_ENTRY)};

#define DICT_COUNT_ENTRY(name) +1
// Each name expands to +1, so the expression reads 0 +1 +1 … and must add up to slot_count (38). A
// name added to the list without raising slot_count stops the build.
static_assert(0 DICT_STORED_NAMES(DICT_COUNT_ENTRY) == slot_count, "one stored name per slot");

#undef DICT_COUNT_ENTRY
#undef DICT_SLOT_ENTRY
#undef DICT_STORED_NAMES

char* slot_path(Slot slot) {
    // Slot numbers start at 1, so Slot::network2 (1) reads row 0 and Slot::itemnumb (38) reads row
    // 37; the caller must pass a value in 1..38.
    return file_table[static_cast<int>(slot) - 1];
}

const char* stored_name(Slot slot) {
    return stored_names[static_cast<int>(slot) - 1];
}

void reset_file_table() {
    // Both arrays have the same dimensions, so one copy of the whole table restores every row,
    // including the zero bytes after each name.
    std::memcpy(file_table, stored_names, sizeof(file_table));
}

std::string unpadded(const char* slot_text) {
    std::string s(slot_text);
    // For an empty or all-blank text, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased; "Codes.dat   " becomes "Codes.dat".
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

const Slot data_directory_slots[34] = {
    Slot::invent,   Slot::network,  Slot::codes,    Slot::index,    Slot::tax_file, Slot::employee,
    Slot::apjournl, Slot::arjournl, Slot::apsup,    Slot::customer, Slot::layaways, Slot::lay_indx,
    Slot::ret_sys2, Slot::daily,    Slot::dly_staf, Slot::received, Slot::rcvd_itm, Slot::cheque,
    Slot::reconcil, Slot::package,  Slot::invpurch, Slot::invsales, Slot::tndrsumm, Slot::screen_save,
    Slot::ret_sys,  Slot::sales,    Slot::accounts, Slot::glaccnts, Slot::journal,  Slot::serial,
    Slot::cstitems, Slot::serlsale, Slot::laydetal, Slot::itemnumb,
};

size_t location_directory(char* text, size_t n) {
    size_t len = 0;
    // At most n bytes are scanned; with no stop character the NUL lands at index n, which is why
    // the buffer needs room past n.
    while (len < n) {
        const char c = text[len];
        if (c == '\0' || c == '*' || c == ' ' || c == '/' || c == '@' || c == '\n' || c == '\r' || c == '\f' ||
            c == '?')
            break;
        ++len;
    }
    text[len] = '\0';
    // An empty result gets no backslash, so 0 means no directory. For example, "C:\DATA  *" stops
    // at the blank, giving "C:\DATA" (length 7), and the appended backslash makes it "C:\DATA\"
    // with length 8.
    if (len > 0 && text[len - 1] != '\\') {
        text[len++] = '\\';
        text[len] = '\0';
    }
    return len;
}

void po_file_names(const char* number, char line[13], char backup[13]) {
    // The po_number field is 6 bytes, so the number part of the name is at most 5 characters.
    constexpr int number_length = sizeof po_header_rec.po_number - 1;
    char digits[number_length + 1] = {};
    // Copying stops at the number's NUL, and blanks become '0'. For example, "  42" gives "0042",
    // so the names are "PO0042.dat" and "PO0042.bak", at most 11 characters plus NUL within 13.
    for (int i = 0; i < number_length && number[i] != '\0'; ++i) digits[i] = number[i] == ' ' ? '0' : number[i];
    std::snprintf(line, 13, "PO%s.dat", digits);
    std::snprintf(backup, 13, "PO%s.bak", digits);
}

}  // namespace dict
