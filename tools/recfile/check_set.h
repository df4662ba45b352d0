// recfile: a store's whole data set at once. Finds the data directory as the
// programs do (the data-location file in the start directory, else the start
// directory itself) and looks at every file of the file table, the
// purchase-order line files that "Purchase.dat" names and the archives in
// "months": missing or present, record files checked with their own layout,
// plain system files checked for their size and data version.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace rf {

struct SetFile {
    std::string name;      // as the operator knows it ("Invent.dat", "months/Inv01_96.dat")
    std::string path;      // where it was looked for
    std::string kind;      // "record", "plain" or "marker"
    std::string layout;    // record files: the layout they are checked with (empty: the structure only)
    bool present = false;
    bool required = false; // part of every data set (newbase makes it)
    int64_t records = -1;  // record files that could be read
    int64_t bytes = -1;    // plain files
    std::vector<std::string> problems;
    std::string note;      // worth knowing, not a problem
    std::string repair;    // what repairs it, when there are problems

    bool sound() const { return problems.empty(); }
};

struct SetReport {
    std::string start_dir;
    std::string data_dir;
    std::vector<SetFile> files;
    int problems() const;
};

// Looks at the data set started from `start_dir`; `progress` shows a line on
// standard error (for a terminal) while it works.
SetReport check_set(const std::string& start_dir, bool progress);

// One line per file and a summary line; or one JSON object.
void print_set(const SetReport& r, std::ostream& out);
void print_set_json(const SetReport& r, std::ostream& out);

}  // namespace rf
