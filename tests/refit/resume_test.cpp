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

    // Adds a record that the old inventory list cannot read (it was written
    // with another list) to the old inventory file `name`.
    static void add_unreadable(const std::string& name, const char* key) {
        bf::Fcb f;
        static uint8_t buf[8192];
        ASSERT_EQ(eng::Mopen(&f, name.c_str(), buf, sizeof buf, 'E', 2, nullptr), st::ok);
        dict::inventory_rec = dict::InventoryRecord{};
        std::snprintf(dict::inventory_rec.item_key, sizeof dict::inventory_rec.item_key, "%s", key);
        EXPECT_EQ(eng::Madd(&f, dict::inventory_fields), st::ok);
        EXPECT_EQ(eng::Mclose(&f), st::ok);
    }
    static std::string progress_record() { return verify::bytes("Refit.log"); }
    static int count_of(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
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

TEST_F(Resume, RecordsThatCannotBeReadAreListedShownAndKeptInTheirOldCopies) {
    add_unreadable("Invent.dat", "BAD-ONE");
    add_unreadable("Invent.dat", "BAD-TWO");
    add_unreadable(std::string("months/") + oldset::inventory_archives[0], "BAD-ARCHIVED");
    EXPECT_EQ(run_refit(), refit::exit_no_program) << "the conversion is complete all the same";

    EXPECT_EQ(joined(verify::data_set(sizes)), "") << "every readable record is converted";
    EXPECT_TRUE(shown("3 records could not be read and 0 not added."));
    EXPECT_TRUE(shown("They are in the old copies and listed in Refit.log."));
    const std::string log = progress_record();
    EXPECT_EQ(count_of(log, "unreadable Invent.dat: record "), 2) << log;
    for (const char* key : {"BAD-ONE", "BAD-TWO", "BAD-ARCHIVED"}) EXPECT_EQ(count_of(log, key), 1) << log;
    EXPECT_EQ(count_of(log, "unreadable months\\Inv01_96.dat: record "), 1) << log;
    EXPECT_EQ(count_of(log, "done Invent.dat: 6 converted, 2 not readable, 0 not added"), 1) << log;
    EXPECT_EQ(count_of(log, "finished: "), 1) << log;
    // The old copies hold them still: the main file's and the archive's own.
    EXPECT_EQ(verify::record_count("invent.old"), sizes.inventory + 2);
    EXPECT_EQ(verify::record_count("months/old_Inv01_96.dat"), oldset::archive_records + 1);
    EXPECT_CLEAN(verify::check("invent.old", nullptr));
    EXPECT_CLEAN(verify::check("months/old_Inv01_96.dat", nullptr));
}

TEST_F(Resume, AFileInUseIsAskedAboutAndLeftForTheNextRun) {
    bf::Fcb other;
    uint8_t buf[1024];
    ASSERT_EQ(eng::Mopen(&other, "Apsup.dat", buf, sizeof buf, 'S', 2, nullptr), st::ok);
    vb.clear_script();
    // Y: try again (still in use), then N: leave it; Enter at the messages.
    vb.keys({'Y', 'Y', 'N'});
    for (int i = 0; i < 10; ++i) vb.keys({kit::key::enter});
    dict::reset_file_table();
    EXPECT_EQ(refit::run(), refit::exit_incomplete);
    EXPECT_EQ(eng::Mclose(&other), st::ok);
    int asked = 0;
    for (const auto& v : vb.at_keys())
        asked += text(24, 1, 60, v).find("Apsup.dat is in use on another workstation. Try again (Y/N)?") !=
                 std::string::npos;
    EXPECT_EQ(asked, 2) << verify::bytes("Refit.log");
    EXPECT_TRUE(shown("The conversion is not complete: run refit again."));
    EXPECT_NE(version(), "4.05");
    EXPECT_EQ(verify::record_count("Apsup.dat"), sizes.suppliers) << "the file in use is left as it was";
    EXPECT_CLEAN(verify::check("Apsup.dat", "suppliers-old"));
    EXPECT_CLEAN(verify::inventory("Invent.dat", sizes.inventory)) << "the other files went on";

    EXPECT_EQ(run_refit(), refit::exit_no_program);
    EXPECT_EQ(joined(verify::data_set(sizes)), "");
}

}  // namespace
