// The whole refit run as a program in a terminal (tmux), on a data set of the
// previous release written by our generator, with a stub "portico.exe" that
// records how it was started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "harness.h"
#include "kit/virtual_backend.h"
#include "old_set.h"
#include "refit/refit.h"
#include "support/kill_files.h"
#include "support/temp_dir.h"
#include "verify.h"

namespace {

namespace fs = std::filesystem;

// Each line is followed by a newline. An empty list gives "", so comparing against "" passes only
// when the verifier found nothing, and otherwise prints all of its messages.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Each test runs in its own temporary directory, created by the dir member before SetUp runs.
// SetUp needs tmux and copies RECORD_ARGS_BIN in as portico.exe, so a handover by refit leaves its
// record in handover.txt.
class Run : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::tmux_available()) << e2e::no_tmux_message;
        ASSERT_TRUE(fs::copy_file(RECORD_ARGS_BIN, dir.file("portico.exe")));
    }
    // stderr goes to stderr.txt inside the directory, so a test can require it to stay empty.
    std::string command() const { return e2e::quote(REFIT_BIN) + " 2> stderr.txt"; }
    std::string handover() const { return verify::bytes(dir.file("handover.txt")); }
    static bool has(const std::vector<std::string>& rows, const std::string& text) {
        for (const auto& r : rows)
            if (r.find(text) != std::string::npos) return true;
        return false;
    }
    // Runs refit up to its question and answers it with `key`; then
    // acknowledges `reports` file-error reports; returns how the run ended.
    e2e::Ending answer(const std::string& key, int reports = 0) {
        // The rows are saved before the key is sent, so question holds the screen as the question
        // left it. After each Enter the test waits for the report to disappear, so the next wait
        // cannot match the same report again.
        e2e::Pane pane(dir.str(), command());
        EXPECT_TRUE(pane.started());
        EXPECT_TRUE(pane.wait_for("Do you want to Convert (Y/N):")) << pane.screen();
        question = pane.rows();
        pane.keys({key});
        for (int i = 0; i < reports; ++i) {
            EXPECT_TRUE(pane.wait_for("Caution - File Error!")) << pane.screen();
            pane.keys({"Enter"});
            EXPECT_TRUE(pane.wait_gone("Caution - File Error!")) << pane.screen();
        }
        const e2e::Ending end = pane.wait_end(60000);
        screen = pane.rows();
        return end;
    }

    tsup::InTempDir dir{"refit_run"};
    std::vector<std::string> question;   // the screen at the question
    std::vector<std::string> screen;     // the screen the run left
};

// This is the text the stub leaves in handover.txt when refit starts it. Every test that hands
// over compares against it.
constexpr char portico[] = "portico.exe\nsell.exe\nsell\n";

// All four runs share one directory. They are, in order: an answer of No; Yes while the day is
// open; Yes with one report; and a run on the converted set.
TEST_F(Run, NoThenOpenDayThenYesConvertsEverythingAndASecondRunHandsOverAtOnce) {
    oldset::Sizes sizes;
    ASSERT_TRUE(oldset::write_data_set(sizes));
    const std::string old_inventory = verify::bytes("Invent.dat");

    // 'n': the old version is shown, nothing converts, portico.exe starts.
    e2e::Ending end = answer("n");
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 42);
    EXPECT_EQ(handover(), portico);
    EXPECT_TRUE(has(question, "File Conversion Utility"));
    EXPECT_TRUE(has(question, "Current Version is 4.03"));
    // The question already shows "Y" before any key is sent, so Y is the answer offered.
    EXPECT_TRUE(has(question, "Data files from Version 3.30. Do you want to Convert (Y/N): Y"));
    EXPECT_TRUE(verify::bytes("Invent.dat") == old_inventory);
    EXPECT_EQ(verify::bytes("Ret_sys.dat").substr(4, 4), "3.30");
    EXPECT_EQ(verify::bytes("stderr.txt"), "");

    // An open day: exit 0, nothing started, nothing converted.
    fs::remove("handover.txt");
    // A one-byte Daily.dat is enough to make the run report an open day and end with status 0.
    std::ofstream("Daily.dat").put('x');
    end = answer("Y");
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_FALSE(fs::exists("handover.txt"));
    EXPECT_TRUE(has(screen, "The current day has not been closed"));
    EXPECT_TRUE(has(screen, "You must do a Day End before installing the"));
    EXPECT_TRUE(has(screen, "new update of The Tillora"));
    EXPECT_TRUE(verify::bytes("Invent.dat") == old_inventory);
    EXPECT_EQ(verify::bytes("Ret_sys.dat").substr(4, 4), "3.30");

    // Y: everything converts; the order without a line file is reported once.
    fs::remove("Daily.dat");
    // These files are written before the conversion, and it must remove them.
    for (const char* leftover : {"customer.old", "serlsale.old"}) std::ofstream(leftover).put('x');
    end = answer("y", 1);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 42);
    EXPECT_EQ(handover(), portico);
    EXPECT_EQ(verify::bytes("Ret_sys.dat").substr(4, 4), "4.05");
    for (const char* leftover : {"customer.old", "serlsale.old"}) EXPECT_FALSE(fs::exists(leftover)) << leftover;

    EXPECT_EQ(joined(verify::inventory("Invent.dat", sizes.inventory)), "");
    EXPECT_EQ(joined(verify::suppliers("Apsup.dat", sizes.suppliers)), "");
    EXPECT_EQ(joined(verify::journal("Apjournl.dat", sizes.journal)), "");
    EXPECT_EQ(joined(verify::tenders("TNDRSUMM.DAT", sizes.tenders)), "");
    EXPECT_TRUE(verify::bytes("invent.old") == old_inventory) << "the old files remain";
    // Each old copy or backup is listed with its old layout and the records it must still hold.
    // The PO backups hold sizes.lines records each.
    const struct {
        const char* name;
        const char* layout;
        int records;
    } kept[] = {
        {"invent.old", "inventory-old", sizes.inventory},  {"apsup.old", "suppliers-old", sizes.suppliers},
        {"apjournl.old", "ap-journal-old", sizes.journal}, {"tendsumm.old", "tender-old", sizes.tenders},
        {"PO00123.bak", "inventory-old", sizes.lines},     {"PO00077.bak", "inventory-old", sizes.lines},
    };
    for (const auto& k : kept) {
        EXPECT_EQ(verify::record_count(k.name), k.records) << k.name;
        EXPECT_EQ(joined(verify::check(k.name, k.layout)), "");
    }
    EXPECT_EQ(joined(verify::inventory("PO00123.dat", sizes.lines, 1000)), "");
    EXPECT_EQ(joined(verify::inventory("PO00077.dat", sizes.lines, 2000)), "");
    // The order "9 9 9" has no lines. By the blanks-to-zeros rule it gets PO90909.dat, which must
    // be empty and have no backup.
    EXPECT_EQ(verify::record_count("PO90909.dat"), 0) << "the order without lines gets an empty line file";
    EXPECT_FALSE(fs::exists("PO90909.bak"));
    EXPECT_EQ(verify::record_count("Purchase.dat", dict::purchase_keys), 3);
    EXPECT_FALSE(fs::exists("LPT1")) << "no order was dropped";
    for (const char* f : {"Invent.dat", "PO00123.dat", "PO00077.dat", "PO90909.dat"})
        EXPECT_EQ(joined(verify::check(f, "inventory")), "");
    EXPECT_EQ(joined(verify::check("Apsup.dat", "suppliers")), "");
    EXPECT_EQ(joined(verify::check("Apjournl.dat", "ap-journal")), "");
    EXPECT_EQ(joined(verify::check("TNDRSUMM.DAT", "tender")), "");
    EXPECT_EQ(joined(verify::check("Purchase.dat", "po-header")), "");
    // The archives in months are numbered from 100 and 200, and their system archives must read
    // "4.05".
    for (int k = 0; k < 2; ++k) {
        const int first = 100 * (k + 1);
        const std::string m = "months/";
        EXPECT_EQ(verify::bytes(m + oldset::system_archives[k]).substr(4, 4), "4.05");
        EXPECT_EQ(joined(verify::suppliers(m + oldset::supplier_archives[k], oldset::archive_records, first)), "");
        EXPECT_EQ(joined(verify::inventory(m + oldset::inventory_archives[k], oldset::archive_records, first)), "");
        EXPECT_EQ(joined(verify::journal(m + oldset::journal_archives[k], oldset::archive_records, first)), "");
        EXPECT_EQ(joined(verify::check(m + oldset::supplier_archives[k], "suppliers")), "");
        EXPECT_EQ(joined(verify::check(m + oldset::inventory_archives[k], "inventory")), "");
        EXPECT_EQ(joined(verify::check(m + oldset::journal_archives[k], "ap-journal")), "");
    }
    for (const char* kept_copy : {"months/apsup.old", "months/invent.old", "months/apjournl.old"})
        EXPECT_EQ(joined(verify::check(kept_copy, nullptr)), "");
    EXPECT_EQ(verify::bytes("stderr.txt"), "");

    // A second run finds the current version and hands over with no dialogue.
    fs::remove("handover.txt");
    // This snapshot lets the test show that the second run does not rewrite the converted
    // inventory.
    const std::string converted = verify::bytes("Invent.dat");
    e2e::Pane pane(dir.str(), command());
    ASSERT_TRUE(pane.started());
    end = pane.wait_end();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 42);
    EXPECT_EQ(handover(), portico);
    EXPECT_FALSE(has(pane.rows(), "Convert")) << pane.screen();
    EXPECT_EQ(verify::bytes("terminal.txt"), "icanon echo\n") << "the terminal was given back first";
    EXPECT_TRUE(verify::bytes("Invent.dat") == converted);
}

// A conversion killed part-way (in a child of the test, at its 90th change on
// disk), then refit started again in the terminal.
TEST_F(Run, AnInterruptedConversionIsResumedAfterYOrEnter) {
    // Each pass clears the directory, keeping the portico.exe that SetUp copied. A child then
    // converts with scripted keys and is killed at its 90th change on disk. Refit is then started
    // in the terminal and answered with the pass's key. Enter also resumes because Y is the
    // offered answer.
    for (const char* key : {"Y", "Enter"}) {
        SCOPED_TRACE(key);
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "portico.exe") fs::remove_all(e.path());
        oldset::Sizes sizes;
        ASSERT_TRUE(oldset::write_data_set(sizes));
        ASSERT_TRUE(tsup::killed_at_change(90, [] {
            kit::VirtualBackend vb;
            kit::set_backend(&vb);
            vb.keys({'Y'});
            for (int i = 0; i < 20; ++i) vb.keys({kit::key::enter});
            (void)refit::run();
        }));
        // The cut must fall before the version stamp, so the data set still reads as not
        // converted.
        ASSERT_NE(verify::bytes("Ret_sys.dat").substr(4, 4), "4.05");

        // The one report is the order without a line file.
        const e2e::Ending end = answer(key, 1);
        ASSERT_TRUE(end.ended);
        EXPECT_EQ(end.status, 42);
        EXPECT_EQ(handover(), portico);
        EXPECT_TRUE(has(question, "Data files from Version 3.30. Do you want to Convert (Y/N): Y"));
        EXPECT_TRUE(has(question, "An earlier conversion was interrupted: it resumes where it stopped."));
        EXPECT_EQ(joined(verify::data_set(sizes)), "");
        EXPECT_NE(verify::bytes("Refit.log").find("resumed: "), std::string::npos);
        fs::remove("handover.txt");
    }
}

// With no months directory and without_lines empty, every order has a line file, so no report
// appears. Pressing Enter alone must then convert everything and hand over. The third order's line
// file, PO90909.dat, is numbered from 3000.
TEST_F(Run, WithoutMonthsTheArchiveStepIsSkippedSilently) {
    oldset::Sizes sizes;
    sizes.months = false;
    sizes.without_lines.clear();
    ASSERT_TRUE(oldset::write_data_set(sizes));
    const e2e::Ending end = answer("Enter");
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 42) << "no acknowledgement was asked for";
    EXPECT_EQ(handover(), portico);
    EXPECT_EQ(joined(verify::inventory("Invent.dat", sizes.inventory)), "");
    EXPECT_EQ(joined(verify::inventory("PO90909.dat", sizes.lines, 3000)), "");
    EXPECT_FALSE(fs::exists("months"));
    EXPECT_EQ(joined(verify::check("PO90909.dat", "inventory")), "");
}

// The set is already at 4.05, so no question is asked. With portico.exe removed and PATH pointing
// nowhere, the program to hand over to cannot be found, and the run must end with status 255.
TEST_F(Run, WithoutPorticoTheRunEndsWith255) {
    ASSERT_TRUE(oldset::write_system("Ret_sys.dat", "4.05"));
    fs::remove("portico.exe");
    e2e::Pane pane(dir.str(), "PATH=/nonexistent " + command());
    ASSERT_TRUE(pane.started());
    const e2e::Ending end = pane.wait_end();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
}

}  // namespace
