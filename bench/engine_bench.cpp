// engine_bench: the record file engine beside SQLite (and LMDB when it was found
// at build time) doing the same work on the inventory layout: 51 fields, four
// string keys (item, supplier, category, description).
//
//   engine_bench [--records N] [--rounds R] [--quick] [DIR]
//
// Defaults: 100 000 records, 3 rounds, a temporary directory. --quick: one
// round of 20 000 records, and no scaling line for 1 000 000 records.
//
// Operations, each timed on its own over N records (default 100 000):
//   add            every record, item keys in scattered order
//   find + read    every record by key 1 in random order, read and compared
//   scan key k     every record in the order of key k (1..4), each one read
//   update         find by key 1 in random order, read, change the price and the
//                  supplier (key 2), rewrite
//   delete         find by key 1 in random order and delete, until none is
//                  left; the close (SQLite's commit) is timed with it
// Configurations, each store beside its peers at the same durability:
//   exclusive  engine: exclusive open, write mode 0 (changed nodes stay in the
//              cache until evicted or closed); SQLite: one transaction for the
//              whole run, synchronous=OFF; LMDB: one write transaction per
//              phase, MDB_NOSYNC. Nothing is forced to disk.
//   shared     engine: shared open, write mode 1, as the programs open their
//              files; SQLite: one statement per operation (autocommit),
//              synchronous=OFF; LMDB: one transaction per operation,
//              MDB_NOSYNC. A scan is one operation per record everywhere.
//              The engine locks a record before it rewrites or deletes it, as
//              the programs do (Msetrec, Mupdate or Mdelete, Mfreerec).
//   durable    every change on disk before the next: engine shared, write mode
//              1, and its handle committed (fdatasync) by this program after
//              each change, since the engine commits by itself only when the
//              file grew; SQLite: WAL, synchronous=FULL, autocommit; LMDB: one
//              synced transaction per operation. Add, update and delete only,
//              on at most 2 000 records.
// SQLite has the same 51 columns and four indexes, page size 1024 like the
// engine's nodes. LMDB has a main database keyed by key 1 holding the fields'
// bytes one after the other, and one duplicate-sorted database per key 2..4
// mapping its value to key 1.
//
// How to read it. Every store's run is a child process on a fresh file, and the
// stores of a round run back to back (their order turns from round to round).
// The ratio engine / peer in operations per second is taken within each round
// (above 1: the engine is faster), so a busy machine weighs on both sides of
// it; the table gives the median op/s of each store and the lowest and the
// median ratio. Below each table: the engine's system calls per operation
// (reads and writes are transfers of a block, the header or a marker; locks
// count region locks and unlocks; other includes commits). Peak memory is the
// run's resident peak beyond its generated test data, the highest of the rounds
// (LMDB's includes the pages of its map that it touched). The scaling lines repeat add and
// find + read of the exclusive configuration at 10 000, 100 000 and 1 000 000
// records. Every result is checked: a miss, a field that differs, a scan that
// does not see every record in order, a record left after deleting them all;
// a failed check is printed and the program ends with status 1.
#include <sqlite3.h>
#ifdef TILLORA_HAVE_LMDB
#include <lmdb.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "dictionary/field_lists.h"
#include "dictionary/records.h"
#include "engine/engine.h"
#include "platform/platform.h"

namespace {

using bench::bind_row;
using bench::median;
using bench::parse_count;
using bench::read_row;
using bench::reset_byte_lengths;
using Clock = std::chrono::steady_clock;

// ---- what is measured ----

enum Op { op_add, op_find, op_scan1, op_scan2, op_scan3, op_scan4, op_update, op_delete, op_count };
constexpr int key_count = 4;
const char* const op_names[op_count] = {"add",  "find + read key 1", "scan + read key 1", "scan + read key 2",
                                        "scan + read key 3", "scan + read key 4", "update", "delete"};

enum class Config { exclusive, shared, durable };
const char* const config_names[] = {"exclusive", "shared", "durable"};

enum StoreId { store_engine, store_sqlite, store_lmdb, store_slots };
#ifdef TILLORA_HAVE_LMDB
constexpr int store_count = 3;
#else
constexpr int store_count = 2;
#endif
const char* const store_names[store_slots] = {"engine", "SQLite", "LMDB"};

constexpr int durable_records_max = 2000;
constexpr int count_calls_max = 1000;   // operations of the shared-use system call table
constexpr uint64_t lmdb_map_min = uint64_t(4) << 30;

struct Plan {
    Config config = Config::exclusive;
    int records = 0;
    bool add_find_only = false;   // the scaling lines
    std::string dir;
};

bool runs(const Plan& p, int op) {
    if (p.add_find_only) return op == op_add || op == op_find;
    if (p.config == Config::durable) return op == op_add || op == op_update || op == op_delete;
    return true;
}

// What one store's run sends back from its child process.
struct Results {
    double ops[op_count] = {};            // operations per second, 0 when not run
    double calls[op_count][4] = {};       // engine: reads, writes, locks, other per operation
    double shared_calls[3][4] = {};       // engine, shared use: Madd, Mfind, Mread one by one
    bool has_shared_calls = false;
    long peak_kb = 0;                     // peak resident size beyond the generated test data
    bool ok = false;
    char error[200] = {};
};

// ---- test data ----

// The values of record i, the same for every store.
struct Row {
    char key[16] = {};
    char supplier[21] = {};
    char new_supplier[21] = {};   // the update's supplier
    char category[16] = {};
    char description[31] = {};
    char size[6] = {};
    int16_t a = 0, b = 0;
    float price = 0, cost = 0;
    double value = 0;
    uint8_t flags[48] = {};
    uint8_t history_base = 0;
};

using Inv = dict::InventoryRecord;
static_assert(sizeof(Row::key) == sizeof(Inv::item_key) && sizeof(Row::supplier) == sizeof(Inv::f2) &&
              sizeof(Row::new_supplier) == sizeof(Inv::f2) && sizeof(Row::category) == sizeof(Inv::f3) &&
              sizeof(Row::description) == sizeof(Inv::f4) && sizeof(Row::size) == sizeof(Inv::f6) &&
              sizeof(Row::flags) == sizeof(Inv::f47));

template <size_t N>
void set_text(char (&dst)[N], const char* s) {
    std::memset(dst, 0, N);
    std::memcpy(dst, s, std::min(std::strlen(s), N - 1));
}

Row make_row(int i, std::mt19937& rng) {
    Row r;
    char buf[64];
    std::snprintf(buf, sizeof buf, "I%08u", unsigned(i) * 2654435761u % 100000000u);
    set_text(r.key, buf);
    const unsigned supplier = unsigned(rng() % 500);
    std::snprintf(buf, sizeof buf, "SUPPLIER %04u", supplier);
    set_text(r.supplier, buf);
    std::snprintf(buf, sizeof buf, "SUPPLIER %04u", (supplier + 1 + unsigned(i) % 7) % 500);
    set_text(r.new_supplier, buf);
    std::snprintf(buf, sizeof buf, "CAT%03u", unsigned(rng() % 60));
    set_text(r.category, buf);
    std::snprintf(buf, sizeof buf, "ITEM %u %u DESCRIPTION", unsigned(rng() % 100000), unsigned(i));
    set_text(r.description, buf);
    set_text(r.size, i % 3 == 0 ? "" : "LARGE");
    r.a = int16_t(rng() % 1000);
    r.b = int16_t(i % 7);
    r.price = float(rng() % 100000) / 100.0f;
    r.cost = r.price * 0.6f;
    r.value = double(r.price) * 3.0;
    for (uint8_t& f : r.flags) f = uint8_t(rng());
    r.history_base = uint8_t(i);
    return r;
}

std::vector<Row> make_rows(int n) {
    std::mt19937 rng(7);
    std::vector<Row> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) rows.push_back(make_row(i, rng));
    return rows;
}

std::vector<int> random_order(int n, unsigned seed) {
    std::vector<int> order(size_t(n), 0);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

float updated_price(const Row& r) { return r.price + 1.0f; }

void fill_inventory(const Row& r) {
    Inv& v = dict::inventory_rec;
    v = Inv{};
    std::memcpy(v.item_key, r.key, sizeof v.item_key);
    std::memcpy(v.f2, r.supplier, sizeof v.f2);
    std::memcpy(v.f3, r.category, sizeof v.f3);
    std::memcpy(v.f4, r.description, sizeof v.f4);
    set_text(v.f5, "EA");
    std::memcpy(v.f6, r.size, sizeof v.f6);
    v.f12 = r.a;
    v.f13 = r.b;
    v.f14 = r.price;
    v.f15 = r.cost;
    v.value_double = r.value;
    v.value_single = float(r.value);
    v.f21 = r.price;
    v.f31 = r.cost;
    std::memcpy(v.f47, r.flags, sizeof v.f47);
    for (size_t j = 0; j < sizeof v.f48; ++j) v.f48[j] = uint8_t(j + r.history_base);
}

// Whether the record just read is row r as added.
bool read_matches(const Row& r) {
    const Inv& v = dict::inventory_rec;
    return std::strcmp(v.item_key, r.key) == 0 && std::strcmp(v.f2, r.supplier) == 0 && v.f13 == r.b &&
           v.f14 == r.price && v.f48[5] == uint8_t(5 + r.history_base);
}

// Whether the record just read carries the update of row r.
bool read_updated(const Row& r) {
    const Inv& v = dict::inventory_rec;
    return std::strcmp(v.item_key, r.key) == 0 && std::strcmp(v.f2, r.new_supplier) == 0 &&
           v.f14 == updated_price(r) && v.f13 == r.b;
}

// The variable of key k's field in the field list.
char* key_field(int k) {
    for (eng::FieldDesc* d = dict::inventory_fields; d->type != 'E'; ++d)
        if (d->key_no == k) return static_cast<char*>(d->field);
    return nullptr;
}

// Counts the records of a scan and checks that their key values never go down.
// see() answers false once a scan has seen more records than there are, so
// that a walk going round in circles ends.
struct ScanCheck {
    ScanCheck(int k, long records) : field(key_field(k)), expected(records) {}
    bool see() {
        const size_t n = std::strlen(field);
        if (seen > 0 && std::strcmp(field, last) < 0) out_of_order = true;
        std::memcpy(last, field, std::min(n + 1, sizeof last));
        last[sizeof last - 1] = '\0';
        return ++seen <= expected;
    }
    const char* field;
    long expected;
    char last[64] = {};
    long seen = 0;
    bool out_of_order = false;
};

long peak_kb_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// ---- the stores ----

class Store {
public:
    virtual ~Store() = default;
    // Makes a fresh, empty file (files are removed first).
    virtual bool open() = 0;
    // Brackets of a phase: stores that work in one transaction per phase open and end it here.
    virtual bool begin_phase(bool /*writes*/) { return true; }
    virtual bool end_phase() { return true; }
    virtual bool add(const Row& r) = 0;
    // Finds row r by key 1 and reads it into inventory_rec.
    virtual bool find_read(const Row& r) = 0;
    // Reads every record in the order of key k, calling check.see() after each
    // and stopping (failed) when it answers false.
    virtual bool scan(int k, ScanCheck& check) = 0;
    // Sets the price and the supplier of row r to their updated values.
    virtual bool update(const Row& r) = 0;
    virtual bool remove(const Row& r) = 0;
    // Whether no record (and no key entry) is left.
    virtual bool is_empty(bool* empty) = 0;
    virtual bool close() = 0;
    // Removes the store's files.
    virtual void discard() = 0;
    // The engine's system call table of shared use.
    virtual bool count_calls(const std::vector<Row>&, Results*) { return true; }

    char error[160] = {};

protected:
    [[gnu::format(printf, 2, 3)]] bool fail(const char* format, ...) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, sizeof error, format, args);
        va_end(args);
        return false;
    }
};

// ---- the engine ----

uint8_t engine_rec_buf[8192];

void add_calls(double* into, const plat::CallCounts& c, int n) {
    into[0] += double(c.reads) / n;
    into[1] += double(c.writes) / n;
    into[2] += double(c.locks) / n;
    into[3] += double(c.other) / n;
}

class EngineStore : public Store {
public:
    EngineStore(Config config, const std::string& dir) : config_(config), path_(dir + "/INVENT.DAT") {}

    bool open() override {
        std::remove(path_.c_str());
        if (config_ == Config::exclusive) {
            st::Status s = eng::Mcreate(&f_, path_.c_str(), engine_rec_buf, sizeof engine_rec_buf, 'E', 1, nullptr);
            if (s != st::ok) return fail("Mcreate %d", int(s));
            s = eng::Mmode(&f_, 0);
            return s == st::ok || fail("Mmode 0: %d", int(s));
        }
        // As the programs do: create, close, open shared for reading and writing.
        st::Status s = eng::Mcreate(&f_, path_.c_str(), engine_rec_buf, sizeof engine_rec_buf, 'S', 1, nullptr);
        if (s != st::ok) return fail("Mcreate %d", int(s));
        s = eng::Mclose(&f_);
        if (s != st::ok) return fail("Mclose after Mcreate %d", int(s));
        s = eng::Mopen(&f_, path_.c_str(), engine_rec_buf, sizeof engine_rec_buf, 'S', 2, nullptr);
        if (s != st::ok) return fail("Mopen 'S' %d", int(s));
        s = eng::Mmode(&f_, 1);
        return s == st::ok || fail("Mmode 1: %d", int(s));
    }

    bool add(const Row& r) override {
        fill_inventory(r);
        reset_byte_lengths(list_);
        const st::Status s = eng::Madd(&f_, list_);
        if (s != st::ok) return fail("Madd %s: %d", r.key, int(s));
        return committed("Madd", r);
    }

    bool find_read(const Row& r) override {
        st::Status s = eng::Mfind(&f_, 1, r.key, 'S', 1);
        if (s != st::ok) return fail("Mfind %s: %d", r.key, int(s));
        s = eng::Mread(&f_, list_);
        return s == st::ok || fail("Mread %s: %d", r.key, int(s));
    }

    bool scan(int k, ScanCheck& check) override {
        st::Status s = eng::Mstep(&f_, int16_t(k), 3);
        for (; s == st::ok; s = eng::Mstep(&f_, int16_t(k), 1)) {
            const st::Status rs = eng::Mread(&f_, list_);
            if (rs != st::ok) return fail("Mread in a step by key %d: %d", k, int(rs));
            if (!check.see()) return fail("steps by key %d: more records than were added", k);
        }
        // The end of the key is "no such entry"; anything else is a failure.
        return s == st::failed || fail("Mstep by key %d: %d", k, int(s));
    }

    bool update(const Row& r) override {
        if (!find_read(r)) return false;
        if (std::strcmp(dict::inventory_rec.item_key, r.key) != 0) return fail("Mread %s: another record", r.key);
        dict::inventory_rec.f14 = updated_price(r);
        std::memcpy(dict::inventory_rec.f2, r.new_supplier, sizeof dict::inventory_rec.f2);
        if (!lock(r)) return false;
        st::Status s = eng::Mupdate(&f_, list_);
        if (s != st::ok) return fail("Mupdate %s: %d", r.key, int(s));
        if (shared() && (s = eng::Mfreerec(&f_)) != st::ok) return fail("Mfreerec %s: %d", r.key, int(s));
        return committed("Mupdate", r);
    }

    bool remove(const Row& r) override {
        st::Status s = eng::Mfind(&f_, 1, r.key, 'S', 1);
        if (s != st::ok) return fail("Mfind %s: %d", r.key, int(s));
        if (!lock(r)) return false;
        s = eng::Mdelete(&f_, list_);
        if (s != st::ok) return fail("Mdelete %s: %d", r.key, int(s));
        // The record's lock went with it: the release finds nothing to release.
        if (shared() && (s = eng::Mfreerec(&f_)) != st::ok && s != st::no_current)
            return fail("Mfreerec after Mdelete %s: %d", r.key, int(s));
        return committed("Mdelete", r);
    }

    bool is_empty(bool* empty) override {
        *empty = true;
        for (int k = 1; k <= key_count; ++k) {
            const st::Status s = eng::Mstep(&f_, int16_t(k), 3);
            if (s == st::ok) *empty = false;
            else if (s != st::failed) return fail("Mstep first by key %d: %d", k, int(s));
        }
        return true;
    }

    bool close() override {
        const st::Status s = eng::Mclose(&f_);
        return s == st::ok || fail("Mclose %d", int(s));
    }

    void discard() override { std::remove(path_.c_str()); }

    // System calls of further adds, and of finds and reads one by one; the
    // added records are deleted again afterwards.
    bool count_calls(const std::vector<Row>& rows, Results* out) override {
        if (config_ != Config::shared) return true;
        const int n = std::min(count_calls_max, int(rows.size()));
        std::vector<Row> extra(rows.begin(), rows.begin() + n);
        for (Row& r : extra) r.key[std::strlen(r.key)] = 'X';
        plat::reset_call_counts();
        for (const Row& r : extra)
            if (!add(r)) return false;
        add_calls(out->shared_calls[0], plat::call_counts(), n);
        for (int i = 0; i < n; ++i) {
            const Row& r = rows[size_t(i) * 7 % rows.size()];
            plat::reset_call_counts();
            st::Status s = eng::Mfind(&f_, 1, r.key, 'S', 1);
            if (s != st::ok) return fail("Mfind %s: %d", r.key, int(s));
            add_calls(out->shared_calls[1], plat::call_counts(), n);
            plat::reset_call_counts();
            s = eng::Mread(&f_, list_);
            if (s != st::ok) return fail("Mread %s: %d", r.key, int(s));
            add_calls(out->shared_calls[2], plat::call_counts(), n);
            if (!read_matches(r)) return fail("record %s read back differs", r.key);
        }
        for (const Row& r : extra)
            if (!remove(r)) return false;
        out->has_shared_calls = true;
        return true;
    }

private:
    bool shared() const { return config_ != Config::exclusive; }

    // In shared use a record is locked before it is rewritten or deleted, as
    // the programs do (Msetrec, Mupdate or Mdelete, Mfreerec).
    bool lock(const Row& r) {
        if (!shared()) return true;
        const st::Status s = eng::Msetrec(&f_);
        return s == st::ok || fail("Msetrec %s: %d", r.key, int(s));
    }

    // In the durable configuration every change is forced to disk.
    bool committed(const char* what, const Row& r) {
        if (config_ != Config::durable) return true;
        const plat::Err e = plat::files().commit(f_.handle);
        return e == plat::ok || fail("commit after %s %s: %d", what, r.key, int(e));
    }

    Config config_;
    std::string path_;
    eng::FieldDesc* list_ = dict::inventory_fields;
    bf::Fcb f_;
};

// ---- SQLite ----

class SqliteStore : public Store {
public:
    SqliteStore(Config config, const std::string& dir) : config_(config), path_(dir + "/invent.sqlite") {}

    bool open() override {
        discard();
        if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) return fail("open: %s", sqlite3_errmsg(db_));
        if (!exec("PRAGMA page_size = 1024")) return false;
        if (config_ == Config::durable) {
            if (!exec("PRAGMA journal_mode = WAL") || !exec("PRAGMA synchronous = FULL")) return false;
        } else if (!exec("PRAGMA synchronous = OFF")) {
            return false;
        }
        if (!exec(bench::create_table_sql("inv", list_))) return false;
        for (const std::string& sql : bench::index_sql("inv", list_))
            if (!exec(sql)) return false;
        const std::string insert = bench::insert_sql("inv", list_);
        if (!prepare(insert, &insert_) || !prepare("SELECT * FROM inv WHERE c1 = ?1", &find_) ||
            !prepare("UPDATE inv SET c2 = ?1, c14 = ?2 WHERE c1 = ?3", &update_) ||
            !prepare("DELETE FROM inv WHERE c1 = ?1", &delete_) || !prepare("SELECT COUNT(*) FROM inv", &count_))
            return false;
        // Per key: one statement that walks the index; or one statement per
        // step: the first entry, the next entry of the same key value, the
        // first entry of the next key value.
        const char* const scan_sql[4] = {
            "SELECT * FROM inv ORDER BY c%d, rowid",
            "SELECT rowid, * FROM inv ORDER BY c%d, rowid LIMIT 1",
            "SELECT rowid, * FROM inv WHERE c%d = ?1 AND rowid > ?2 ORDER BY rowid LIMIT 1",
            "SELECT rowid, * FROM inv WHERE c%1$d > ?1 ORDER BY c%1$d, rowid LIMIT 1",
        };
        for (int k = 1; k <= key_count; ++k)
            for (int i = 0; i < 4; ++i) {
                char sql[128];
                std::snprintf(sql, sizeof sql, scan_sql[i], k);
                if (!prepare(sql, &scan_[k - 1][i])) return false;
            }
        return config_ != Config::exclusive || exec("BEGIN");
    }

    bool add(const Row& r) override {
        fill_inventory(r);
        bind_row(insert_, list_);
        return done(insert_, "INSERT", r) && (sqlite3_changes(db_) == 1 || fail("INSERT %s: no row", r.key));
    }

    bool find_read(const Row& r) override {
        sqlite3_bind_text(find_, 1, r.key, -1, SQLITE_STATIC);
        const int rc = sqlite3_step(find_);
        if (rc == SQLITE_ROW) read_row(find_, list_, 0);
        sqlite3_reset(find_);
        return rc == SQLITE_ROW || fail("SELECT %s: %s", r.key, rc == SQLITE_DONE ? "no row" : sqlite3_errmsg(db_));
    }

    bool scan(int k, ScanCheck& check) override {
        sqlite3_stmt* const* s = scan_[k - 1];
        int rc = 0;
        if (config_ == Config::exclusive) {
            while ((rc = sqlite3_step(s[0])) == SQLITE_ROW) {
                read_row(s[0], list_, 0);
                if (!check.see()) break;
            }
            sqlite3_reset(s[0]);
            if (rc == SQLITE_ROW) return fail("walk by c%d: more rows than were added", k);
            return rc == SQLITE_DONE || fail("walk by c%d: %s", k, sqlite3_errmsg(db_));
        }
        char last[64];
        sqlite3_stmt* st = s[1];
        for (;;) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                const sqlite3_int64 id = sqlite3_column_int64(st, 0);
                const unsigned char* value = sqlite3_column_text(st, k);
                set_text(last, value != nullptr ? reinterpret_cast<const char*>(value) : "");
                read_row(st, list_, 1);
                sqlite3_reset(st);
                if (!check.see()) return fail("steps by c%d: more rows than were added", k);
                // Key 1 is unique: no further entry of the same value.
                st = k == 1 ? s[3] : s[2];
                sqlite3_bind_text(st, 1, last, -1, SQLITE_STATIC);
                if (st == s[2]) sqlite3_bind_int64(st, 2, id);
                continue;
            }
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) return fail("step by c%d: %s", k, sqlite3_errmsg(db_));
            if (st != s[2]) return true;
            st = s[3];
            sqlite3_bind_text(st, 1, last, -1, SQLITE_STATIC);
        }
    }

    bool update(const Row& r) override {
        const float price = updated_price(r);
        sqlite3_bind_text(update_, 1, r.new_supplier, -1, SQLITE_STATIC);
        sqlite3_bind_double(update_, 2, double(price));
        sqlite3_bind_text(update_, 3, r.key, -1, SQLITE_STATIC);
        return done(update_, "UPDATE", r) && (sqlite3_changes(db_) == 1 || fail("UPDATE %s: no row", r.key));
    }

    bool remove(const Row& r) override {
        sqlite3_bind_text(delete_, 1, r.key, -1, SQLITE_STATIC);
        return done(delete_, "DELETE", r) && (sqlite3_changes(db_) == 1 || fail("DELETE %s: no row", r.key));
    }

    bool is_empty(bool* empty) override {
        const int rc = sqlite3_step(count_);
        if (rc == SQLITE_ROW) *empty = sqlite3_column_int64(count_, 0) == 0;
        sqlite3_reset(count_);
        return rc == SQLITE_ROW || fail("COUNT: %s", sqlite3_errmsg(db_));
    }

    bool close() override {
        if (config_ == Config::exclusive && !exec("COMMIT")) return false;
        for (sqlite3_stmt* s : {insert_, find_, update_, delete_, count_}) sqlite3_finalize(s);
        for (auto& k : scan_)
            for (sqlite3_stmt* s : k) sqlite3_finalize(s);
        const int rc = sqlite3_close(db_);
        db_ = nullptr;
        return rc == SQLITE_OK || fail("close: %d", rc);
    }

    void discard() override {
        for (const char* end : {"", "-journal", "-wal", "-shm"}) std::remove((path_ + end).c_str());
    }

private:
    bool exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
        fail("%s: %s", sql.c_str(), err != nullptr ? err : "?");
        sqlite3_free(err);
        return false;
    }

    bool prepare(const std::string& sql, sqlite3_stmt** st) {
        return sqlite3_prepare_v2(db_, sql.c_str(), -1, st, nullptr) == SQLITE_OK ||
               fail("%s: %s", sql.c_str(), sqlite3_errmsg(db_));
    }

    // Runs a statement that returns no rows.
    bool done(sqlite3_stmt* st, const char* what, const Row& r) {
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        return rc == SQLITE_DONE || fail("%s %s: %s", what, r.key, sqlite3_errmsg(db_));
    }

    Config config_;
    std::string path_;
    eng::FieldDesc* list_ = dict::inventory_fields;
    sqlite3* db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr, *find_ = nullptr, *update_ = nullptr, *delete_ = nullptr, *count_ = nullptr;
    sqlite3_stmt* scan_[key_count][4] = {};
};

// ---- LMDB ----

#ifdef TILLORA_HAVE_LMDB

size_t field_size(const eng::FieldDesc& d) {
    switch (d.type) {
        case 'S': return size_t(d.length);
        case 'B': return size_t(d.capacity > 0 ? d.capacity : d.length);
        case 'I': case 'H': return 2;
        case 'L': case 'F': return 4;
        default: return 8;
    }
}

// A string value with its terminator, so that an empty value is a key too.
MDB_val text_val(const char* s) { return MDB_val{std::strlen(s) + 1, const_cast<char*>(s)}; }

bool same_val(const MDB_val& v, const char* s, size_t n) {
    return v.mv_size == n && std::memcmp(v.mv_data, s, n) == 0;
}

class LmdbStore : public Store {
public:
    LmdbStore(Config config, const std::string& dir, int records)
        : config_(config), dir_(dir + "/lmdb"),
          map_size_(std::max(lmdb_map_min, uint64_t(records) * 4096u)) {
        for (const eng::FieldDesc* d = list_; d->type != 'E'; ++d) rec_size_ += field_size(*d);
    }

    bool open() override {
        discard();
        if (mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir %s: %d", dir_.c_str(), errno);
        int rc = mdb_env_create(&env_);
        if (rc == 0) rc = mdb_env_set_mapsize(env_, size_t(map_size_));
        if (rc == 0) rc = mdb_env_set_maxdbs(env_, key_count);
        if (rc == 0) rc = mdb_env_open(env_, dir_.c_str(), config_ == Config::durable ? 0u : unsigned(MDB_NOSYNC), 0644);
        if (rc != 0) return fail("environment: %s", mdb_strerror(rc));
        MDB_txn* t = nullptr;
        if ((rc = mdb_txn_begin(env_, nullptr, 0, &t)) != 0) return fail("txn: %s", mdb_strerror(rc));
        rc = mdb_dbi_open(t, "main", MDB_CREATE, &dbi_[0]);
        for (int k = 2; k <= key_count && rc == 0; ++k) {
            const std::string name = "key" + std::to_string(k);
            rc = mdb_dbi_open(t, name.c_str(), MDB_CREATE | MDB_DUPSORT, &dbi_[k - 1]);
        }
        if (rc != 0) {
            mdb_txn_abort(t);
            return fail("databases: %s", mdb_strerror(rc));
        }
        if ((rc = mdb_txn_commit(t)) != 0) return fail("commit: %s", mdb_strerror(rc));
        // One read transaction, reset between operations and renewed for the next.
        if ((rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_)) != 0) return fail("reader: %s", mdb_strerror(rc));
        mdb_txn_reset(reader_);
        return true;
    }

    bool begin_phase(bool writes) override {
        if (config_ != Config::exclusive) return true;
        const int rc = mdb_txn_begin(env_, nullptr, writes ? 0u : unsigned(MDB_RDONLY), &phase_);
        return rc == 0 || fail("phase txn: %s", mdb_strerror(rc));
    }

    bool end_phase() override {
        if (phase_ == nullptr) return true;
        const int rc = mdb_txn_commit(phase_);
        phase_ = nullptr;
        return rc == 0 || fail("phase commit: %s", mdb_strerror(rc));
    }

    bool add(const Row& r) override {
        fill_inventory(r);
        const size_t n = pack();
        return write_op([&](MDB_txn* t) {
            MDB_val k1 = text_val(r.key);
            MDB_val data{n, pack_buf_};
            int rc = mdb_put(t, dbi_[0], &k1, &data, MDB_NOOVERWRITE);
            for (int k = 2; k <= key_count && rc == 0; ++k) {
                MDB_val kv = text_val(key_field(k));
                rc = mdb_put(t, dbi_[k - 1], &kv, &k1, 0);
            }
            return rc == 0 || fail("put %s: %s", r.key, mdb_strerror(rc));
        });
    }

    bool find_read(const Row& r) override {
        return read_op([&](MDB_txn* t) { return get_main(t, r.key); });
    }

    bool scan(int k, ScanCheck& check) override {
        const MDB_dbi dbi = dbi_[k - 1];
        MDB_cursor* c = nullptr;
        int rc = 0;
        if (phase_ != nullptr) {
            // One read transaction walks the whole database.
            if ((rc = mdb_cursor_open(phase_, dbi, &c)) != 0) return fail("cursor: %s", mdb_strerror(rc));
            MDB_val key{}, val{};
            for (rc = mdb_cursor_get(c, &key, &val, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) {
                if (!(k == 1 ? unpack(val) : get_main(phase_, static_cast<const char*>(val.mv_data)))) break;
                if (!check.see()) {
                    fail("walk key %d: more entries than were added", k);
                    break;
                }
            }
            mdb_cursor_close(c);
            return rc == MDB_NOTFOUND || (rc != 0 && fail("walk key %d: %s", k, mdb_strerror(rc)));
        }
        // One read transaction per step: the entry after the last one seen.
        char last_key[64] = {}, last_val[64] = {};
        size_t key_len = 0, val_len = 0;
        for (bool first = true;; first = false) {
            if ((rc = mdb_txn_renew(reader_)) != 0) return fail("renew: %s", mdb_strerror(rc));
            rc = c == nullptr ? mdb_cursor_open(reader_, dbi, &c) : mdb_cursor_renew(reader_, c);
            if (rc != 0) {
                mdb_txn_reset(reader_);
                return fail("cursor: %s", mdb_strerror(rc));
            }
            MDB_val key{key_len, last_key}, val{val_len, last_val};
            if (first) {
                rc = mdb_cursor_get(c, &key, &val, MDB_FIRST);
            } else if (k == 1) {
                rc = mdb_cursor_get(c, &key, &val, MDB_SET_RANGE);
                if (rc == 0 && same_val(key, last_key, key_len)) rc = mdb_cursor_get(c, &key, &val, MDB_NEXT);
            } else {
                rc = mdb_cursor_get(c, &key, &val, MDB_GET_BOTH_RANGE);
                if (rc == 0 && same_val(val, last_val, val_len)) {
                    rc = mdb_cursor_get(c, &key, &val, MDB_NEXT);
                } else if (rc == MDB_NOTFOUND) {
                    key = MDB_val{key_len, last_key};
                    rc = mdb_cursor_get(c, &key, &val, MDB_SET_RANGE);
                    if (rc == 0 && same_val(key, last_key, key_len))
                        rc = mdb_cursor_get(c, &key, &val, MDB_NEXT_NODUP);
                }
            }
            bool read = false;
            // Main holds records; a key database holds key 1 values.
            if (rc == 0 && key.mv_size <= sizeof last_key && (k == 1 || val.mv_size <= sizeof last_val)) {
                read = k == 1 ? unpack(val) : get_main(reader_, static_cast<const char*>(val.mv_data));
                // A position found by its data leaves the key pointing at last_key.
                key_len = key.mv_size;
                std::memmove(last_key, key.mv_data, key_len);
                if (k != 1) {
                    val_len = val.mv_size;
                    std::memmove(last_val, val.mv_data, val_len);
                }
            }
            mdb_txn_reset(reader_);
            if (rc == MDB_NOTFOUND) break;
            if (rc != 0) {
                mdb_cursor_close(c);
                return fail("step by key %d: %s", k, mdb_strerror(rc));
            }
            if (!read) {
                mdb_cursor_close(c);
                // get_main or unpack said why; otherwise the entry did not fit.
                if (error[0] == '\0') fail("step by key %d: an entry too long", k);
                return false;
            }
            if (!check.see()) {
                mdb_cursor_close(c);
                return fail("steps by key %d: more entries than were added", k);
            }
        }
        mdb_cursor_close(c);
        return true;
    }

    bool update(const Row& r) override {
        return write_op([&](MDB_txn* t) {
            if (!get_main(t, r.key)) return false;
            char old[key_count + 1][32];
            for (int k = 2; k <= key_count; ++k) set_text(old[k], key_field(k));
            dict::inventory_rec.f14 = updated_price(r);
            std::memcpy(dict::inventory_rec.f2, r.new_supplier, sizeof dict::inventory_rec.f2);
            MDB_val k1 = text_val(r.key);
            MDB_val data{pack(), pack_buf_};
            int rc = mdb_put(t, dbi_[0], &k1, &data, 0);
            for (int k = 2; k <= key_count && rc == 0; ++k) {
                if (std::strcmp(old[k], key_field(k)) == 0) continue;
                MDB_val ov = text_val(old[k]);
                MDB_val nv = text_val(key_field(k));
                rc = mdb_del(t, dbi_[k - 1], &ov, &k1);
                if (rc == 0) rc = mdb_put(t, dbi_[k - 1], &nv, &k1, 0);
            }
            return rc == 0 || fail("update %s: %s", r.key, mdb_strerror(rc));
        });
    }

    bool remove(const Row& r) override {
        return write_op([&](MDB_txn* t) {
            if (!get_main(t, r.key)) return false;
            MDB_val k1 = text_val(r.key);
            int rc = mdb_del(t, dbi_[0], &k1, nullptr);
            for (int k = 2; k <= key_count && rc == 0; ++k) {
                MDB_val kv = text_val(key_field(k));
                rc = mdb_del(t, dbi_[k - 1], &kv, &k1);
            }
            return rc == 0 || fail("delete %s: %s", r.key, mdb_strerror(rc));
        });
    }

    bool is_empty(bool* empty) override {
        return read_op([&](MDB_txn* t) {
            *empty = true;
            for (MDB_dbi dbi : dbi_) {
                MDB_stat s{};
                const int rc = mdb_stat(t, dbi, &s);
                if (rc != 0) return fail("stat: %s", mdb_strerror(rc));
                if (s.ms_entries != 0) *empty = false;
            }
            return true;
        });
    }

    bool close() override {
        if (reader_ != nullptr) mdb_txn_abort(reader_);
        reader_ = nullptr;
        mdb_env_close(env_);
        env_ = nullptr;
        return true;
    }

    void discard() override {
        std::remove((dir_ + "/data.mdb").c_str());
        std::remove((dir_ + "/lock.mdb").c_str());
        rmdir(dir_.c_str());
    }

private:
    // The fields' bytes one after the other.
    size_t pack() {
        size_t at = 0;
        for (const eng::FieldDesc* d = list_; d->type != 'E'; ++d) {
            const size_t n = field_size(*d);
            std::memcpy(pack_buf_ + at, d->field, n);
            at += n;
        }
        return at;
    }

    bool unpack(const MDB_val& v) {
        if (v.mv_size != rec_size_) return fail("a record of %zu bytes", v.mv_size);
        const auto* p = static_cast<const uint8_t*>(v.mv_data);
        for (const eng::FieldDesc* d = list_; d->type != 'E'; ++d) {
            const size_t n = field_size(*d);
            std::memcpy(d->field, p, n);
            p += n;
        }
        return true;
    }

    bool get_main(MDB_txn* t, const char* key) {
        MDB_val k = text_val(key), data{};
        const int rc = mdb_get(t, dbi_[0], &k, &data);
        return rc == 0 ? unpack(data) : fail("get %s: %s", key, mdb_strerror(rc));
    }

    // An operation in the phase's transaction, or in its own.
    template <typename Body>
    bool write_op(Body body) {
        if (phase_ != nullptr) return body(phase_);
        MDB_txn* t = nullptr;
        int rc = mdb_txn_begin(env_, nullptr, 0, &t);
        if (rc != 0) return fail("txn: %s", mdb_strerror(rc));
        if (!body(t)) {
            mdb_txn_abort(t);
            return false;
        }
        rc = mdb_txn_commit(t);
        return rc == 0 || fail("commit: %s", mdb_strerror(rc));
    }

    template <typename Body>
    bool read_op(Body body) {
        if (phase_ != nullptr) return body(phase_);
        const int rc = mdb_txn_renew(reader_);
        if (rc != 0) return fail("renew: %s", mdb_strerror(rc));
        const bool ok = body(reader_);
        mdb_txn_reset(reader_);
        return ok;
    }

    Config config_;
    std::string dir_;
    uint64_t map_size_;
    eng::FieldDesc* list_ = dict::inventory_fields;
    size_t rec_size_ = 0;
    MDB_env* env_ = nullptr;
    MDB_dbi dbi_[key_count] = {};   // main (key 1), then keys 2..4
    MDB_txn* phase_ = nullptr;
    MDB_txn* reader_ = nullptr;
    uint8_t pack_buf_[2048] = {};
};

#endif  // TILLORA_HAVE_LMDB

// ---- one run ----

class Stopwatch {
public:
    explicit Stopwatch(Results* out) : out_(out) {}
    void start() {
        plat::reset_call_counts();
        t_ = Clock::now();
    }
    void stop(Op op, int n) {
        const double s = std::chrono::duration<double>(Clock::now() - t_).count();
        out_->ops[op] = n / std::max(s, 1e-9);
        add_calls(out_->calls[op], plat::call_counts(), n);
    }

private:
    Results* out_;
    Clock::time_point t_;
};

[[gnu::format(printf, 2, 3)]] bool failed(Results* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(out->error, sizeof out->error, format, args);
    va_end(args);
    return false;
}

bool store_failed(Results* out, Op op, const Store& s) { return failed(out, "%s: %s", op_names[op], s.error); }

bool run_store(Store& s, const Plan& p, Results* out) {
    const int n = p.records;
    const std::vector<Row> rows = make_rows(n);
    const std::vector<int> find_order = random_order(n, 11);
    const std::vector<int> update_order = random_order(n, 13);
    const std::vector<int> delete_order = random_order(n, 17);
    out->peak_kb = -peak_kb_now();
    if (!s.open()) return failed(out, "open: %s", s.error);
    Stopwatch w(out);

    w.start();
    if (!s.begin_phase(true)) return store_failed(out, op_add, s);
    for (const Row& r : rows)
        if (!s.add(r)) return store_failed(out, op_add, s);
    if (!s.end_phase()) return store_failed(out, op_add, s);
    w.stop(op_add, n);

    if (runs(p, op_find)) {
        w.start();
        if (!s.begin_phase(false)) return store_failed(out, op_find, s);
        for (int i : find_order) {
            const Row& r = rows[size_t(i)];
            if (!s.find_read(r)) return store_failed(out, op_find, s);
            if (!read_matches(r)) return failed(out, "%s: record %s read back differs", op_names[op_find], r.key);
        }
        if (!s.end_phase()) return store_failed(out, op_find, s);
        w.stop(op_find, n);
    }

    if (runs(p, op_scan1)) {
        for (int k = 1; k <= key_count; ++k) {
            const Op op = Op(op_scan1 + k - 1);
            ScanCheck check(k, n);
            w.start();
            if (!s.begin_phase(false) || !s.scan(k, check) || !s.end_phase()) return store_failed(out, op, s);
            w.stop(op, n);
            if (check.seen != n) return failed(out, "%s: saw %ld records of %d", op_names[op], check.seen, n);
            if (check.out_of_order) return failed(out, "%s: records out of key order", op_names[op]);
        }
        if (!s.count_calls(rows, out)) return failed(out, "system call count: %s", s.error);
    }

    if (runs(p, op_update)) {
        w.start();
        if (!s.begin_phase(true)) return store_failed(out, op_update, s);
        for (int i : update_order)
            if (!s.update(rows[size_t(i)])) return store_failed(out, op_update, s);
        if (!s.end_phase()) return store_failed(out, op_update, s);
        w.stop(op_update, n);
        // Not timed: a sample of the records reads back with the update.
        if (!s.begin_phase(false)) return store_failed(out, op_update, s);
        for (size_t i = 0; i < rows.size(); i += 37) {
            if (!s.find_read(rows[i])) return store_failed(out, op_update, s);
            if (!read_updated(rows[i])) return failed(out, "update: record %s reads back without it", rows[i].key);
        }
        if (!s.end_phase()) return store_failed(out, op_update, s);
    }

    if (runs(p, op_delete)) {
        w.start();
        if (!s.begin_phase(true)) return store_failed(out, op_delete, s);
        for (int i : delete_order)
            if (!s.remove(rows[size_t(i)])) return store_failed(out, op_delete, s);
        if (!s.end_phase()) return store_failed(out, op_delete, s);
        bool empty = false;
        if (!s.begin_phase(false) || !s.is_empty(&empty) || !s.end_phase()) return store_failed(out, op_delete, s);
        if (!empty) return failed(out, "delete: records or key entries are left after deleting every record");
        if (!s.close()) return failed(out, "close: %s", s.error);
        w.stop(op_delete, n);
    } else if (!s.close()) {
        return failed(out, "close: %s", s.error);
    }
    s.discard();
    return true;
}

bool run(StoreId id, const Plan& p, Results* out) {
    switch (id) {
        case store_engine: {
            EngineStore s(p.config, p.dir);
            return run_store(s, p, out);
        }
        case store_sqlite: {
            SqliteStore s(p.config, p.dir);
            return run_store(s, p, out);
        }
#ifdef TILLORA_HAVE_LMDB
        case store_lmdb: {
            LmdbStore s(p.config, p.dir, p.records);
            return run_store(s, p, out);
        }
#endif
        default: return failed(out, "store not built");
    }
}

// Runs one store's run in a child process, so that its peak memory is its own.
Results in_child(StoreId id, const Plan& p) {
    Results r;
    int fd[2];
    if (pipe(fd) != 0) {
        failed(&r, "pipe: %d", errno);
        return r;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
        failed(&r, "fork: %d", errno);
        return r;
    }
    if (pid == 0) {
        close(fd[0]);
        Results mine;
        mine.ok = run(id, p, &mine);
        mine.peak_kb += peak_kb_now();
        const ssize_t w = write(fd[1], &mine, sizeof mine);
        _exit(w == ssize_t(sizeof mine) ? 0 : 1);
    }
    close(fd[1]);
    const ssize_t got = read(fd[0], &r, sizeof r);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != ssize_t(sizeof r)) {
        r = Results{};
        failed(&r, "the run ended without results (wait status %d)", status);
    }
    return r;
}

// ---- printing ----

using Round = std::array<Results, store_slots>;

// Prints one configuration's table; false when a run failed.
bool print_config(Config config, const Plan& p, const std::vector<Round>& rounds) {
    bool all_ok = true;
    for (size_t r = 0; r < rounds.size(); ++r)
        for (int s = 0; s < store_count; ++s)
            if (!rounds[r][size_t(s)].ok) {
                std::printf("  FAILED: %s, round %zu: %s\n", store_names[s], r + 1, rounds[r][size_t(s)].error);
                all_ok = false;
            }

    std::printf("  %-20s %12s", "operation", "engine op/s");
    for (int s = 1; s < store_count; ++s) std::printf(" %12s %10s %10s", (std::string(store_names[s]) + " op/s").c_str(),
                                                   "ratio min", "ratio med");
    std::printf("\n");
    for (int op = 0; op < op_count; ++op) {
        if (!runs(p, op)) continue;
        std::vector<double> eng_ops;
        for (const Round& rd : rounds)
            if (rd[store_engine].ok) eng_ops.push_back(rd[store_engine].ops[op]);
        std::printf("  %-20s %12.0f", op_names[op], median(eng_ops));
        for (int s = 1; s < store_count; ++s) {
            std::vector<double> peer, ratio;
            for (const Round& rd : rounds) {
                if (!rd[size_t(s)].ok) continue;
                peer.push_back(rd[size_t(s)].ops[op]);
                if (rd[store_engine].ok) ratio.push_back(rd[store_engine].ops[op] / rd[size_t(s)].ops[op]);
            }
            if (ratio.empty())
                std::printf(" %12.0f %10s %10s", median(peer), "-", "-");
            else
                std::printf(" %12.0f %10.2f %10.2f", median(peer), *std::min_element(ratio.begin(), ratio.end()),
                            median(ratio));
        }
        std::printf("\n");
    }
    std::printf("  %-20s", "peak memory KiB, max");
    for (int s = 0; s < store_count; ++s) {
        long peak = 0;
        for (const Round& rd : rounds)
            if (rd[size_t(s)].ok) peak = std::max(peak, rd[size_t(s)].peak_kb);
        if (s == 0)
            std::printf(" %12ld", peak);
        else
            std::printf(" %12ld %10s %10s", peak, "", "");
    }
    std::printf("\n\n  engine system calls per operation\n");
    std::printf("  %-20s %8s %8s %8s %8s\n", "operation", "reads", "writes", "locks", "other");
    for (int op = 0; op < op_count; ++op) {
        if (!runs(p, op)) continue;
        std::printf("  %-20s", op_names[op]);
        for (int c = 0; c < 4; ++c) {
            std::vector<double> v;
            for (const Round& rd : rounds)
                if (rd[store_engine].ok) v.push_back(rd[store_engine].calls[op][c]);
            std::printf(" %8.2f", median(v));
        }
        std::printf("\n");
    }

    if (config == Config::shared) {
        const char* const names[3] = {"Madd", "Mfind", "Mread"};
        std::vector<const Results*> counted;
        for (const Round& rd : rounds)
            if (rd[store_engine].ok && rd[store_engine].has_shared_calls) counted.push_back(&rd[store_engine]);
        if (!counted.empty()) {
            std::printf("\n  system calls per operation, shared use (%d each after the scans)\n",
                        std::min(count_calls_max, p.records));
            std::printf("  %-8s %8s %8s %8s %8s\n", "", "reads", "writes", "locks", "other");
            for (int i = 0; i < 3; ++i) {
                std::printf("  %-8s", names[i]);
                for (int c = 0; c < 4; ++c) {
                    std::vector<double> v;
                    for (const Results* r : counted) v.push_back(r->shared_calls[i][c]);
                    std::printf(" %8.2f", median(v));
                }
                std::printf("\n");
            }
        }
    }
    return all_ok;
}

void print_config_header(Config config, const Plan& p, int rounds) {
    std::printf("\n%s: %d records, %d round%s\n", config_names[int(config)], p.records, rounds, rounds == 1 ? "" : "s");
    switch (config) {
        case Config::exclusive:
            std::printf("  engine: exclusive open, write mode 0 (changed nodes kept until evicted or closed)\n");
            std::printf("  SQLite: one transaction for the whole run (committed by the close, timed with delete),\n"
                        "          synchronous=OFF, journal_mode=DELETE\n");
            if (store_count > 2)
                std::printf("  LMDB:   one write transaction per phase, reads in one read transaction, MDB_NOSYNC\n");
            std::printf("  nothing is forced to disk\n");
            break;
        case Config::shared:
            std::printf("  engine: create, close, open shared ('S', access 2), write mode 1; update and delete\n"
                        "          lock the record as the programs do (Msetrec, Mupdate or Mdelete, Mfreerec)\n");
            std::printf("  SQLite: autocommit (one statement per operation and per scan step), synchronous=OFF,\n"
                        "          journal_mode=DELETE\n");
            if (store_count > 2)
                std::printf("  LMDB:   one transaction per operation and per scan step, MDB_NOSYNC\n");
            std::printf("  nothing is forced to disk except the engine's own commit when its file grew\n");
            break;
        case Config::durable:
            std::printf("  engine: shared ('S', access 2), write mode 1, record locks as in shared use; the engine\n"
                        "          forces data to disk by itself only when the file grew, so this program commits\n"
                        "          the handle (fdatasync) after every add, update and delete\n");
            std::printf("  SQLite: journal_mode=WAL, synchronous=FULL, autocommit\n");
            if (store_count > 2)
                std::printf("  LMDB:   one transaction per operation, default sync (data and meta page synced)\n");
            std::printf("  add, update and delete only, on at most %d records\n", durable_records_max);
            break;
    }
    std::printf("  ratio = engine op/s / peer op/s within a round (above 1: the engine is faster)\n\n");
}

// Exclusive add and find + read at one size, engine beside SQLite; false when a run failed.
bool scaling_line(const std::string& dir, int records, bool skip) {
    std::printf("  %9d", records);
    if (skip) {
        std::printf("   skipped (--quick)\n");
        return true;
    }
    std::fflush(stdout);
    Plan p;
    p.config = Config::exclusive;
    p.records = records;
    p.add_find_only = true;
    p.dir = dir;
    const Results e = in_child(store_engine, p);
    const Results q = in_child(store_sqlite, p);
    if (!e.ok || !q.ok) {
        std::printf("   FAILED: %s\n", !e.ok ? e.error : q.error);
        if (!e.ok && !q.ok) std::printf("  %9s   FAILED (SQLite): %s\n", "", q.error);
        return false;
    }
    std::printf(" %12.0f %12.0f %7.2f %12.0f %12.0f %7.2f\n", e.ops[op_add], q.ops[op_add], e.ops[op_add] / q.ops[op_add],
                e.ops[op_find], q.ops[op_find], e.ops[op_find] / q.ops[op_find]);
    return true;
}

// What a failed run may have left behind.
void remove_files(const std::string& dir) {
    for (const char* name : {"/INVENT.DAT", "/invent.sqlite", "/invent.sqlite-journal", "/invent.sqlite-wal",
                             "/invent.sqlite-shm", "/lmdb/data.mdb", "/lmdb/lock.mdb"})
        std::remove((dir + name).c_str());
    rmdir((dir + "/lmdb").c_str());
}

int usage() {
    std::fprintf(stderr, "usage: engine_bench [--records N] [--rounds R] [--quick] [DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int records = -1, rounds = -1;
    bool quick = false;
    const char* dir_arg = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--records" && i + 1 < argc) {
            if (!parse_count(argv[++i], 1, 10000000, &records)) return usage();
        } else if (a == "--rounds" && i + 1 < argc) {
            if (!parse_count(argv[++i], 1, 100, &rounds)) return usage();
        } else if (a.size() > 0 && a[0] != '-' && dir_arg == nullptr) {
            dir_arg = argv[i];
        } else {
            return usage();
        }
    }
    if (records < 0) records = quick ? 20000 : 100000;
    if (rounds < 0) rounds = quick ? 1 : 3;

    char tmpl[] = "/tmp/engine_bench_XXXXXX";
    const char* made = dir_arg == nullptr ? mkdtemp(tmpl) : nullptr;
    if (dir_arg == nullptr && made == nullptr) {
        std::fprintf(stderr, "engine_bench: no temporary directory\n");
        return 1;
    }
    const std::string dir = dir_arg != nullptr ? dir_arg : made;

    double load[1] = {0};
    const bool have_load = getloadavg(load, 1) == 1;
    std::printf("engine_bench: %d inventory records (51 fields, 4 string keys), %d round%s, files in %s\n", records,
                rounds, rounds == 1 ? "" : "s", dir.c_str());
    std::printf("machine: %ld processors online", sysconf(_SC_NPROCESSORS_ONLN));
    if (have_load) std::printf(", load average %.2f at the start", load[0]);
    std::printf(" (a shared machine: read the ratios, not the absolute figures)\n");
    std::printf("peers: SQLite %s (same 51 columns and 4 indexes, page size 1024)", sqlite3_libversion());
#ifdef TILLORA_HAVE_LMDB
    std::printf(", LMDB %d.%d.%d (main database by key 1, a duplicate-sorted database per key 2..4)",
                MDB_VERSION_MAJOR, MDB_VERSION_MINOR, MDB_VERSION_PATCH);
#else
    std::printf("; LMDB was not found when this program was built");
#endif
    std::printf("\ndurability per configuration below; update changes the price and the supplier (key 2)\n");

    bool all_ok = true;
    for (Config config : {Config::exclusive, Config::shared, Config::durable}) {
        Plan p;
        p.config = config;
        p.records = config == Config::durable ? std::min(records, durable_records_max) : records;
        p.dir = dir;
        print_config_header(config, p, rounds);
        std::fflush(stdout);
        std::vector<Round> results(static_cast<size_t>(rounds));
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; i < store_count; ++i) {
                const int s = (r + i) % store_count;   // the order turns from round to round
                results[size_t(r)][size_t(s)] = in_child(StoreId(s), p);
            }
        if (!print_config(config, p, results)) all_ok = false;
        std::fflush(stdout);
    }

    std::printf("\nscaling: exclusive configuration, engine beside SQLite, one round each (close not timed)\n");
    std::printf("  %9s %12s %12s %7s %12s %12s %7s\n", "records", "engine add", "SQLite add", "ratio", "engine find",
                "SQLite find", "ratio");
    for (int n : {10000, 100000, 1000000})
        if (!scaling_line(dir, n, quick && n == 1000000)) all_ok = false;

    remove_files(dir);
    if (made != nullptr) rmdir(dir.c_str());
    if (!all_ok) std::printf("\nengine_bench: a run failed (see FAILED above)\n");
    return all_ok ? 0 : 1;
}
