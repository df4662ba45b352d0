// newbase's creation of the missing files, killed at every change it makes on
// disk in turn: what the cut leaves is a file that is absent or whole, never
// half-made, and the next run creates what is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "kit/kit.h"
#include "kit/virtual_backend.h"
#include "newbase/newbase.h"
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

}  // namespace
