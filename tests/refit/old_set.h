// A data set of the previous release, written through the engine with the old
// field lists, for the tests and the benchmark of refit. Every record's
// contents follow from its number, so a reader can say what each converted
// record must hold.
#pragma once

#include <string>
#include <vector>

namespace oldset {

// Inventory record n: field 17 is positive, zero and negative in turn (n % 3).
std::string item_key(int n);            // "ITEM000n", 8 characters
double item_value(int n);               // field 16, not exact in single precision
float item_single(int n);               // field 17 as written
std::string supplier_key(int n);        // 5 characters
std::string journal_key(int n);         // 15 characters
std::string tender_key(int n);

// Each writes a new record file `name` in the old layout with `count`
// records numbered from `first`; false when the engine refused.
bool write_inventory(const std::string& name, int count, int first = 0);
bool write_suppliers(const std::string& name, int count, int first = 0);
bool write_journal(const std::string& name, int count, int first = 0);
bool write_tenders(const std::string& name, int count, int first = 0);
// "Purchase.dat"-style header file holding these order numbers.
bool write_orders(const std::string& name, const std::vector<std::string>& numbers);
// A system file: 4 bytes, the version's four characters, then filler.
bool write_system(const std::string& name, const char* version);

struct Sizes {
    int inventory = 6;
    int suppliers = 4;
    int journal = 5;
    int tenders = 3;
    // Order numbers of "Purchase.dat"; every order but `without_lines` gets
    // a line file of `lines` records.
    std::vector<std::string> orders = {"  123", "00077", "9 9 9"};
    std::string without_lines = "9 9 9";
    int lines = 4;
    bool months = true;
    std::string version = "3.30";
};

// The whole data set in the current directory under the current names
// ("Ret_sys.dat", "Invent.dat", "Apsup.dat", "Apjournl.dat", "TNDRSUMM.DAT",
// "Codes.dat", "Purchase.dat", "PO*.dat") and with `months`: a "months"
// directory with two archives of each kind (system, supplier, inventory,
// payables journal). False when anything could not be written.
bool write_data_set(const Sizes& sizes);

// Archive names of the data set's "months" directory.
extern const char* const system_archives[2];
extern const char* const supplier_archives[2];
extern const char* const inventory_archives[2];
extern const char* const journal_archives[2];
// Records of archive k (0 or 1) of each kind: numbered from 100 * (k + 1).
constexpr int archive_records = 3;

}  // namespace oldset
