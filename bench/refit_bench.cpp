// refit_bench: refit's conversions of a generated data set of the previous
// release, each beside the same conversion done in SQLite and beside copying
// the old file with `cp` (the I/O floor).
//
//   refit_bench [--rounds N] [scale]
//
// The old data set: 100 000 inventory records, 10 000 suppliers, 100 000
// payables-journal records, 1 000 tender summaries and 200 purchase orders of
// 50 lines, all divided by the optional scale. Default 3 rounds.
//
// Per file and round:
//   engine  refit's conversion routine as the program calls it: it creates the
//           new file, reads every old record on key 1, sets the added fields,
//           adds it, and closes both files.
//   SQLite  one database per file holding a table of the old records (the
//           same values, read from the engine's old file; a column per field
//           of the old layout, an index per key field), loaded beforehand and
//           not timed. Timed: open the database; in one transaction create the
//           table of the current layout and its key indexes, then read the old
//           rows in key 1 order through a prepared statement, set the added
//           fields by refit's rules and insert each row through another
//           prepared statement; commit and close. Rollback journal and
//           synchronous as SQLite sets them by default (printed).
//   cp      `cp` of the old file into an empty directory.
// The purchase-order line files are converted by the engine alone, beside cp.
//
// Every round works in a fresh copy of the generated files, and the order of
// engine and SQLite turns from round to round. The ratio engine records/s over
// SQLite records/s is taken within each round (above 1: the engine is faster);
// the table gives medians. Every round is checked: both conversions hold every
// record, every converted record reads back from both with the same values,
// field by field, and every line file holds its order's lines in key order
// with the added fields set. A failed check is printed and the program ends with status 1.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "dictionary/dictionary.h"
#include "engine/engine.h"
#include "old_set.h"
#include "refit/refit.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The first failure of the run; printed at the end.
std::string problem;

bool failed(const std::string& what) {
    if (problem.empty()) problem = what;
    return false;
}

uint8_t work_area[8192];

// Reads every record of the engine's file `name` on key 1 with `list` and
// calls each(n) for the nth, until it answers false.
template <class Each>
bool walk(const std::string& name, eng::FieldDesc* list, Each each) {
    bf::Fcb f;
    if (eng::Mopen(&f, name.c_str(), work_area, sizeof work_area, 'S', 2, nullptr) != st::ok)
        return failed(name + ": does not open");
    bool ok = true;
    int n = 0;
    st::Status s = eng::Mstep(&f, 1, 3);
    for (; ok && s == st::ok; s = eng::Mstep(&f, 1, 1), ++n) {
        if (eng::Mread(&f, list) != st::ok) ok = failed(name + ": record " + std::to_string(n) + " unreadable");
        ok = ok && each(n);
    }
    if (ok && s != st::failed) ok = failed(name + ": the walk on key 1 stopped with " + std::to_string(s));
    return eng::Mclose(&f) == st::ok ? ok : failed(name + ": does not close");
}

// ---- the added fields, by refit's rules, for the SQLite side ----

void inventory_rules() {
    dict::InventoryRecord& r = dict::inventory_rec;
    r.value_rounded = float(r.value_double);
    r.added_flag_1[0] = 0;
    r.added_flag_2[0] = 0;
    if (!(r.value_single > 0.0f)) r.value_single = r.value_rounded;
}

void supplier_rules() {
    dict::SupplierRecord& r = dict::supplier_rec;
    r.added_factor_single = 1.0f;
    r.added_flag[0] = 0;
    r.added_factor_double = 1.0;
    std::memset(r.added_text, ' ', 50);
    r.added_text[50] = '\0';
}

void journal_rules() { dict::ap_journal_rec.added_number = 0; }

void tender_rules() {
    dict::tender_rec.added_text[0] = '\0';
    dict::tender_rec.added_flag[0] = 1;
}

struct FileCase {
    const char* what;
    const char* old_name;         // refit's old file
    dict::Slot slot;              // refit's new file
    const char* table;            // SQLite: the new table; the old one is table + "_old"
    eng::FieldDesc* old_list;
    eng::FieldDesc* new_list;
    void (*rules)();              // sets the added fields of the row just read
    refit::Outcome (*convert)();
    int records;

    std::string old_table() const { return std::string(table) + "_old"; }
    std::string database() const { return std::string(table) + ".sqlite"; }
};

// ---- SQLite ----

bool exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
    failed(sql + ": " + (err != nullptr ? err : "?"));
    sqlite3_free(err);
    return false;
}

bool prepare(sqlite3* db, const std::string& sql, sqlite3_stmt** st) {
    return sqlite3_prepare_v2(db, sql.c_str(), -1, st, nullptr) == SQLITE_OK ||
           failed(sql + ": " + sqlite3_errmsg(db));
}

bool open_db(const std::string& path, sqlite3** db) {
    return sqlite3_open(path.c_str(), db) == SQLITE_OK || failed(path + ": " + sqlite3_errmsg(*db));
}

bool close_db(sqlite3* db, const std::string& path) {
    return sqlite3_close(db) == SQLITE_OK || failed(path + ": the database does not close");
}

// One value of a PRAGMA, as text.
std::string pragma(sqlite3* db, const char* name) {
    sqlite3_stmt* st = nullptr;
    std::string value = "?";
    if (prepare(db, std::string("PRAGMA ") + name, &st) && sqlite3_step(st) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return value;
}

// Inserts into `insert` every record of the engine's file `name` read with
// `list`; the number of records in *count.
bool copy_records(const std::string& name, eng::FieldDesc* list, sqlite3* db, sqlite3_stmt* insert, int* count) {
    *count = 0;
    return walk(name, list, [&](int) {
        bench::bind_row(insert, list);
        const bool added = sqlite3_step(insert) == SQLITE_DONE || failed(name + ": INSERT: " + sqlite3_errmsg(db));
        sqlite3_reset(insert);
        ++*count;
        return added;
    });
}

// The old table of `c` in its database: the records of the old file, read with
// the old field list, and an index per key field. Not timed.
bool load_old_table(const FileCase& c) {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    int count = 0;
    bool ok = open_db(c.database(), &db) && exec(db, "BEGIN") &&
              exec(db, bench::create_table_sql(c.old_table(), c.old_list)) &&
              prepare(db, bench::insert_sql(c.old_table(), c.old_list), &insert) &&
              copy_records(c.old_name, c.old_list, db, insert, &count);
    sqlite3_finalize(insert);
    if (ok && count != c.records)
        ok = failed(std::string(c.old_name) + ": " + std::to_string(count) + " records, not " +
                    std::to_string(c.records));
    for (const std::string& sql : bench::index_sql(c.old_table(), c.old_list)) ok = ok && exec(db, sql);
    ok = ok && exec(db, "COMMIT");
    return close_db(db, c.database()) && ok;
}

// SQLite's conversion of `c`, timed from the open to the close after the commit.
bool sqlite_convert(const FileCase& c, double* seconds) {
    bench::reset_byte_lengths(c.new_list);
    const auto t = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_stmt *read = nullptr, *insert = nullptr;
    bool ok = open_db(c.database(), &db) && exec(db, "BEGIN") && exec(db, bench::create_table_sql(c.table, c.new_list));
    for (const std::string& sql : bench::index_sql(c.table, c.new_list)) ok = ok && exec(db, sql);
    // Key 1 order through its index, as refit walks the old file on key 1.
    ok = ok && prepare(db, "SELECT * FROM " + c.old_table() + " ORDER BY c1, rowid", &read) &&
         prepare(db, bench::insert_sql(c.table, c.new_list), &insert);
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(read)) == SQLITE_ROW) {
        bench::read_row(read, c.old_list, 0);
        c.rules();
        bench::bind_row(insert, c.new_list);
        if (sqlite3_step(insert) != SQLITE_DONE) ok = failed(std::string(c.table) + ": INSERT: " + sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    if (ok && rc != SQLITE_DONE) ok = failed(c.old_table() + ": SELECT: " + sqlite3_errmsg(db));
    sqlite3_finalize(read);
    sqlite3_finalize(insert);
    ok = ok && exec(db, "COMMIT");
    ok = close_db(db, c.database()) && ok;
    *seconds = seconds_since(t);
    return ok;
}

// ---- checks ----

// A record's values field by field, each as a 2-byte length and its bytes:
// texts up to their NUL, B fields at their length, numbers as held in memory.
std::string record_image(const eng::FieldDesc* list) {
    std::string image;
    for (const eng::FieldDesc* d = list; d->type != 'E'; ++d) {
        const char* p = static_cast<const char*>(d->field);
        size_t n = 0;
        switch (d->type) {
            case 'S': n = strnlen(p, size_t(d->length)); break;
            case 'B': n = size_t(d->length); break;
            case 'I': case 'H': n = 2; break;
            case 'L': case 'F': n = 4; break;
            default: n = 8;
        }
        const uint16_t len = uint16_t(n);
        image.append(reinterpret_cast<const char*>(&len), 2);
        image.append(p, n);
    }
    return image;
}

// The fields of an image, in order.
std::vector<std::string> image_fields(const std::string& image) {
    std::vector<std::string> fields;
    for (size_t at = 0; at + 2 <= image.size();) {
        uint16_t len = 0;
        std::memcpy(&len, image.data() + at, 2);
        fields.push_back(image.substr(at + 2, len));
        at += 2 + len;
    }
    return fields;
}

// The images of every record of the engine's converted file.
bool engine_images(const FileCase& c, std::vector<std::string>* images) {
    const std::string name = dict::slot_path(c.slot);
    return walk(name, c.new_list, [&](int n) {
        images->push_back(record_image(c.new_list));
        return n < c.records || failed(name + ": more records than were converted");
    });
}

// The images of every row of SQLite's converted table, read as the engine's
// records are: into the field variables.
bool sqlite_images(const FileCase& c, std::vector<std::string>* images) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    bool ok = open_db(c.database(), &db) && prepare(db, std::string("SELECT * FROM ") + c.table, &st);
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        bench::read_row(st, c.new_list, 0);
        images->push_back(record_image(c.new_list));
    }
    if (ok && rc != SQLITE_DONE) ok = failed(std::string(c.table) + ": SELECT: " + sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return close_db(db, c.database()) && ok;
}

// Both conversions of `c` hold every record with the same values.
bool same_records(const FileCase& c) {
    std::vector<std::string> e, q;
    if (!engine_images(c, &e) || !sqlite_images(c, &q)) return false;
    const std::string what = std::string(c.what) + ": ";
    if (e.size() != size_t(c.records))
        return failed(what + "the engine converted " + std::to_string(e.size()) + " of " + std::to_string(c.records));
    if (q.size() != size_t(c.records))
        return failed(what + "SQLite converted " + std::to_string(q.size()) + " of " + std::to_string(c.records));
    std::sort(e.begin(), e.end());
    std::sort(q.begin(), q.end());
    const auto [ei, qi] = std::mismatch(e.begin(), e.end(), q.begin());
    if (ei == e.end()) return true;
    const std::vector<std::string> ef = image_fields(*ei), qf = image_fields(*qi);
    size_t field = 0;
    while (field < ef.size() && field < qf.size() && ef[field] == qf[field]) ++field;
    return failed(what + "the record of key \"" + ef.at(0).c_str() + "\" differs from SQLite's in field " +
                  std::to_string(field + 1));
}

// Line file `name` holds lines first .. first + count - 1 of the generator in
// key order, with the inventory layout's added fields set.
bool lines_converted(const std::string& name, int count, int first) {
    int seen = 0;
    const bool walked = walk(name, dict::inventory_fields, [&](int k) {
        const int n = first + k;
        const dict::InventoryRecord& r = dict::inventory_rec;
        const float single = float(oldset::item_value(n));
        const float kept = oldset::item_single(n) > 0.0f ? oldset::item_single(n) : single;
        ++seen;
        return (k < count && r.item_key == oldset::item_key(n) && r.value_double == oldset::item_value(n) &&
                r.value_rounded == single && r.value_single == kept && r.added_flag_1[0] == 0 &&
                r.added_flag_2[0] == 0) ||
               failed(name + ": line " + std::to_string(k + 1) + " (key \"" + r.item_key + "\") is not as converted");
    });
    return walked && (seen == count || failed(name + ": " + std::to_string(seen) + " lines, not " +
                                                         std::to_string(count)));
}

// ---- one round ----

// Seconds `cp` takes to copy the files into a fresh directory.
double cp_seconds(const std::vector<std::string>& files) {
    fs::remove_all("cp_floor");
    fs::create_directory("cp_floor");
    std::string cmd = "cp";
    for (const auto& f : files) cmd += " '" + f + "'";
    cmd += " cp_floor/";
    const auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) failed("cp failed");
    const double s = seconds_since(t);
    fs::remove_all("cp_floor");
    return s;
}

struct Times {
    double engine = 0, sqlite = 0, cp = 0;
};

struct Lines {
    std::vector<std::string> files;
    int per_file = 50;
};

// One round in the current directory, a fresh copy of the generated files:
// times[i] for cases[i], and the line files last.
bool run_round(const std::vector<FileCase>& cases, const Lines& lines, bool sqlite_first, std::vector<Times>* times) {
    times->assign(cases.size() + 1, Times{});
    for (size_t i = 0; i < cases.size(); ++i) (*times)[i].cp = cp_seconds({cases[i].old_name});
    times->back().cp = cp_seconds(lines.files);
    for (const FileCase& c : cases) {
        bench::reset_byte_lengths(c.old_list);
        bench::reset_byte_lengths(c.new_list);
    }

    for (size_t i = 0; i < cases.size(); ++i) {
        const FileCase& c = cases[i];
        Times& t = (*times)[i];
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == sqlite_first) {
                if (!sqlite_convert(c, &t.sqlite)) return false;
                continue;
            }
            const auto start = Clock::now();
            const refit::Outcome o = c.convert();
            t.engine = seconds_since(start);
            if (o != refit::Outcome::complete) return failed(std::string(c.what) + ": refit's conversion was incomplete");
        }
    }
    const auto start = Clock::now();
    refit::convert_purchase_orders();
    times->back().engine = seconds_since(start);

    // Not timed: the converted data read back.
    for (const FileCase& c : cases)
        if (!same_records(c)) return false;
    for (size_t i = 0; i < lines.files.size(); ++i)
        if (!lines_converted(lines.files[i], lines.per_file, 1000 * int(i + 1))) return false;
    return problem.empty();
}

// ---- the data set ----

// The old data set in the current directory, and the SQLite tables of its old records.
bool generate(const std::vector<FileCase>& cases, const Lines& lines, const std::vector<std::string>& orders) {
    bool ok = oldset::write_inventory(cases[0].old_name, cases[0].records) &&
              oldset::write_suppliers(cases[1].old_name, cases[1].records) &&
              oldset::write_journal(cases[2].old_name, cases[2].records) &&
              oldset::write_tenders(cases[3].old_name, cases[3].records) &&
              oldset::write_orders("Purchase.dat", orders);
    for (size_t i = 0; i < lines.files.size() && ok; ++i)
        ok = oldset::write_inventory(lines.files[i], lines.per_file, 1000 * int(i + 1));
    if (!ok) return failed("the old data set could not be written");
    for (const FileCase& c : cases)
        if (!load_old_table(c)) return false;
    return true;
}

void copy_directory(const fs::path& from, const fs::path& to) {
    fs::create_directory(to);
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

// ---- printing ----

double records_per_second(int records, double seconds) { return seconds > 0 ? records / seconds : 0; }

void print_line(const char* what, int records, const std::vector<Times>& rounds, bool with_sqlite) {
    std::vector<double> engine, sqlite, cp, ratio;
    for (const Times& t : rounds) {
        engine.push_back(t.engine);
        sqlite.push_back(t.sqlite);
        cp.push_back(t.cp);
        ratio.push_back(t.engine > 0 ? t.sqlite / t.engine : 0);
    }
    const double e = bench::median(engine), q = bench::median(sqlite);
    std::printf("%-21s %8d %9.3f %10.0f", what, records, e, records_per_second(records, e));
    if (with_sqlite)
        std::printf(" %9.3f %10.0f %7.2f %5.2f-%-5.2f", q, records_per_second(records, q), bench::median(ratio),
                    *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    else
        std::printf(" %9s %10s %7s %11s", "-", "-", "-", "");
    std::printf(" %8.3f\n", bench::median(cp));
}

int usage() {
    std::fprintf(stderr, "usage: refit_bench [--rounds N] [scale]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int scale = 1, rounds = 3;
    bool have_scale = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            if (!bench::parse_count(argv[++i], 1, 100, &rounds)) return usage();
        } else if (!have_scale && bench::parse_count(argv[i], 1, 1000, &scale)) {
            have_scale = true;
        } else {
            return usage();
        }
    }
    std::vector<FileCase> cases = {
        {"inventory", "Invent.old", dict::Slot::invent, "invent", dict::inventory_old_fields, dict::inventory_fields,
         inventory_rules, refit::convert_inventory, 100000 / scale},
        {"suppliers", "apsup.old", dict::Slot::apsup, "apsup", dict::supplier_old_fields, dict::supplier_fields,
         supplier_rules, refit::convert_suppliers, 10000 / scale},
        {"payables journal", "apjournl.old", dict::Slot::apjournl, "apjournl", dict::ap_journal_old_fields,
         dict::ap_journal_fields, journal_rules, refit::convert_payables_journal, 100000 / scale},
        {"tender summary", "tendsumm.old", dict::Slot::tndrsumm, "tndrsumm", dict::tender_old_fields,
         dict::tender_fields, tender_rules, refit::convert_tender_summary, 1000 / scale},
    };
    Lines lines;
    std::vector<std::string> orders;
    for (int i = 0; i < std::max(1, 200 / scale); ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%5d", (i + 1) % 100000);
        orders.push_back(n);
        std::string file = "PO" + std::string(n) + ".dat";
        std::replace(file.begin(), file.end(), ' ', '0');
        lines.files.push_back(file);
    }

    char tmpl[] = "/tmp/refit_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path start = fs::current_path();
    const fs::path base = tmpl;
    fs::create_directory(base / "set");
    fs::current_path(base / "set");

    double load[1] = {0};
    std::printf("refit_bench: scale %d, %d round%s, files in %s", scale, rounds, rounds == 1 ? "" : "s", tmpl);
    if (getloadavg(load, 1) == 1) std::printf(", load average %.2f at the start", load[0]);
    std::printf("\ngenerating the old data set and SQLite's old tables...\n");
    std::fflush(stdout);
    bool ok = generate(cases, lines, orders);
    if (ok) {
        sqlite3* db = nullptr;
        if (open_db(cases[0].database(), &db)) {
            const char* const sync_names[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
            const int sync = std::atoi(pragma(db, "synchronous").c_str());
            std::printf("SQLite %s: journal_mode=%s, synchronous=%s, page_size=%s, cache_size=%s (SQLite's defaults)\n",
                        sqlite3_libversion(), pragma(db, "journal_mode").c_str(),
                        sync >= 0 && sync <= 3 ? sync_names[sync] : "?", pragma(db, "page_size").c_str(),
                        pragma(db, "cache_size").c_str());
            close_db(db, cases[0].database());
        }
        std::printf("  one transaction per file: new table and its key indexes created, then the old rows read in\n"
                    "  key 1 order and inserted one by one through prepared statements; timed from open to close\n"
                    "engine: refit's conversion routines; ratio = engine records/s / SQLite records/s within a round\n"
                    "(above 1: the engine is faster), median and range; seconds are medians of the rounds\n");
        std::fflush(stdout);
    }

    std::vector<std::vector<Times>> per_file(cases.size() + 1);
    for (int r = 0; r < rounds && ok; ++r) {
        fs::current_path(base);
        copy_directory(base / "set", base / "round");
        fs::current_path(base / "round");
        std::vector<Times> t;
        ok = run_round(cases, lines, r % 2 == 1, &t);
        for (size_t i = 0; ok && i < t.size(); ++i) per_file[i].push_back(t[i]);
        fs::current_path(base);
        fs::remove_all(base / "round");
    }
    if (ok) {
        std::printf("\n%-21s %8s %9s %10s %9s %10s %7s %11s %8s\n", "file", "records", "engine s", "records/s",
                    "SQLite s", "records/s", "ratio", "range", "cp s");
        for (size_t i = 0; i < cases.size(); ++i) print_line(cases[i].what, cases[i].records, per_file[i], true);
        print_line("purchase-order lines", int(lines.files.size()) * lines.per_file, per_file.back(), false);
        std::printf("\nchecked every round: record counts, every converted record field by field (engine against\n"
                    "SQLite), every order's lines\n");
    }
    fs::current_path(start);
    fs::remove_all(base);
    if (!ok) std::printf("refit_bench: FAILED: %s\n", problem.c_str());
    return ok ? 0 : 1;
}
