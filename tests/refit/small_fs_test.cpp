// The conversions on a real file system that runs out of space: a small
// tmpfs, mounted where the test may mount one (skipped elsewhere), at sizes
// from too small for anything to big enough for everything.
#include "fixture.h"

#include <sys/mount.h>
#include <unistd.h>

#include <map>

namespace {

class SmallFileSystem : public RefitTest {
protected:
    // Mounts a tmpfs of `kib` KiB on "small" and makes it current; false
    // when this machine does not let the test mount one.
    bool mount_small(int kib) {
        fs::create_directories("small");
        const std::string options = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", "small", "tmpfs", 0, options.c_str()) != 0) return false;
        mounted_ = true;
        fs::current_path("small");
        return true;
    }
    void unmount() {
        if (!mounted_) return;
        fs::current_path("..");
        // A file the engine could not close keeps its handle: detach lazily.
        (void)::umount2("small", MNT_DETACH);
        mounted_ = false;
    }
    void TearDown() override {
        unmount();
        RefitTest::TearDown();
    }
    bool mounted_ = false;
};

TEST_F(SmallFileSystem, OldFilesAndArchivesSurviveAFullDisk) {
    const char* const old_names[] = {"Invent.old", "apsup.old", "apjournl.old", "tendsumm.old"};
    bool everything_fitted = false;
    int ran_out = 0;   // sizes at which the conversion met a full disk
    for (int kib = 16; kib <= 480 && !everything_fitted; kib += 4) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        if (!mount_small(kib)) GTEST_SKIP() << "no tmpfs can be mounted here";
        dict::reset_file_table();
        std::memcpy(refit::version_text, "3.30", 5);
        // The old files, then the archives as far as they fit.
        bool written = oldset::write_inventory("Invent.old", 30, 0) && oldset::write_suppliers("apsup.old", 10, 0) &&
                       oldset::write_journal("apjournl.old", 20, 0) && oldset::write_tenders("tendsumm.old", 5, 0);
        fs::create_directory("months");
        fs::current_path("months");
        for (int k = 0; k < 2 && written; ++k) {
            const int first = 100 * (k + 1);
            written = oldset::write_system(oldset::system_archives[k], "3.30") &&
                      oldset::write_suppliers(oldset::supplier_archives[k], oldset::archive_records, first) &&
                      oldset::write_inventory(oldset::inventory_archives[k], oldset::archive_records, first) &&
                      oldset::write_journal(oldset::journal_archives[k], oldset::archive_records, first);
        }
        fs::current_path("..");
        if (!written) {
            unmount();
            continue;   // too small for the data set itself
        }
        std::map<std::string, std::string> before;
        for (const char* f : old_names) before[f] = verify::bytes(f);
        for (const auto& e : fs::directory_iterator("months")) before[e.path().string()] = verify::bytes(e.path());

        vb.clear_script();
        for (int i = 0; i < 400; ++i) vb.key(kit::key::enter);
        const size_t keys_before = vb.at_keys().size();
        const refit::Outcome outcome[] = {refit::convert_inventory(), refit::convert_suppliers(),
                                          refit::convert_payables_journal(), refit::convert_tender_summary()};
        fs::current_path("months");
        refit::convert_archives();
        fs::current_path("..");
        const bool reported = vb.at_keys().size() > keys_before;

        for (const char* f : old_names) EXPECT_TRUE(verify::bytes(f) == before[f]) << f << " is intact";
        bool all_converted = true;
        for (int k = 0; k < 2; ++k) {
            const int first = 100 * (k + 1);
            const struct {
                std::string name;
                std::vector<std::string> (*verify)(const std::string&, int, int);
            } kinds[] = {
                {std::string("months/") + oldset::supplier_archives[k], verify::suppliers},
                {std::string("months/") + oldset::inventory_archives[k], verify::inventory},
                {std::string("months/") + oldset::journal_archives[k], verify::journal},
            };
            for (const auto& a : kinds) {
                if (verify::bytes(a.name) == before[a.name]) {
                    all_converted = false;   // left as it was
                    continue;
                }
                EXPECT_CLEAN(a.verify(a.name, oldset::archive_records, first));
            }
        }
        int complete = 0;
        for (auto o : outcome) complete += o == refit::Outcome::complete;
        if (complete < 4 || !all_converted) {
            ++ran_out;
            EXPECT_TRUE(reported || text(24, 20, 25) == "unable to create the file") << "a full disk is reported";
        }
        if (complete == 4) {
            EXPECT_CLEAN(verify::inventory("Invent.dat", 30));
            EXPECT_CLEAN(verify::journal("Apjournl.dat", 20));
        }
        everything_fitted = complete == 4 && all_converted;
        unmount();
        // The next size starts from an empty file system.
    }
    EXPECT_TRUE(everything_fitted) << "the largest size holds the whole conversion";
    EXPECT_GE(ran_out, 3) << "sizes between run out of space half way";
}

}  // namespace
