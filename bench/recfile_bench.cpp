// recfile check and dump of a large inventory file (1 000 000 records unless
// told otherwise): records per second of `check` (without and with the layout)
// and of `dump` to CSV, beside reading the same file with `cat` to /dev/null.
//   recfile_bench [records] [existing file to reuse]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "dictionary/field_lists.h"
#include "dictionary/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "recfile/check.h"
#include "recfile/dump.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Zero-fills and copies at most size - 1 bytes, so the field is always NUL-terminated and long
// text is cut; with size 8, "SUPPLIER 0042" becomes "SUPPLIE".
void text(char* dst, size_t size, const char* s) {
    std::memset(dst, 0, size);
    std::memcpy(dst, s, std::min(std::strlen(s), size - 1));
}

// The records of the inventory benchmark: four string keys, numbers, byte fields.
bool build(const std::string& path, int records) {
    bf::Fcb f;
    // Static, so the engine's work area for the file is not on the stack.
    static uint8_t buf[1024];
    if (eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', 1, nullptr) != 0) return false;
    if (eng::Mmode(&f, 0) != 0) return false;
    // A fixed seed makes every build give the same values.
    std::mt19937 rng(1);
    char b[64];
    dict::InventoryRecord& r = dict::inventory_rec;
    for (int i = 0; i < records; ++i) {
        r = dict::InventoryRecord{};
        // The multiply scatters keys; i of 1 gives 2654435761 % 100000000 = 54435761, "I54435761".
        std::snprintf(b, sizeof b, "I%08u", unsigned(i) * 2654435761u % 100000000u);
        text(r.item_key, sizeof r.item_key, b);
        std::snprintf(b, sizeof b, "SUPPLIER %04u", unsigned(rng() % 500));
        text(r.f2, sizeof r.f2, b);
        std::snprintf(b, sizeof b, "CAT%03u", unsigned(rng() % 60));
        text(r.f3, sizeof r.f3, b);
        std::snprintf(b, sizeof b, "Item number %d of the store", i);
        text(r.f4, sizeof r.f4, b);
        r.f12 = int16_t(rng() % 500);
        r.f14 = float(rng() % 100000) / 100.0f;
        r.value_double = double(rng() % 1000000) / 3.0;
        // The byte field is filled with random bytes.
        for (size_t k = 0; k < sizeof r.f47; ++k) r.f47[k] = uint8_t(rng());
        if (eng::Madd(&f, dict::inventory_fields) != 0) return false;
    }
    return eng::Mclose(&f) == 0;
}

void report(const char* what, double seconds, long long records) {
    std::printf("%-28s %8.2f s %12.0f records/s\n", what, seconds, double(records) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::string dir, path;
    if (argc > 2) {
        path = argv[2];
    } else {
        char tmpl[] = "/tmp/recfile_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        dir = tmpl;
        path = dir + "/Invent.dat";
    }
    // An existing file is reused untouched, and with no temporary directory it is not removed at
    // the end.
    if (!plat::files().exists(path.c_str())) {
        const auto t = Clock::now();
        if (!build(path, records)) {
            std::fprintf(stderr, "cannot build %s\n", path.c_str());
            return 1;
        }
        std::printf("built %d records in %.1f s\n", records, seconds_since(t));
    }

    auto t = Clock::now();
    // The path is quoted for the shell; reading the whole file here is the floor for reading it,
    // and it may also leave it cached for the runs that follow.
    const std::string cat = "cat '" + path + "' > /dev/null";
    if (std::system(cat.c_str()) != 0) return 1;
    const double cat_s = seconds_since(t);

    rf::Report r;
    rf::CheckOptions o;
    t = Clock::now();
    const int plain = rf::check(path, o, &r);
    const double check_s = seconds_since(t);
    // The record count from this first check is used for every rate printed.
    const long long n = r.records;
    std::ifstream size_of(path, std::ios::binary | std::ios::ate);
    // Opened at the end, so tellg gives the size in bytes.
    const double mb = double(size_of.tellg()) / 1e6;
    std::printf("%s: %lld records, %.0f MB, %d levels\n", path.c_str(), n, mb, int(r.levels.size()));

    // The same Report is reused; the second check adds the inventory layout.
    o.layout = rf::find_layout("inventory");
    t = Clock::now();
    const int with_layout = rf::check(path, o, &r);
    const double layout_s = seconds_since(t);

    std::ofstream null("/dev/null");
    rf::DumpOptions d;
    // The dump uses the same layout; its output goes to /dev/null and its messages to stderr.
    d.layout = o.layout;
    t = Clock::now();
    const int dumped = rf::dump(path, d, null, std::cerr);
    const double dump_s = seconds_since(t);

    report("cat > /dev/null", cat_s, n);
    std::printf("%-28s %8.0f MB/s\n", "", mb / cat_s);
    report("check", check_s, n);
    report("check --layout inventory", layout_s, n);
    report("dump --format csv (key 1)", dump_s, n);
    // Problems are printed, but the exit status stays 0.
    if (plain != 0 || with_layout != 0 || dumped != 0) std::printf("problems found: the file is not clean\n");
    // Only a directory made by this run is removed.
    if (!dir.empty()) {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
