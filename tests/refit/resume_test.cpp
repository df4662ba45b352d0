// A whole conversion cut short at every change it makes on disk in turn (a
// write, a sync, a rename, a link into place, a removal), then run again as
// an operator would: every record of the old data set ends up converted, the
// version reads "4.05" only once everything is, and nothing still needed is
// ever removed. Also cuts of the second run, and a second run on a full disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/faults.h"
#include "support/kill_files.h"

namespace {

namespace fs = std::filesystem;

class Resume : public RefitTest {
protected:
    void SetUp() override {
        RefitTest::SetUp();
        ASSERT_TRUE(oldset::write_data_set(sizes));
    }
    // One run as the operator answers: Y, then Enter at every message.
    int run_refit() {
        vb.clear_script();
        vb.keys({'Y'});
        for (int i = 0; i < 40; ++i) vb.keys({kit::key::enter});
        dict::reset_file_table();
        return refit::run();
    }
    std::string version() const { return verify::bytes("Ret_sys.dat").substr(4, 4); }
    // Hidden files a run builds in; none may stay once a run has ended.
    static std::vector<std::string> hidden_files() {
        std::vector<std::string> found;
        for (const char* dir : {".", "months"})
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string()[0] == '.') found.push_back(e.path().string());
        return found;
    }
    void fresh_data_set() {
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        ASSERT_TRUE(oldset::write_data_set(sizes));
    }

    oldset::Sizes sizes;
};

TEST_F(Resume, EveryCutOfTheFirstOrSecondRunIsCompletedByTheNext) {
    int cuts = 0;
    for (uint32_t k = 1;; ++k) {
        ASSERT_LT(k, 5000u) << "the run never ends";
        SCOPED_TRACE("cut " + std::to_string(k));
        fresh_data_set();
        const bool killed = tsup::killed_at_change(k, [this] { (void)run_refit(); });
        if (!killed) {
            EXPECT_EQ(joined(verify::data_set(sizes)), "") << "the uncut run";
            break;
        }
        ++cuts;
        // The stamp is the last change that matters: before it, the data set
        // reads as not converted; after it, all of it is.
        if (version() == "4.05") {
            EXPECT_EQ(joined(verify::data_set(sizes)), "");
        }
        // Every fourth cut, the second run is cut too.
        if (k % 4 == 0) (void)tsup::killed_at_change(1 + k % 37, [this] { (void)run_refit(); });
        EXPECT_EQ(run_refit(), refit::exit_no_program) << "the run after the cut converts and hands over";
        EXPECT_EQ(joined(verify::data_set(sizes)), "");
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
        if (HasFailure()) break;
    }
    EXPECT_GE(cuts, 200) << "every change of the conversion is a cut";
}

TEST_F(Resume, ASecondRunOnAFullDiskLeavesItForTheThird) {
    ASSERT_TRUE(tsup::killed_at_change(60, [this] { (void)run_refit(); }));
    plat::FaultFiles ff;
    plat::set_files(&ff);
    ff.disk_full(plat::FaultFiles::nth(5).always());
    const int second = run_refit();
    plat::set_files(nullptr);
    EXPECT_EQ(second, refit::exit_incomplete);
    EXPECT_NE(version(), "4.05");
    EXPECT_TRUE(shown("The conversion is not complete: run refit again"));

    EXPECT_EQ(run_refit(), refit::exit_no_program);
    EXPECT_EQ(joined(verify::data_set(sizes)), "");
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

}  // namespace
