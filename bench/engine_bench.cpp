// The record operations with the inventory layout (51 fields, 4 string keys)
// against SQLite doing the same work on a table of the same columns with the
// same four indexes (page size 1024, synchronous OFF):
//   add 100 000 records; find every record by key 1 in random order and read
//   it; step over all records by each key, reading each.
// Ours runs in exclusive use (write mode 3, the default of an exclusive open,
// and write mode 0, nodes kept until close) against SQLite in one transaction,
// and in shared use (write mode 1, as the programs open their files) against
// SQLite with one statement per operation and normal locking. Each run is a
// child process, so its peak memory is its own. Prints operations per second,
// peak memory, and the ratio ours / SQLite in operations per second (above 1:
// ours is faster). Peak memory is counted beyond the generated test data.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dictionary/field_lists.h"
#include "dictionary/records.h"
#include "engine/engine.h"
#include "platform/platform.h"

namespace {

constexpr int records = 100000;
constexpr int step_keys = 4;
constexpr int results = 2 + step_keys;   // add, find + read, step + read per key

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The values of record i, the same for both engines.
struct Row {
    std::string key, supplier, category, description, unit, size;
    int16_t a = 0, b = 0;
    float price = 0, cost = 0;
    double value = 0;
    uint8_t flags[48] = {}, history[144] = {};
};

Row make_row(int i, std::mt19937& rng) {
    Row r;
    char buf[64];
    std::snprintf(buf, sizeof buf, "I%08u", unsigned(i) * 2654435761u % 100000000u);
    r.key = buf;
    std::snprintf(buf, sizeof buf, "SUPPLIER %04u", unsigned(rng() % 500));
    r.supplier = buf;
    std::snprintf(buf, sizeof buf, "CAT%03u", unsigned(rng() % 60));
    r.category = buf;
    std::snprintf(buf, sizeof buf, "ITEM %u %u DESCRIPTION", unsigned(rng() % 100000), unsigned(i));
    r.description = buf;
    r.unit = "EA";
    r.size = i % 3 == 0 ? "" : "LARGE";
    r.a = int16_t(rng() % 1000);
    r.b = int16_t(i % 7);
    r.price = float(rng() % 100000) / 100.0f;
    r.cost = r.price * 0.6f;
    r.value = double(r.price) * 3.0;
    for (int j = 0; j < 48; ++j) r.flags[j] = uint8_t(rng());
    for (int j = 0; j < 144; ++j) r.history[j] = uint8_t(j + i);
    return r;
}

std::vector<Row> make_rows() {
    std::mt19937 rng(7);
    std::vector<Row> rows;
    rows.reserve(records);
    for (int i = 0; i < records; ++i) rows.push_back(make_row(i, rng));
    return rows;
}

std::vector<int> random_order() {
    std::vector<int> order(records);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    return order;
}

void copy_text(char* dst, size_t size, const std::string& s) {
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

void fill_inventory(const Row& r) {
    dict::InventoryRecord& v = dict::inventory_rec;
    v = dict::InventoryRecord{};
    copy_text(v.item_key, sizeof v.item_key, r.key);
    copy_text(v.f2, sizeof v.f2, r.supplier);
    copy_text(v.f3, sizeof v.f3, r.category);
    copy_text(v.f4, sizeof v.f4, r.description);
    copy_text(v.f5, sizeof v.f5, r.unit);
    copy_text(v.f6, sizeof v.f6, r.size);
    v.f12 = r.a;
    v.f13 = r.b;
    v.f14 = r.price;
    v.f15 = r.cost;
    v.value_double = r.value;
    v.value_single = float(r.value);
    v.f21 = r.price;
    v.f31 = r.cost;
    std::memcpy(v.f47, r.flags, sizeof v.f47);
    std::memcpy(v.f48, r.history, sizeof v.f48);
}

// The B fields' lengths follow the last record read; put them back before an add.
void reset_byte_lengths(eng::FieldDesc* list) {
    for (eng::FieldDesc* d = list; d->type != 'E'; ++d)
        if (d->type == 'B' && d->capacity > 0) d->length = d->capacity;
}

// System calls per operation of a shared open: reads, writes, locks, other.
constexpr int counted_ops = 3;
const char* const counted_names[counted_ops] = {"Madd", "Mfind", "Mread"};

struct Results {
    double ops[results] = {};
    double calls[counted_ops][4] = {};
    long peak_kb = 0;   // peak resident size beyond the generated test data
    bool ok = false;
};

long peak_kb_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// ---- ours ----

void add_calls(double* into, const plat::CallCounts& c, int n) {
    into[0] += double(c.reads) / n;
    into[1] += double(c.writes) / n;
    into[2] += double(c.locks) / n;
    into[3] += double(c.other) / n;
}

// System calls of 1000 further adds, and of 1000 finds and reads, one by one.
bool count_calls(bf::Fcb& f, eng::FieldDesc* list, const std::vector<Row>& rows, Results* out) {
    constexpr int n = 1000;
    plat::reset_call_counts();
    for (int i = 0; i < n; ++i) {
        Row r = rows[size_t(i)];
        r.key += "X";
        fill_inventory(r);
        reset_byte_lengths(list);
        if (eng::Madd(&f, list) != st::ok) return false;
    }
    add_calls(out->calls[0], plat::call_counts(), n);
    for (int i = 0; i < n; ++i) {
        char key[16];
        copy_text(key, sizeof key, rows[size_t(i) * 7].key);
        plat::reset_call_counts();
        if (eng::Mfind(&f, 1, key, 'S', 1) != st::ok) return false;
        add_calls(out->calls[1], plat::call_counts(), n);
        plat::reset_call_counts();
        if (eng::Mread(&f, list) != st::ok) return false;
        add_calls(out->calls[2], plat::call_counts(), n);
    }
    return true;
}

bool run_ours(const std::string& dir, char share, int16_t mode, Results* out) {
    const std::vector<Row> rows = make_rows();
    const std::vector<int> order = random_order();
    out->peak_kb = -peak_kb_now();
    const std::string path = dir + "/INVENT.DAT";
    std::remove(path.c_str());
    static uint8_t rec_buf[8192];
    bf::Fcb f;
    eng::FieldDesc* list = dict::inventory_fields;
    if (eng::Mcreate(&f, path.c_str(), rec_buf, sizeof rec_buf, share, 1, nullptr) != 0) return false;
    if (share == 'S') {
        // As the programs do: close the new file and open it shared.
        if (eng::Mclose(&f) != 0 || eng::Mopen(&f, path.c_str(), rec_buf, sizeof rec_buf, 'S', 2, nullptr) != 0)
            return false;
    }
    if (eng::Mmode(&f, mode) != 0) return false;

    Clock::time_point t = Clock::now();
    for (const Row& r : rows) {
        fill_inventory(r);
        reset_byte_lengths(list);
        if (eng::Madd(&f, list) != 0) {
            std::fprintf(stderr, "Madd failed\n");
            return false;
        }
    }
    out->ops[0] = records / seconds_since(t);

    t = Clock::now();
    for (int i : order) {
        char key[16];
        copy_text(key, sizeof key, rows[size_t(i)].key);
        if (eng::Mfind(&f, 1, key, 'S', 1) != 0 || eng::Mread(&f, list) != 0 ||
            dict::inventory_rec.f13 != rows[size_t(i)].b) {
            std::fprintf(stderr, "Mfind/Mread failed\n");
            return false;
        }
    }
    out->ops[1] = records / seconds_since(t);

    for (int k = 1; k <= step_keys; ++k) {
        t = Clock::now();
        int n = 0;
        for (int16_t s = eng::Mstep(&f, int16_t(k), 3); s == 0; s = eng::Mstep(&f, int16_t(k), 1)) {
            if (eng::Mread(&f, list) != 0) return false;
            ++n;
        }
        if (n != records) {
            std::fprintf(stderr, "step by key %d saw %d records\n", k, n);
            return false;
        }
        out->ops[1 + k] = records / seconds_since(t);
    }
    if (share == 'S' && !count_calls(f, list, rows, out)) {
        std::fprintf(stderr, "an operation of the call count failed\n");
        return false;
    }
    return eng::Mclose(&f) == 0;
}

// ---- SQLite ----

const char* column_type(char t) {
    switch (t) {
        case 'S': return "TEXT";
        case 'B': return "BLOB";
        case 'I': case 'H': case 'L': return "INTEGER";
        default: return "REAL";
    }
}

bool exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), err != nullptr ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

void bind_row(sqlite3_stmt* st, const eng::FieldDesc* list) {
    for (int i = 0; list[i].type != 'E'; ++i) {
        const eng::FieldDesc& d = list[i];
        const int col = i + 1;
        switch (d.type) {
            case 'S': sqlite3_bind_text(st, col, static_cast<const char*>(d.field), -1, SQLITE_STATIC); break;
            case 'B': sqlite3_bind_blob(st, col, d.field, d.length, SQLITE_STATIC); break;
            case 'I': case 'H': {
                int16_t v;
                std::memcpy(&v, d.field, 2);
                sqlite3_bind_int(st, col, v);
                break;
            }
            case 'F': {
                float v;
                std::memcpy(&v, d.field, 4);
                sqlite3_bind_double(st, col, v);
                break;
            }
            default: {
                double v;
                std::memcpy(&v, d.field, 8);
                sqlite3_bind_double(st, col, v);
            }
        }
    }
}

// Copies one result row into the field variables, as a read would.
void read_row(sqlite3_stmt* st, const eng::FieldDesc* list) {
    for (int i = 0; list[i].type != 'E'; ++i) {
        const eng::FieldDesc& d = list[i];
        switch (d.type) {
            case 'S': {
                const unsigned char* s = sqlite3_column_text(st, i);
                std::memset(d.field, 0, size_t(d.length));
                if (s != nullptr) std::strncpy(static_cast<char*>(d.field), reinterpret_cast<const char*>(s),
                                               size_t(d.length - 1));
                break;
            }
            case 'B': {
                const void* b = sqlite3_column_blob(st, i);
                const int n = std::min(sqlite3_column_bytes(st, i), int(d.capacity > 0 ? d.capacity : d.length));
                if (b != nullptr) std::memcpy(d.field, b, size_t(n));
                break;
            }
            case 'I': case 'H': {
                const int16_t v = int16_t(sqlite3_column_int(st, i));
                std::memcpy(d.field, &v, 2);
                break;
            }
            case 'F': {
                const float v = float(sqlite3_column_double(st, i));
                std::memcpy(d.field, &v, 4);
                break;
            }
            default: {
                const double v = sqlite3_column_double(st, i);
                std::memcpy(d.field, &v, 8);
            }
        }
    }
}

bool run_sqlite(const std::string& dir, bool one_transaction, Results* out) {
    const std::vector<Row> rows = make_rows();
    const std::vector<int> order = random_order();
    out->peak_kb = -peak_kb_now();
    const std::string path = dir + "/invent.sqlite";
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    eng::FieldDesc* list = dict::inventory_fields;
    const int n_fields = 51;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    std::string create = "CREATE TABLE inv(";
    std::string insert = "INSERT INTO inv VALUES(";
    for (int i = 0; i < n_fields; ++i) {
        create += i ? ", c" : "c";
        create += std::to_string(i + 1);
        create += ' ';
        create += column_type(list[i].type);
        insert += i ? ", ?" : "?";
    }
    create += ")";
    insert += ")";
    if (!exec(db, "PRAGMA page_size = 1024") || !exec(db, "PRAGMA synchronous = OFF") || !exec(db, create) ||
        !exec(db, "CREATE UNIQUE INDEX k1 ON inv(c1)") || !exec(db, "CREATE INDEX k2 ON inv(c2)") ||
        !exec(db, "CREATE INDEX k3 ON inv(c3)") || !exec(db, "CREATE INDEX k4 ON inv(c4)"))
        return false;

    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM inv WHERE c1 = ?", -1, &find, nullptr);

    Clock::time_point t = Clock::now();
    if (one_transaction && !exec(db, "BEGIN")) return false;
    for (const Row& r : rows) {
        fill_inventory(r);
        reset_byte_lengths(list);
        bind_row(ins, list);
        if (sqlite3_step(ins) != SQLITE_DONE) return false;
        sqlite3_reset(ins);
    }
    out->ops[0] = records / seconds_since(t);

    t = Clock::now();
    for (int i : order) {
        sqlite3_bind_text(find, 1, rows[size_t(i)].key.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(find) != SQLITE_ROW) return false;
        read_row(find, list);
        sqlite3_reset(find);
        if (dict::inventory_rec.f13 != rows[size_t(i)].b) return false;
    }
    out->ops[1] = records / seconds_since(t);

    for (int k = 1; k <= step_keys; ++k) {
        std::string c(1, 'c');
        c += std::to_string(k);
        t = Clock::now();
        int n = 0;
        if (one_transaction) {
            // One statement walks the index.
            sqlite3_stmt* walk = nullptr;
            sqlite3_prepare_v2(db, ("SELECT * FROM inv ORDER BY " + c + ", rowid").c_str(), -1, &walk, nullptr);
            while (sqlite3_step(walk) == SQLITE_ROW) {
                read_row(walk, list);
                ++n;
            }
            sqlite3_finalize(walk);
        } else {
            // One statement per step: the row after the last one seen.
            sqlite3_stmt* first = nullptr;
            sqlite3_stmt* next = nullptr;
            sqlite3_prepare_v2(db, ("SELECT rowid, * FROM inv ORDER BY " + c + ", rowid LIMIT 1").c_str(), -1,
                               &first, nullptr);
            sqlite3_prepare_v2(db,
                               ("SELECT rowid, * FROM inv WHERE (" + c + ", rowid) > (?, ?) ORDER BY " + c +
                                ", rowid LIMIT 1")
                                   .c_str(),
                               -1, &next, nullptr);
            std::string last;
            sqlite3_int64 last_id = 0;
            sqlite3_stmt* st = first;
            while (sqlite3_step(st) == SQLITE_ROW) {
                last_id = sqlite3_column_int64(st, 0);
                const unsigned char* v = sqlite3_column_text(st, k);
                last = v != nullptr ? reinterpret_cast<const char*>(v) : "";
                ++n;
                sqlite3_reset(st);
                sqlite3_bind_text(next, 1, last.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(next, 2, last_id);
                st = next;
            }
            sqlite3_reset(st);
            sqlite3_finalize(first);
            sqlite3_finalize(next);
        }
        if (n != records) {
            std::fprintf(stderr, "sqlite step by key %d saw %d rows\n", k, n);
            return false;
        }
        out->ops[1 + k] = records / seconds_since(t);
    }
    if (one_transaction && !exec(db, "COMMIT")) return false;
    sqlite3_finalize(ins);
    sqlite3_finalize(find);
    return sqlite3_close(db) == SQLITE_OK;
}

// Runs `work` in a child process and collects its figures and peak memory.
template <typename Work>
Results in_child(Work work) {
    Results r;
    int fd[2];
    if (pipe(fd) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        Results mine;
        mine.ok = work(&mine);
        mine.peak_kb += peak_kb_now();
        const ssize_t w = write(fd[1], &mine, sizeof mine);
        _exit(w == ssize_t(sizeof mine) ? 0 : 1);
    }
    close(fd[1]);
    if (read(fd[0], &r, sizeof r) != ssize_t(sizeof r)) r.ok = false;
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

const char* const op_names[results] = {"Madd",        "Mfind+Mread key 1", "Mstep+Mread key 1",
                                       "Mstep+Mread key 2", "Mstep+Mread key 3", "Mstep+Mread key 4"};

void print(const char* title, const Results& ours, const char* other_title, const Results& other) {
    std::printf("\n%s  vs  %s\n", title, other_title);
    if (!ours.ok || !other.ok) {
        std::printf("  run failed (ours %s, SQLite %s)\n", ours.ok ? "ok" : "failed", other.ok ? "ok" : "failed");
        return;
    }
    std::printf("  %-20s %14s %14s %8s\n", "operation", "ours op/s", "SQLite op/s", "ratio");
    for (int i = 0; i < results; ++i)
        std::printf("  %-20s %14.0f %14.0f %8.2f\n", op_names[i], ours.ops[i], other.ops[i], ours.ops[i] / other.ops[i]);
    std::printf("  %-20s %11ld KiB %11ld KiB\n", "peak memory", ours.peak_kb, other.peak_kb);
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/engine_bench_XXXXXX";
    const std::string dir = argc > 1 ? argv[1] : mkdtemp(tmpl);
    std::printf("engine_bench: %d inventory records (51 fields, 4 string keys) in %s\n", records, dir.c_str());
    std::fflush(stdout);

    const Results sql_txn = in_child([&](Results* r) { return run_sqlite(dir, true, r); });
    const Results e3 = in_child([&](Results* r) { return run_ours(dir, 'E', 3, r); });
    print("ours exclusive, write mode 3", e3, "SQLite one transaction", sql_txn);
    const Results e0 = in_child([&](Results* r) { return run_ours(dir, 'E', 0, r); });
    print("ours exclusive, write mode 0", e0, "SQLite one transaction", sql_txn);
    std::fflush(stdout);
    const Results sql_each = in_child([&](Results* r) { return run_sqlite(dir, false, r); });
    const Results s1 = in_child([&](Results* r) { return run_ours(dir, 'S', 1, r); });
    print("ours shared, write mode 1", s1, "SQLite statement per operation", sql_each);
    if (s1.ok) {
        std::printf("\n  system calls per operation, shared use (1000 each after the run above)\n");
        std::printf("  %-8s %8s %8s %8s %8s\n", "", "reads", "writes", "locks", "other");
        for (int i = 0; i < counted_ops; ++i)
            std::printf("  %-8s %8.2f %8.2f %8.2f %8.2f\n", counted_names[i], s1.calls[i][0], s1.calls[i][1],
                        s1.calls[i][2], s1.calls[i][3]);
    }

    std::remove((dir + "/INVENT.DAT").c_str());
    std::remove((dir + "/invent.sqlite").c_str());
    if (argc <= 1) rmdir(dir.c_str());
    return e3.ok && e0.ok && s1.ok && sql_txn.ok && sql_each.ok ? 0 : 1;
}
