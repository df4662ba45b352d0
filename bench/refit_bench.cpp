// refit's conversions on a generated data set of the previous release:
// 100 000 inventory records, 10 000 suppliers, 100 000 payables-journal
// records, 1 000 tender summaries and 200 purchase orders of 50 lines (all
// divided by the optional scale). Records per second of each conversion,
// beside copying the same files with `cp` (the I/O floor) and the ratio.
//   refit_bench [scale]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "old_set.h"
#include "refit/refit.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds `cp` takes to copy the files into a fresh directory.
double cp_seconds(const std::vector<std::string>& files) {
    fs::remove_all("cp_floor");
    fs::create_directory("cp_floor");
    std::string cmd = "cp";
    for (const auto& f : files) cmd += " '" + f + "'";
    cmd += " cp_floor/";
    const auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
    const double s = seconds_since(t);
    fs::remove_all("cp_floor");
    return s;
}

void report(const char* what, int records, double seconds, double floor) {
    std::printf("%-22s %8d records %8.3f s %10.0f records/s   cp %7.3f s   ratio %6.1f\n", what, records, seconds,
                records / seconds, floor, floor > 0 ? seconds / floor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int inventory = 100000 / scale, suppliers = 10000 / scale, journal = 100000 / scale,
              tenders = 1000 / scale, orders = std::max(1, 200 / scale), lines = 50;

    char tmpl[] = "/tmp/refit_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path start = fs::current_path();
    fs::current_path(tmpl);

    std::printf("generating the old data set...\n");
    std::vector<std::string> numbers;
    std::vector<std::string> line_files;
    for (int i = 0; i < orders; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%5d", (i + 1) % 100000);
        numbers.push_back(n);
        std::string file = "PO" + std::string(n) + ".dat";
        for (char& c : file)
            if (c == ' ') c = '0';
        line_files.push_back(file);
    }
    bool ok = oldset::write_inventory("Invent.old", inventory) && oldset::write_suppliers("apsup.old", suppliers) &&
              oldset::write_journal("apjournl.old", journal) && oldset::write_tenders("tendsumm.old", tenders) &&
              oldset::write_orders("Purchase.dat", numbers);
    for (int i = 0; i < orders && ok; ++i) ok = oldset::write_inventory(line_files[size_t(i)], lines, 1000 * (i + 1));
    if (!ok) {
        std::fprintf(stderr, "the old data set could not be written\n");
        return 1;
    }

    const double cp_inventory = cp_seconds({"Invent.old"});
    const double cp_suppliers = cp_seconds({"apsup.old"});
    const double cp_journal = cp_seconds({"apjournl.old"});
    const double cp_tenders = cp_seconds({"tendsumm.old"});
    const double cp_lines = cp_seconds(line_files);

    auto t = Clock::now();
    refit::Outcome o1 = refit::convert_inventory();
    report("inventory", inventory, seconds_since(t), cp_inventory);
    t = Clock::now();
    refit::Outcome o2 = refit::convert_suppliers();
    report("suppliers", suppliers, seconds_since(t), cp_suppliers);
    t = Clock::now();
    refit::Outcome o3 = refit::convert_payables_journal();
    report("payables journal", journal, seconds_since(t), cp_journal);
    t = Clock::now();
    refit::Outcome o4 = refit::convert_tender_summary();
    report("tender summary", tenders, seconds_since(t), cp_tenders);
    t = Clock::now();
    refit::convert_purchase_orders();
    report("purchase-order lines", orders * lines, seconds_since(t), cp_lines);

    const bool complete = o1 == refit::Outcome::complete && o2 == refit::Outcome::complete &&
                          o3 == refit::Outcome::complete && o4 == refit::Outcome::complete;
    fs::current_path(start);
    fs::remove_all(tmpl);
    if (!complete) std::fprintf(stderr, "a conversion was incomplete\n");
    return complete ? 0 : 1;
}
