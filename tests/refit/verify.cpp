/*
 * Reads converted record files back through the engine and compares every record, field by field,
 * with the values the old data set generator gives for that record number, collecting each
 * difference as a line of text. The walk template opens a file on the shared work area and steps
 * along key 1. For each record it hands the record's index to a per-kind lambda, which inspects
 * the dictionary record buffer that Mread has just filled through the field list. data_set joins
 * these walks with rf::check_file results and version stamps over the main files, the order line
 * files and the two month archives. Each walk and record_count closes its file before returning,
 * so only one file uses work_area at a time.
 */
#include "verify.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dictionary/dictionary.h"
#include "engine/engine.h"
#include "old_set.h"
#include "recfile/check.h"

namespace verify {

namespace {

// The one buffer given to every Mopen here; callers must not open a second file while a walk is in
// progress.
uint8_t work_area[8192];

// Walks the file on key 1 and calls check(n, problems) for the nth record read.
template <class Check>
std::vector<std::string> walk(const std::string& name, eng::FieldDesc* list, int count, Check check) {
    std::vector<std::string> problems;
    bf::Fcb f;
    if (eng::Mopen(&f, name.c_str(), work_area, sizeof work_area, 'S', 2, nullptr) != st::ok)
        return {name + ": does not open"};
    int n = 0;
    // The first step uses mode 3 and each later one mode 1, and the loop stops at the first status
    // that is not ok. n is bumped in the loop header, so it also counts records skipped by the
    // continue below.
    for (st::Status s = eng::Mstep(&f, 1, 3); s == st::ok; s = eng::Mstep(&f, 1, 1), ++n) {
        const st::Status r = eng::Mread(&f, list);
        // A record that fails to read is reported and left unchecked, but it still counts toward
        // the total compared with count.
        if (r != st::ok) {
            problems.push_back(name + ": record " + std::to_string(n) + " reads with " + std::to_string(r));
            continue;
        }
        // Records past count are counted but not checked, so a file with 32 records where 30 are
        // wanted yields only the count line.
        if (n < count) check(n, problems);
    }
    if (n != count) problems.push_back(name + ": " + std::to_string(n) + " records, not " + std::to_string(count));
    // A failed close is reported even when every record matched.
    if (eng::Mclose(&f) != st::ok) problems.push_back(name + ": close failed");
    return problems;
}

// Compares with == and prints both sides through an ostream, so T needs operator<<; floats and
// doubles must match exactly, not within a tolerance.
template <class T>
void expect(std::vector<std::string>& problems, const std::string& what, const T& got, const T& want) {
    if (!(got == want)) {
        std::ostringstream s;
        s << what << ": " << got << ", not " << want;
        problems.push_back(s.str());
    }
}

}  // namespace

std::vector<std::string> inventory(const std::string& name, int count, int first) {
    // n = first + i, so an archive written from record 100 checks records 100 to 100 + count - 1
    // in key order.
    return walk(name, dict::inventory_fields, count, [&](int i, std::vector<std::string>& p) {
        const int n = first + i;
        const dict::InventoryRecord& r = dict::inventory_rec;
        const std::string at = name + " " + oldset::item_key(n);
        expect(p, at + " key", std::string(r.item_key), oldset::item_key(n));
        expect(p, at + " field 2", std::string(r.f2), "Description " + std::to_string(n));
        expect(p, at + " field 12", int(r.f12), n);
        expect(p, at + " field 16", r.value_double, oldset::item_value(n));
        const float single = float(oldset::item_value(n));
        // Field 17 wants item_single(n) when that is positive, and otherwise item_value(n)
        // narrowed to float.
        expect(p, at + " field 17", r.value_single, oldset::item_single(n) > 0.0f ? oldset::item_single(n) : single);
        expect(p, at + " field 18", r.value_rounded, single);
        expect(p, at + " field 19", int(r.added_flag_1[0]), 0);
        expect(p, at + " field 20", int(r.added_flag_2[0]), 0);
        expect(p, at + " field 21", r.f21, 3.5f);
        expect(p, at + " field 30", r.f30, 1000.0 + n);
        expect(p, at + " field 33", int(r.f33), 7);
        // Byte 47 must hold n + 47 cut to 8 bits, e.g. n = 230 gives 277, stored as 21.
        expect(p, at + " field 47 byte 47", int(r.f47[47]), int(uint8_t(n + 47)));
        expect(p, at + " field 51", r.f51, 0.75f);
    });
}

std::vector<std::string> suppliers(const std::string& name, int count, int first) {
    return walk(name, dict::supplier_fields, count, [&](int i, std::vector<std::string>& p) {
        const int n = first + i;
        const dict::SupplierRecord& r = dict::supplier_rec;
        const std::string at = name + " " + oldset::supplier_key(n);
        expect(p, at + " key", std::string(r.supplier_key), oldset::supplier_key(n));
        expect(p, at + " field 2", std::string(r.f2), "Supplier " + std::to_string(n));
        expect(p, at + " field 15", int(r.f15), n);
        expect(p, at + " field 25", std::string(r.f25), std::string("net 30"));
        expect(p, at + " field 26", r.added_factor_single, 1.0f);
        expect(p, at + " field 27", int(r.added_flag[0]), 0);
        expect(p, at + " field 28", r.added_factor_double, 1.0);
        expect(p, at + " field 29", std::string(r.added_text), std::string(50, ' '));
    });
}

std::vector<std::string> journal(const std::string& name, int count, int first) {
    return walk(name, dict::ap_journal_fields, count, [&](int i, std::vector<std::string>& p) {
        const int n = first + i;
        const dict::PayablesJournalRecord& r = dict::ap_journal_rec;
        const std::string at = name + " " + oldset::journal_key(n);
        expect(p, at + " key", std::string(r.journal_key), oldset::journal_key(n));
        // Same pattern at byte 3: n = 254 expects 257 cut to 1.
        expect(p, at + " field 2 byte 3", int(r.f2[3]), int(uint8_t(n + 3)));
        expect(p, at + " field 3", std::string(r.f3), "INV" + std::to_string(n));
        expect(p, at + " field 5", int(r.f5[0]), 1);
        expect(p, at + " field 6", int(r.added_number), 0);
        expect(p, at + " field 7 byte 0", int(r.f7[0]), 9);
        // A double compared exactly, e.g. record 4 must hold 50.0.
        expect(p, at + " field 8", r.f8, 12.5 * n);
    });
}

std::vector<std::string> tenders(const std::string& name, int count, int first) {
    return walk(name, dict::tender_fields, count, [&](int i, std::vector<std::string>& p) {
        const int n = first + i;
        const dict::TenderSummaryRecord& r = dict::tender_rec;
        const std::string at = name + " " + oldset::tender_key(n);
        expect(p, at + " key", std::string(r.tender_key), oldset::tender_key(n));
        // Record 7 must hold 107.0f.
        expect(p, at + " field 2", r.f2, 100.0f + float(n));
        expect(p, at + " field 3", std::string(r.added_text), std::string());
        expect(p, at + " field 4", int(r.added_flag[0]), 1);
    });
}

// Counts steps only, reading no fields, and passes keys to Mopen, where walk passes nullptr; a
// failed open or close gives -1 rather than a partial count.
int record_count(const std::string& name, const eng::KeyDesc* keys) {
    bf::Fcb f;
    if (eng::Mopen(&f, name.c_str(), work_area, sizeof work_area, 'S', 2, keys) != st::ok) return -1;
    int n = 0;
    for (st::Status s = eng::Mstep(&f, 1, 3); s == st::ok; s = eng::Mstep(&f, 1, 1)) ++n;
    return eng::Mclose(&f) == st::ok ? n : -1;
}

std::vector<std::string> check(const std::string& name, const char* layout) {
    std::vector<std::string> problems;
    // A nonzero result with no listed problems still produces one line; every line is then
    // prefixed with the file name.
    if (rf::check_file(name, layout, &problems) != 0 && problems.empty()) problems.push_back(name + ": not clean");
    for (auto& p : problems) p = name + ": " + p;
    return problems;
}

std::string bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    // A file that cannot be opened yields an empty string, because both iterators are at end.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace verify

namespace verify {

std::vector<std::string> data_set(const oldset::Sizes& s) {
    std::vector<std::string> p;
    auto add = [&p](std::vector<std::string> more) { p.insert(p.end(), more.begin(), more.end()); };
    // The version is taken as the four bytes at offset 4 of the system file.
    if (bytes("Ret_sys.dat").substr(4, 4) != "4.05") p.push_back("Ret_sys.dat: the version is not 4.05");
    add(inventory("Invent.dat", s.inventory));
    add(suppliers("Apsup.dat", s.suppliers));
    add(journal("Apjournl.dat", s.journal));
    add(tenders("TNDRSUMM.DAT", s.tenders));
    add(check("Invent.dat", "inventory"));
    add(check("Apsup.dat", "suppliers"));
    add(check("Apjournl.dat", "ap-journal"));
    add(check("TNDRSUMM.DAT", "tender"));
    add(check("Purchase.dat", "po-header"));
    for (size_t i = 0; i < s.orders.size(); ++i) {
        // Spaces in the order number become '0', e.g. order " 12" names PO012.dat.
        std::string line = "PO" + s.orders[i] + ".dat";
        for (char& c : line)
            if (c == ' ') c = '0';
        // Order i's lines start at record 1000 * (i + 1), so the second order's lines begin at
        // 2000; the order equal to without_lines must have no records.
        add(inventory(line, s.orders[i] == s.without_lines ? 0 : s.lines, 1000 * int(i + 1)));
        add(check(line, "inventory"));
    }
    // Archives are only checked when the data set was written with months.
    if (!s.months) return p;
    for (int k = 0; k < 2; ++k) {
        // Archive 0 holds records from 100 and archive 1 from 200, the same starts the writers
        // use.
        const int first = 100 * (k + 1);
        const std::string m = "months/";
        if (bytes(m + oldset::system_archives[k]).substr(4, 4) != "4.05")
            p.push_back(m + oldset::system_archives[k] + ": the version is not 4.05");
        add(suppliers(m + oldset::supplier_archives[k], oldset::archive_records, first));
        add(inventory(m + oldset::inventory_archives[k], oldset::archive_records, first));
        add(journal(m + oldset::journal_archives[k], oldset::archive_records, first));
        add(check(m + oldset::supplier_archives[k], "suppliers"));
        add(check(m + oldset::inventory_archives[k], "inventory"));
        add(check(m + oldset::journal_archives[k], "ap-journal"));
    }
    return p;
}

}  // namespace verify
