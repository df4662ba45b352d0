// A full disk at every write in turn: the conversions report and go on, the
// old files stay intact, and no archive ends up shorter or emptier than it
// was: each is either as it was or completely converted.
#include "fixture.h"

#include <map>

#include "platform/faults.h"

namespace {

class DiskFull : public RefitTest {
protected:
    void clear_directory() {
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    }
    // Enough acknowledgements for every report a run can show.
    void script_keys() {
        vb.clear_script();
        for (int i = 0; i < 400; ++i) vb.key(kit::key::enter);
    }
};

TEST_F(DiskFull, MainFilesReportGoOnAndKeepTheirOldFiles) {
    const char* const old_names[] = {"Invent.old", "apsup.old", "apjournl.old", "tendsumm.old"};
    const char* const layouts[] = {"inventory-old", "suppliers-old", "ap-journal-old", "tender-old"};
    int faults = 0;
    for (uint32_t n = 1;; ++n) {
        ASSERT_LT(n, 2000u) << "the conversions never end";
        SCOPED_TRACE("disk full at write " + std::to_string(n));
        clear_directory();
        ASSERT_TRUE(oldset::write_inventory("Invent.old", 6, 0));
        ASSERT_TRUE(oldset::write_suppliers("apsup.old", 4, 0));
        ASSERT_TRUE(oldset::write_journal("apjournl.old", 5, 0));
        ASSERT_TRUE(oldset::write_tenders("tendsumm.old", 3, 0));
        std::vector<std::string> before;
        for (const char* f : old_names) before.push_back(verify::bytes(f));
        script_keys();
        const size_t keys_before = vb.at_keys().size();

        plat::FaultFiles ff;
        plat::set_files(&ff);
        ff.disk_full(plat::FaultFiles::nth(n));
        const refit::Outcome outcome[] = {refit::convert_inventory(), refit::convert_suppliers(),
                                          refit::convert_payables_journal(), refit::convert_tender_summary()};
        plat::set_files(nullptr);
        const bool fired = ff.fired(plat::FaultFiles::disk_full_kind) > 0;

        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(verify::bytes(old_names[i]) == before[i]) << old_names[i];
            EXPECT_CLEAN(verify::check(old_names[i], layouts[i]));
        }
        int incomplete = 0;
        for (auto o : outcome) incomplete += o == refit::Outcome::incomplete;
        EXPECT_LE(incomplete, 1) << "one full disk costs at most the file it struck";
        // What reports complete holds every record; the others went on regardless.
        if (outcome[0] == refit::Outcome::complete) {
            EXPECT_CLEAN(verify::inventory("Invent.dat", 6));
        }
        if (outcome[1] == refit::Outcome::complete) {
            EXPECT_CLEAN(verify::suppliers("Apsup.dat", 4));
        }
        if (outcome[2] == refit::Outcome::complete) {
            EXPECT_CLEAN(verify::journal("Apjournl.dat", 5));
        }
        if (outcome[3] == refit::Outcome::complete) {
            EXPECT_CLEAN(verify::tenders("TNDRSUMM.DAT", 3));
        }
        if (incomplete > 0) {
            const bool reported = vb.at_keys().size() > keys_before || text(24, 20, 25) == "unable to create the file";
            EXPECT_TRUE(reported) << "a conversion cut short is reported";
        }
        if (!fired) break;
        ++faults;
    }
    EXPECT_GT(faults, 20);
}

TEST_F(DiskFull, NoArchiveEndsUpShorterOrEmptier) {
    int faults = 0;
    for (uint32_t n = 1;; ++n) {
        ASSERT_LT(n, 5000u) << "the conversion never ends";
        SCOPED_TRACE("disk full from write " + std::to_string(n));
        clear_directory();
        std::memcpy(refit::version_text, "3.30", 5);
        dict::reset_file_table();
        for (int k = 0; k < 2; ++k) {
            const int first = 100 * (k + 1);
            ASSERT_TRUE(oldset::write_system(oldset::system_archives[k], "3.30"));
            ASSERT_TRUE(oldset::write_suppliers(oldset::supplier_archives[k], oldset::archive_records, first));
            ASSERT_TRUE(oldset::write_inventory(oldset::inventory_archives[k], oldset::archive_records, first));
            ASSERT_TRUE(oldset::write_journal(oldset::journal_archives[k], oldset::archive_records, first));
        }
        std::map<std::string, std::string> before;
        for (const auto& e : fs::directory_iterator(".")) before[e.path().filename()] = verify::bytes(e.path());
        script_keys();

        plat::FaultFiles ff;
        plat::set_files(&ff);
        // The disk stays full from that write on.
        ff.disk_full(plat::FaultFiles::nth(n).always());
        refit::convert_archives();
        plat::set_files(nullptr);
        const bool fired = ff.fired(plat::FaultFiles::disk_full_kind) > 0;

        for (int k = 0; k < 2; ++k) {
            const int first = 100 * (k + 1);
            const std::string sys = verify::bytes(oldset::system_archives[k]);
            std::string stamped = before[oldset::system_archives[k]];
            stamped.replace(4, 4, "4.05");
            EXPECT_TRUE(sys == before[oldset::system_archives[k]] || sys == stamped) << oldset::system_archives[k];
            const struct {
                const char* name;
                std::vector<std::string> (*verify)(const std::string&, int, int);
                const char* layout;
            } kinds[] = {
                {oldset::supplier_archives[k], verify::suppliers, "suppliers"},
                {oldset::inventory_archives[k], verify::inventory, "inventory"},
                {oldset::journal_archives[k], verify::journal, "ap-journal"},
            };
            for (const auto& a : kinds) {
                if (verify::bytes(a.name) == before[a.name]) continue;   // left as it was
                EXPECT_CLEAN(a.verify(a.name, oldset::archive_records, first));
                EXPECT_CLEAN(verify::check(a.name, a.layout));
            }
        }
        if (!fired) {
            for (int k = 0; k < 2; ++k) EXPECT_TRUE(verify::bytes(oldset::inventory_archives[k]) !=
                                                    before[oldset::inventory_archives[k]]) << "converted";
            break;
        }
        ++faults;
    }
    EXPECT_GT(faults, 20);
}

}  // namespace
