// Insertion into the key index: 100 000 user-key entries in ascending and in
// random order and 100 000 records of 200 bytes, each in exclusive use with the
// nodes kept in the cache until close (write mode 0), in exclusive use with
// every node written at once (write mode 3, the default of an exclusive open),
// and in shared use (write mode 1, as the programs open their files). Prints
// entries per second, node reads and writes per insert (asked of the cache and
// done on disk), system calls per insert and the descents taken.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "blockfile/cache.h"
#include "engine/engine.h"
#include "index/index.h"
#include "index/search.h"
#include "platform/platform.h"

namespace {

constexpr int entries = 100000;
constexpr int record_size = 200;

enum class Load { ascending_keys, random_keys, records };

struct Setup {
    const char* name;
    char share;
    int16_t write_mode;
};

const char* load_name(Load l) {
    switch (l) {
        case Load::ascending_keys: return "user keys, ascending";
        case Load::random_keys: return "user keys, random order";
        default: return "records of 200 bytes";
    }
}

bool run(const std::string& dir, Load load, const Setup& setup) {
    const std::string path = dir + "/BENCH.DAT";
    std::remove(path.c_str());
    uint8_t rec_buf[16];
    bf::Fcb f;
    if (eng::Mcreate(&f, path.c_str(), rec_buf, sizeof rec_buf, setup.share, 1, nullptr) != 0 ||
        eng::Mmode(&f, setup.write_mode) != 0) {
        std::printf("cannot create %s\n", path.c_str());
        return false;
    }

    std::vector<int> order(entries);
    std::iota(order.begin(), order.end(), 0);
    if (load == Load::random_keys) std::shuffle(order.begin(), order.end(), std::mt19937(42));
    std::vector<uint8_t> record(record_size);
    for (int i = 0; i < record_size; ++i) record[size_t(i)] = uint8_t(i * 31);

    bf::reset_cache_stats();
    idx::reset_descent_stats();
    plat::reset_call_counts();
    const auto start = std::chrono::steady_clock::now();
    for (int n : order) {
        st::Status s;
        if (load == Load::records) {
            s = idx::idx_insert(f, 19, "", n + 1, record.data(), record_size);
        } else {
            char key[16];
            std::snprintf(key, sizeof key, "C%08d", n);
            s = idx::idx_insert(f, 1, key, n + 1, nullptr, 0);
        }
        if (s != 0) {
            std::printf("insert %d failed: %d\n", n, s);
            return false;
        }
    }
    const st::Status closed = eng::Mclose(&f);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bf::CacheStats cs = bf::cache_stats();
    const idx::DescentStats ds = idx::descent_stats();
    const plat::CallCounts cc = plat::call_counts();
    if (closed != 0) {
        std::printf("close failed: %d\n", closed);
        return false;
    }

    // The file holds every entry once, in order.
    if (eng::Mopen(&f, path.c_str(), rec_buf, sizeof rec_buf, 'E', 1, nullptr) != 0) return false;
    const int16_t key_no = load == Load::records ? 19 : 1;
    int count = 0;
    int32_t last = 0;
    bool ordered = true;
    for (st::Status s = idx::idx_first(f, key_no, nullptr, 0); s == 0; s = idx::idx_next(f, key_no, nullptr, 0)) {
        ordered = ordered && f.rec_addr > last;
        last = f.rec_addr;
        ++count;
    }
    const int32_t height = f.tree_height, blocks = f.next_block;
    if (eng::Mclose(&f) != st::ok) std::fprintf(stderr, "closing the bench file failed\n");

    const double n = entries;
    const uint64_t calls = cc.reads + cc.writes + cc.locks + cc.opens + cc.other;
    std::printf("%-26s %-22s %9.0f/s  reads %5.2f (disk %5.3f)  writes %5.2f (disk %5.3f)  "
                "syscalls %5.2f [r %.2f w %.2f lock %.2f other %.3f]  descents %6llu full %6llu shortcut  "
                "height %d, %d blocks%s\n",
                load_name(load), setup.name, n / seconds, double(cs.node_reads) / n, double(cs.disk_reads) / n,
                double(cs.node_writes) / n, double(cs.disk_writes) / n, double(calls) / n, double(cc.reads) / n,
                double(cc.writes) / n, double(cc.locks) / n, double(cc.other) / n,
                static_cast<unsigned long long>(ds.full), static_cast<unsigned long long>(ds.shortcut), height,
                blocks, count == entries && ordered ? "" : "  WRONG CONTENTS");
    return count == entries && ordered;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "";
    if (dir.empty()) {
        char tmpl[] = "/tmp/index_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        dir = tmpl;
    }
    const Setup setups[] = {
        {"exclusive, write mode 0", 'E', 0},
        {"exclusive, write mode 3", 'E', 3},
        {"shared, write mode 1", 'S', 1},
    };
    bool ok = true;
    for (const Setup& s : setups)
        for (Load l : {Load::ascending_keys, Load::random_keys, Load::records}) ok = run(dir, l, s) && ok;
    std::remove((dir + "/BENCH.DAT").c_str());
    if (argc <= 1) std::remove(dir.c_str());
    return ok ? 0 : 1;
}
