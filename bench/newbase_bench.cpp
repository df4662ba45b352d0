// newbase: creating a whole data set (the chart of accounts, the system files
// and every empty record file), and rebuilding the lay-away index from many
// lay-aways (100 000 unless told otherwise): records per second, beside the
// time of writing the same number of bytes with plain write calls.
//   newbase_bench [lay-aways] [data sets]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "engine/engine.h"
#include "kit/kit.h"
#include "newbase/default_records.h"
#include "newbase/newbase.h"
#include "newbase/screen_steps.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uses a steady clock, so changes to the wall clock during a run do not skew the seconds.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// No terminal: nothing is shown, and nothing is asked of a run without failures.
class Quiet : public kit::Backend {
public:
    void show(const kit::Video&) override {}
    // Says a key is always ready, so any wait for a key ends at once instead of blocking the run.
    bool key_ready(int) override { return true; }
    // Every key request is counted; main reads a non-zero count as a prompt having come up, which
    // is how failures are detected, while answering with enter lets the run go on.
    int next_key() override {
        ++keys;
        return kit::key::enter;
    }
    uint8_t shift_flags() override { return 0; }
    void tone(unsigned, unsigned) override {}
    long seconds() override { return 0; }
    int keys = 0;
};

// Sums only regular files directly in the directory, without descending into subdirectories.
uintmax_t bytes_in(const fs::path& dir) {
    uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// Writes `total` bytes with plain write calls of `chunk` bytes into `files`
// new files, each made durable as the programs make theirs.
double plain_writes(const fs::path& dir, uintmax_t total, size_t chunk, int files) {
    std::vector<char> block(chunk, 'x');
    const Clock::time_point t = Clock::now();
    // The extra byte makes files times per_file at least total, so the remainder fits; with total
    // 9 and 3 files, per_file is 4 and the writes come to 4, 4 and 1.
    const uintmax_t per_file = total / uintmax_t(files) + 1;
    uintmax_t left = total;
    for (int i = 0; i < files && left > 0; ++i) {
        const std::string name = (dir / ("plain" + std::to_string(i))).string();
        // O_EXCL makes an existing file an error, and any failure gives -1 in place of seconds.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return -1;
        for (uintmax_t in_file = 0; in_file < per_file && left > 0;) {
            // Each write is the smallest of the chunk, the bytes left overall and the room left in
            // this file.
            const size_t n = size_t(std::min<uintmax_t>(chunk, std::min(left, per_file - in_file)));
            if (::write(fd, block.data(), n) != ssize_t(n)) return -1;
            in_file += n;
            left -= n;
        }
        // The fdatasync falls inside the timing, so the durability cost is counted as well as the
        // writes.
        if (::fdatasync(fd) != 0 || ::close(fd) != 0) return -1;
    }
    return seconds_since(t);
}

bool build_layaways(int count) {
    // Static, so the engine's work area for the file is not on the stack.
    static uint8_t area[8000];
    bf::Fcb f;
    if (eng::Mcreate(&f, "Layaways.dat", area, sizeof area, 'E', 1, nullptr) != st::ok) return false;
    if (eng::Mmode(&f, 0) != st::ok) return false;
    // Madd is given only the field list, so each record is filled through the dictionary's shared
    // layaway_rec.
    dict::LayawayRecord& r = dict::layaway_rec;
    for (int i = 0; i < count; ++i) {
        // Reset first, so no value carries over from the previous record.
        r = dict::LayawayRecord{};
        // Numbers wrap at 100000, so i of 100003 gives "00003" again.
        std::snprintf(r.layaway_no, sizeof r.layaway_no, "%05d", i % 100000);
        // The multiply scatters customer keys over 50000 values in unsigned arithmetic; i of 1
        // gives 2654435761 % 50000 = 35761, "CUST35761".
        std::snprintf(r.second_key, sizeof r.second_key, "CUST%05u", unsigned(i) * 2654435761u % 50000u);
        std::snprintf(r.listed_text, sizeof r.listed_text, "Lay-away %d", i);
        r.listed_value = float(i % 1000) + 0.25f;
        if (eng::Madd(&f, dict::layaway_fields) != st::ok) return false;
    }
    return eng::Mclose(&f) == st::ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int layaways = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int sets = argc > 2 ? std::atoi(argv[2]) : 20;
    Quiet quiet;
    kit::set_backend(&quiet);
    // A fixed date keeps the created data independent of the clock.
    kit::today = {15, 5, 96, 6};
    // The process id keeps simultaneous runs in separate directories.
    const fs::path root = fs::temp_directory_path() / ("newbase_bench_" + std::to_string(::getpid()));
    fs::create_directories(root / "sys");
    { std::FILE* tilo = std::fopen((root / "sys" / "TILO.exe").c_str(), "w"); if (tilo) std::fclose(tilo); }
    // Each data set's directory lies beside the system directory.
    if (!newbase::set_unattended("..\\sys")) return 1;

    // Whole data sets, each in a directory of its own.
    double created = 0;
    // These hold the last set's figures only; they size the plain-write comparison.
    uintmax_t set_bytes = 0;
    int set_files = 0;
    for (int i = 0; i < sets; ++i) {
        const fs::path dir = root / ("set" + std::to_string(i));
        fs::create_directory(dir);
        // create_data_set works in the current directory, so each set is made from inside its own.
        fs::current_path(dir);
        const Clock::time_point t = Clock::now();
        // The completeness check is inside the timed span.
        const bool ok = newbase::create_data_set('S') && newbase::data_set_complete();
        created += seconds_since(t);
        // A key read means some prompt appeared, so the set counts as failed even when both calls
        // succeeded.
        if (!ok || quiet.keys != 0) {
            std::fprintf(stderr, "data set %d was not created whole\n", i);
            return 1;
        }
        set_bytes = bytes_in(dir);
        // Counts every entry, directories included, while bytes_in counts only regular files.
        set_files = int(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
    }
    fs::current_path(root);
    fs::create_directory(root / "plain_sets");
    double plain = 0;
    for (int i = 0; i < sets; ++i) {
        const fs::path dir = root / "plain_sets" / std::to_string(i);
        fs::create_directory(dir);
        // The baseline writes each set's bytes in 1024-byte writes into as many files as a set
        // holds.
        plain += plain_writes(dir, set_bytes, 1024, set_files);
    }
    // The 77 accounts are a fixed figure per set, so accounts per second is 77 times the sets over
    // the total time.
    std::printf("data set: %d files, %ju bytes, 77 accounts: %.2f ms a set, %.0f accounts/s; "
                "plain writes of the same bytes into as many files: %.2f ms\n",
                set_files, set_bytes, 1000 * created / sets, 77.0 * sets / created, 1000 * plain / sets);

    // The lay-away index from `layaways` lay-aways.
    const fs::path dir = root / "layaways";
    fs::create_directory(dir);
    fs::current_path(dir);
    if (!build_layaways(layaways)) {
        std::fprintf(stderr, "could not build the lay-aways\n");
        return 1;
    }
    const Clock::time_point t = Clock::now();
    // Only the rebuild is timed; building the lay-aways is not.
    newbase::rebuild_layaway_index();
    const double rebuilt = seconds_since(t);
    // The index file is looked up in the current directory, where the rebuild ran.
    const uintmax_t index_bytes = fs::file_size("Lay_indx.dat");
    fs::create_directory(dir / "plain");
    const double plain_index = plain_writes(dir / "plain", index_bytes, 1024, 1);
    std::printf("lay-away index: %d records in %.2f s, %.0f records/s, %ju bytes; "
                "plain writes of the same bytes: %.3f s\n",
                layaways, rebuilt, layaways / rebuilt, index_bytes, plain_index);
    // Keys counted here came from building the lay-aways or from the rebuild.
    if (quiet.keys != 0) std::printf("(%d failures were acknowledged)\n", quiet.keys);

    // Leaves the tree before removing it, so the current directory is not inside what is deleted.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(root);
    return 0;
}
