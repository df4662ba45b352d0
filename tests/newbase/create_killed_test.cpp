// newbase's creation of the missing files, killed at every change it makes on
// disk in turn: what the cut leaves is a file that is absent or whole, never
// half-made, and the next run creates what is missing: a few files added to a
// data set, and a whole data set made in an empty directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "chart.h"
#include "dictionary/system_files.h"
#include "engine/engine.h"
#include "kit/kit.h"
#include "kit/virtual_backend.h"
#include "newbase/newbase.h"
#include "newbase/screen_steps.h"
#include "platform/platform.h"
#include "recfile/check.h"
#include "support/kill_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char* const data_files[] = {
    "Codes.dat", "Invent.dat", "Package.dat", "Ret_sys.dat", "Ret_sys2.dat", "Tax_file.dat",
    "Sales.dat", "Employee.dat", "Apjournl.dat", "Apsup.dat", "Customer.dat", "Accounts.dat",
    "Journal.dat", "Arjournl.dat", "Layaways.dat", "Lay_indx.dat", "laydetal.dat",
};
// The files a run adds to such a data set without asking.
const char* const added_files[] = {"INVPURCH.DAT", "INVSALES.DAT", "TNDRSUMM.DAT", "Serial.dat", "Serlsale.dat",
                                   "Cstitems.dat", "Quotes.dat",   "QutDetal.dat", "Quteindx.dat"};

// Whether the file is a whole record file: it has its four blocks, opens,
// and its structure checks clean.
bool whole(const std::string& name) {
    uint8_t buf[64];
    bf::Fcb f;
    if (fs::file_size(name) != 4096 || eng::Mopen(&f, name.c_str(), buf, sizeof buf, 'E', 2, nullptr) != st::ok)
        return false;
    std::vector<std::string> problems;
    return eng::Mclose(&f) == st::ok && rf::check_file(name, nullptr, &problems) == 0;
}

TEST(CreateKilled, EveryCutLeavesWholeFilesAndTheNextRunCompletesTheSet) {
    tsup::InTempDir dir("newbase_killed");
    kit::VirtualBackend vb;   // nothing is shown unless a create fails, and none does
    kit::Backend* previous = kit::set_backend(&vb);
    int cuts = 0;
    for (uint32_t k = 1;; ++k) {
        ASSERT_LT(k, 500u) << "the run never ends";
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        for (const char* name : data_files) std::ofstream(name).put('x');

        const bool killed = tsup::killed_at_change(k, [] { (void)newbase::create_data_set('S'); });
        for (const char* name : added_files) {
            EXPECT_TRUE(!fs::exists(name) || whole(name)) << name << " after cut " << k;
        }

        EXPECT_TRUE(newbase::create_data_set('S')) << "the run after cut " << k;
        std::vector<std::string> hidden;
        for (const char* name : added_files) EXPECT_TRUE(fs::exists(name) && whole(name)) << name << " after cut " << k;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().filename());
        }
        EXPECT_EQ(hidden, std::vector<std::string>{}) << "cut " << k << ": staging files stay behind";
        if (!killed) break;
        ++cuts;
    }
    EXPECT_GE(cuts, int(std::size(added_files)) * 6) << "every write of every create is a cut";
    kit::set_backend(previous);
}

// The operator of a whole creation: answers the question and types the
// system directory when the run is to ask for them; any other key the run
// waits for acknowledges a failure, which is counted.
class Operator : public kit::Backend {
public:
    // The answers a run in the current directory will be asked for.
    void expect_questions() {
        script_.clear();
        bool missing = false;
        for (const char* name : data_files)
            missing = missing || (!fs::exists(name) && std::string(name) != "laydetal.dat");
        if (missing) script_.push_back('Y');
        if (!fs::exists("Ret_sys2.dat")) {
            for (char c : std::string("sys")) script_.push_back(c);
            script_.push_back(kit::key::enter);
        }
        std::snprintf(newbase::system_directory, sizeof newbase::system_directory, "%-39s", "C:\\TILO\\");
        failures = 0;
    }
    bool all_asked() const { return script_.empty(); }
    int failures = 0;

    void show(const kit::Video&) override {}
    bool key_ready(int) override { return true; }
    int next_key() override {
        if (!script_.empty()) {
            const int k = script_.front();
            script_.pop_front();
            return k;
        }
        ++failures;
        return kit::key::enter;
    }
    uint8_t shift_flags() override { return 0; }
    void tone(unsigned, unsigned) override {}
    long seconds() override { return 0; }

private:
    std::deque<int> script_;
};

// Hidden files but the journals beside record files, which stay (empty) by design.
std::vector<std::string> hidden_files(const fs::path& dir) {
    std::vector<std::string> hidden;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.' && !name.ends_with(".jnl")) hidden.push_back(name);
    }
    return hidden;
}

// A data set made from nothing, killed before each of its changes on disk in
// turn and run again: every file is whole (the plain ones at their full size),
// the chart of accounts has its 77 accounts in order, and no staging or build
// file stays behind.
TEST(CreateKilled, WholeCreationCutAtEachChangeIsCompletedByTheNextRun) {
    // Every file is committed and published, in every run: in memory that costs nothing.
    tsup::InTempDir dir("newbase_killed_whole", tsup::Place::memory);
    fs::create_directory("sys");
    std::ofstream("sys/TILO.exe") << "stand-in\n";
    Operator op;
    kit::Backend* previous = kit::set_backend(&op);
    kit::today = {15, 5, 96, 6};
    const std::map<std::string, size_t> plain_sizes = {
        {"Codes.dat", dict::codes_file_size}, {"Ret_sys.dat", dict::system_file_size},
        {"Ret_sys2.dat", dict::settings_file_size}, {"Tax_file.dat", dict::tax_file_size}, {"Sales.dat", 0},
    };
    int cuts = 0;
    int cuts_leaving_hidden_files = 0;
    for (uint32_t k = 1;; ++k) {
        ASSERT_LT(k, 2000u) << "the run never ends";
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_regular_file()) fs::remove(e.path());

        op.expect_questions();
        const bool killed = tsup::killed_at_change(k, [&op] {
            const bool done = newbase::create_data_set('S');
            // Anything else asked was a failure to acknowledge.
            if (!done || op.failures != 0 || !op.all_asked()) ::_exit(3);
        });
        if (!hidden_files(dir.path()).empty()) ++cuts_leaving_hidden_files;

        op.expect_questions();
        EXPECT_TRUE(newbase::create_data_set('S')) << "the run after cut " << k;
        EXPECT_EQ(op.failures, 0) << "cut " << k << ": the next run reported a failure";
        EXPECT_TRUE(op.all_asked()) << "cut " << k;
        EXPECT_TRUE(newbase::data_set_complete()) << "cut " << k;
        for (const char* name : data_files) {
            if (plain_sizes.count(name) != 0) {
                EXPECT_TRUE(fs::exists(name) && fs::file_size(name) == plain_sizes.at(name)) << name << ", cut " << k;
                continue;
            }
            std::vector<std::string> problems;
            EXPECT_EQ(rf::check_file(name, nullptr, &problems), 0)
                << name << ", cut " << k << ": " << (problems.empty() ? "" : problems[0]);
        }
        for (const char* name : added_files) EXPECT_TRUE(fs::exists(name) && whole(name)) << name << ", cut " << k;
        const auto accounts = chart_test::read_accounts("Accounts.dat");
        EXPECT_EQ(accounts.size(), 77u) << "cut " << k;
        chart_test::expect_chart_prefix(accounts);
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << "cut " << k << ": staging files stay behind";
        if (::testing::Test::HasFailure()) break;   // one cut's story is enough to read
        if (!killed) break;
        ++cuts;
    }
    // Each record file takes several writes, the plain files one each and
    // the chart and the index more; a cut in the middle of a build leaves a
    // hidden file for the next run to clear.
    EXPECT_GT(cuts, 2 * 26) << "each file has at least its write and its publish";
    EXPECT_GT(cuts_leaving_hidden_files, 10);
    kit::set_backend(previous);
}

// The lay-away index rebuilt from three lay-aways, killed before each change
// of the rebuild in turn: the next run finds the index missing or whole, and
// ends with every lay-away in it.
TEST(CreateKilled, LayawayIndexCutAtEachChangeIsRebuiltWhole) {
    tsup::InTempDir dir("newbase_killed_index");
    Operator op;
    kit::Backend* previous = kit::set_backend(&op);
    const char* const numbers[] = {"00003", "00001", "00002"};
    int cuts = 0;
    for (uint32_t k = 1;; ++k) {
        ASSERT_LT(k, 500u) << "the run never ends";
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        for (const char* name : data_files) std::ofstream(name).put('x');
        for (const char* name : added_files) std::ofstream(name).put('x');
        fs::remove("Lay_indx.dat");
        fs::remove("Layaways.dat");
        bf::Fcb f;
        ASSERT_EQ(eng::Mcreate(&f, "Layaways.dat", chart_test::read_area, 8000, 'S', 1, nullptr), st::ok);
        for (const char* number : numbers) {
            dict::layaway_rec = {};
            std::snprintf(dict::layaway_rec.layaway_no, sizeof dict::layaway_rec.layaway_no, "%s", number);
            std::snprintf(dict::layaway_rec.second_key, sizeof dict::layaway_rec.second_key, "K%s", number);
            ASSERT_EQ(eng::Madd(&f, dict::layaway_fields), st::ok);
        }
        ASSERT_EQ(eng::Mclose(&f), st::ok);

        op.expect_questions();
        const bool killed = tsup::killed_at_change(k, [&op] {
            if (!newbase::create_data_set('S') || op.failures != 0) ::_exit(3);
        });

        op.expect_questions();
        EXPECT_TRUE(newbase::create_data_set('S')) << "the run after cut " << k;
        EXPECT_EQ(op.failures, 0) << "cut " << k;
        std::vector<std::string> keys;
        ASSERT_EQ(eng::Mopen(&f, "Lay_indx.dat", chart_test::read_area, sizeof chart_test::read_area, 'S', 2, nullptr),
                  st::ok)
            << "cut " << k;
        for (eng::Status s = eng::Mstep(&f, 2, 3); s == st::ok; s = eng::Mstep(&f, 2, 1)) {
            EXPECT_EQ(eng::Mread(&f, dict::lay_index_fields), st::ok);
            keys.push_back(dict::lay_index_rec.sort_key);
        }
        EXPECT_EQ(eng::Mclose(&f), st::ok);
        EXPECT_EQ(keys, (std::vector<std::string>{"K0000100001", "K0000200002", "K0000300003"})) << "cut " << k;
        for (const char* name : {"Lay_indx.dat", "Layaways.dat"}) {
            std::vector<std::string> problems;
            EXPECT_EQ(rf::check_file(name, nullptr, &problems), 0) << name << ", cut " << k;
        }
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << "cut " << k;
        if (::testing::Test::HasFailure()) break;
        if (!killed) break;
        ++cuts;
    }
    EXPECT_GT(cuts, 3) << "the build, its close and its publication were cut";
    kit::set_backend(previous);
}

}  // namespace
