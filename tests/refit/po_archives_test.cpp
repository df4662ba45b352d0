// The purchase-order line files and the archives of "months".
#include "fixture.h"

#include "platform/faults.h"

namespace {

class PurchaseOrders : public RefitTest {
protected:
    void SetUp() override {
        RefitTest::SetUp();
        ASSERT_TRUE(oldset::write_inventory("Invent.dat", 0, 0));
    }
};

// Each blank in the order number becomes '0', so "  123" gives PO00123 and "1 2 3" gives PO10203.
// A number shorter than five characters is used as it stands, with no padding: "77" gives PO77.
TEST_F(PurchaseOrders, FileNamesPutZerosForBlanks) {
    const struct {
        const char* number;
        const char* line;
        const char* backup;
    } cases[] = {
        {"  123", "PO00123.dat", "PO00123.bak"},
        {"45678", "PO45678.dat", "PO45678.bak"},
        {"1 2 3", "PO10203.dat", "PO10203.bak"},
        {"77", "PO77.dat", "PO77.bak"},
    };
    for (const auto& c : cases) {
        // Thirteen characters hold the longest 8.3 name, which is twelve characters, plus its
        // terminator.
        char line[13], backup[13];
        refit::po_file_names(c.number, line, backup);
        EXPECT_STREQ(line, c.line) << c.number;
        EXPECT_STREQ(backup, c.backup) << c.number;
    }
}

// Of the three orders, "  123" and "00077" have line files and "  999" has none. The missing one
// causes the single file-error report, which the scripted Enter acknowledges. It must end as an
// empty PO00999.dat with no backup, and its header must stay in Purchase.dat.
TEST_F(PurchaseOrders, LinesGetTheInventoryRuleAndAMissingLineFileEndsEmptyWithoutBackup) {
    ASSERT_TRUE(oldset::write_orders("Purchase.dat", {"  123", "00077", "  999"}));
    ASSERT_TRUE(oldset::write_inventory("PO00123.dat", 5, 1000));
    ASSERT_TRUE(oldset::write_inventory("PO00077.dat", 3, 2000));
    const std::string before = verify::bytes("PO00123.dat");
    // Filling the shared record with a non-zero pattern means any field the conversion leaves
    // unset would show up as 0x5A bytes when verify::inventory reads the converted lines.
    std::memset(&dict::inventory_rec, 0x5A, sizeof dict::inventory_rec);   // no leftovers in fields 18 to 20
    vb.keys({kit::key::enter});   // the report of the missing line file

    refit::convert_purchase_orders();

    EXPECT_EQ(scr::help_topic, 93);
    EXPECT_CLEAN(verify::inventory("PO00123.dat", 5, 1000));
    EXPECT_CLEAN(verify::inventory("PO00077.dat", 3, 2000));
    // The backup must be byte-for-byte the old line file, not a rewritten copy.
    EXPECT_TRUE(verify::bytes("PO00123.bak") == before) << "the old lines stay as the backup";
    EXPECT_EQ(file_error_reports(), 1);
    EXPECT_EQ(verify::record_count("PO00999.dat"), 0);
    EXPECT_FALSE(fs::exists("PO00999.bak"));
    EXPECT_EQ(verify::record_count("Purchase.dat", dict::purchase_keys), 3) << "no order was dropped";
    // LPT1 is written only when an order is dropped (see the next test), so its absence means
    // every order was kept.
    EXPECT_FALSE(fs::exists("LPT1"));
    for (const char* f : {"PO00123.dat", "PO00077.dat", "PO00999.dat"}) EXPECT_CLEAN(verify::check(f, "inventory"));
    for (const char* f : {"PO00123.bak", "PO00077.bak"}) EXPECT_CLEAN(verify::check(f, "inventory-old"));
    EXPECT_CLEAN(verify::check("Purchase.dat", "po-header"));
    EXPECT_CLEAN(verify::check("Invent.dat", nullptr));
}

// A fault makes the second order's new line file fail to reopen. That order's header must be
// dropped and its number printed, and the orders before and after it must still convert.
TEST_F(PurchaseOrders, AnOrderWhoseNewLineFileDoesNotOpenIsDroppedAndPrinted) {
    ASSERT_TRUE(oldset::write_orders("Purchase.dat", {"  123", "00077", "00500"}));
    ASSERT_TRUE(oldset::write_inventory("PO00123.dat", 2, 1000));
    ASSERT_TRUE(oldset::write_inventory("PO00077.dat", 2, 2000));
    ASSERT_TRUE(oldset::write_inventory("PO00500.dat", 2, 3000));
    plat::FaultFiles ff;
    plat::set_files(&ff);
    // The create of the new line file (under its hidden name until it is
    // whole) goes through; its reopen fails.
    plat::FaultFiles::Trigger reopen = plat::FaultFiles::named(plat::build_name("PO00077.dat").c_str());
    // Because the trigger is made with always(), every matching open from this one on is refused,
    // so no retry of the reopen can succeed.
    reopen.nth = 3;   // after the create and its own reopen
    ff.fail_open(reopen.always().answering(plat::access_denied));
    vb.keys({kit::key::enter});
    refit::convert_purchase_orders();
    // The real file layer is restored before the checks, so the checks are not themselves subject
    // to the fault.
    plat::set_files(nullptr);

    EXPECT_EQ(file_error_reports(), 1);
    // The dropped order is printed as a single CRLF-ended line, and Purchase.dat goes from three
    // headers to two.
    EXPECT_EQ(verify::bytes("LPT1"), "PO Number:00077\r\n");
    EXPECT_EQ(verify::record_count("Purchase.dat", dict::purchase_keys), 2);
    EXPECT_CLEAN(verify::inventory("PO00123.dat", 2, 1000));
    EXPECT_CLEAN(verify::inventory("PO00500.dat", 2, 3000)) << "the orders after it are converted";
    EXPECT_EQ(verify::record_count("PO00077.bak"), 2) << "the dropped order's lines stay in its backup";
    EXPECT_CLEAN(verify::check("Purchase.dat", "po-header"));
    EXPECT_CLEAN(verify::check("PO00077.bak", "inventory-old"));
    EXPECT_FALSE(fs::exists("PO00077.dat")) << "no line file is given a name unless it is whole";
}

// A second handle holds Invent.dat open for the whole conversion. The conversion must then return
// without touching the line file, making no backup and showing nothing that waits for a key.
TEST_F(PurchaseOrders, NothingIsConvertedWhileTheInventoryFileCannotBeHadExclusively) {
    ASSERT_TRUE(oldset::write_orders("Purchase.dat", {"  123"}));
    ASSERT_TRUE(oldset::write_inventory("PO00123.dat", 2, 1000));
    const std::string before = verify::bytes("PO00123.dat");
    bf::Fcb other;
    uint8_t buf[1024];
    ASSERT_EQ(eng::Mopen(&other, "Invent.dat", buf, sizeof buf, 'S', 2, nullptr), st::ok);
    refit::convert_purchase_orders();
    // The other handle is closed only after the conversion has returned, so the conversion sees
    // the file as held throughout.
    EXPECT_EQ(eng::Mclose(&other), st::ok);
    EXPECT_TRUE(verify::bytes("PO00123.dat") == before);
    EXPECT_FALSE(fs::exists("PO00123.bak"));
    EXPECT_EQ(vb.at_keys().size(), 0u) << "silently";
}

// ---- Archives ------------------------------------------------------------------

class Archives : public RefitTest {
protected:
    void SetUp() override {
        RefitTest::SetUp();
        std::memcpy(refit::version_text, "3.30", 5);
    }
    // Two archives of each kind, the system archives at `version`.
    void write_months(const char* version = "3.30") {
        // Archive k is numbered from 100 * (k + 1), that is 100 and then 200, the numbering the
        // data set's header gives for the archives.
        for (int k = 0; k < 2; ++k) {
            const int first = 100 * (k + 1);
            ASSERT_TRUE(oldset::write_system(oldset::system_archives[k], version));
            ASSERT_TRUE(oldset::write_suppliers(oldset::supplier_archives[k], oldset::archive_records, first));
            ASSERT_TRUE(oldset::write_inventory(oldset::inventory_archives[k], oldset::archive_records, first));
            ASSERT_TRUE(oldset::write_journal(oldset::journal_archives[k], oldset::archive_records, first));
        }
    }
    // Bytes 4 to 7 of a system file hold its version, so a converted system archive must read
    // "4.05" there.
    void expect_converted(int k) {
        const int first = 100 * (k + 1);
        EXPECT_EQ(verify::bytes(oldset::system_archives[k]).substr(4, 4), "4.05");
        EXPECT_CLEAN(verify::suppliers(oldset::supplier_archives[k], oldset::archive_records, first));
        EXPECT_CLEAN(verify::inventory(oldset::inventory_archives[k], oldset::archive_records, first));
        EXPECT_CLEAN(verify::journal(oldset::journal_archives[k], oldset::archive_records, first));
        EXPECT_CLEAN(verify::check(oldset::supplier_archives[k], "suppliers"));
        EXPECT_CLEAN(verify::check(oldset::inventory_archives[k], "inventory"));
        EXPECT_CLEAN(verify::check(oldset::journal_archives[k], "ap-journal"));
    }
    // The function returns a value, and gtest's ASSERT_* macros can only be used in functions
    // returning void, so it uses EXPECT_*. The file is opened read-only with deny-none sharing, so
    // reading the stamp locks nothing.
    static plat::DosStamp stamp_of(const char* name) {
        plat::Handle h;
        plat::DosStamp s;
        EXPECT_EQ(plat::files().open(name, plat::read_only, plat::deny_none, &h), plat::ok);
        EXPECT_EQ(plat::files().get_stamp(h, &s), plat::ok);
        EXPECT_EQ(plat::files().close(h), plat::ok);
        return s;
    }
};

// The archives are converted in the current directory. Afterwards the working files are gone, the
// last old-name copy of each kind remains, and the ret_sys slot still names Ret_sys.dat.
TEST_F(Archives, EveryKindIsConvertedAndTheWorkingFilesGo) {
    write_months();
    refit::convert_archives();
    expect_converted(0);
    expect_converted(1);
    EXPECT_STREQ(dict::slot_path(dict::Slot::ret_sys), "Ret_sys.dat");
    for (const char* gone : {"Ret_sys.dat", "Apsup.dat", "Invent.dat", "apjournl.dat"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    // The last old-name copy of each kind stays.
    for (const char* kept : {"apsup.old", "invent.old", "apjournl.old"}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(vb.at_keys().size(), 0u);
    // Row 9 from column 28 must show the 16-character label of the archive step.
    EXPECT_EQ(text(9, 28, 16), "Archive Files:  ");
}

// Supplier archives named sup00000.dat to sup00050.dat each hold one record, numbered like the
// archive. Only the first fifty are converted; the fifty-first must stay byte-identical.
TEST_F(Archives, FiftyOneSupplierArchivesConvertTheFirstFifty) {
    std::vector<std::string> names;
    for (int i = 0; i < 51; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "sup%05d.dat", i);
        names.push_back(name);
        ASSERT_TRUE(oldset::write_suppliers(name, 1, i));
    }
    const std::string last_before = verify::bytes(names[50]);
    refit::convert_archives();
    for (int i = 0; i < 50; ++i) EXPECT_CLEAN(verify::suppliers(names[size_t(i)], 1, i));
    EXPECT_TRUE(verify::bytes(names[50]) == last_before) << "the 51st stays in the old layout";
}

// The first system archive is already at "4.05". The conversion takes its version from it, leaves
// the second system archive at 3.30 untouched, and still converts the supplier and inventory
// archives.
TEST_F(Archives, AFirstSystemArchiveAlreadyCurrentIsNotStampedAgainAndTheOthersStillConvert) {
    write_months();
    ASSERT_TRUE(oldset::write_system(oldset::system_archives[0], "4.05"));
    ASSERT_TRUE(oldset::write_system(oldset::system_archives[1], "3.30"));
    const std::string second_before = verify::bytes(oldset::system_archives[1]);
    refit::convert_archives();
    EXPECT_TRUE(verify::bytes(oldset::system_archives[1]) == second_before)
        << "the system archives are left as the first one says";
    EXPECT_STREQ(refit::version_text, "4.05");
    EXPECT_CLEAN(verify::suppliers(oldset::supplier_archives[1], oldset::archive_records, 200));
    EXPECT_CLEAN(verify::inventory(oldset::inventory_archives[0], oldset::archive_records, 100));
}

// With the version text at "3.40" and no system archive, an error is shown on row 24 from column 2
// in colour[2] and waits for one key. No archive is touched, and not even the old-name copy of the
// suppliers is made.
TEST_F(Archives, Version340WithoutSystemArchiveShowsTheMonthsErrorAndConvertsNothing) {
    write_months();
    for (const char* s : oldset::system_archives) fs::remove(s);
    std::memcpy(refit::version_text, "3.40", 5);
    const std::string before = verify::bytes(oldset::supplier_archives[0]);
    vb.keys({kit::key::enter});
    refit::convert_archives();
    ASSERT_EQ(vb.at_keys().size(), 1u);
    EXPECT_EQ(text(24, 2, 51, at_key(0)), " Error - files in MONTHS directory already convert?");
    EXPECT_EQ(attr(24, 2, at_key(0)), scr::colour[2]);
    EXPECT_TRUE(verify::bytes(oldset::supplier_archives[0]) == before);
    EXPECT_FALSE(fs::exists("apsup.old"));
}

TEST_F(Archives, TheCopyKeepsTheSourcesDateAndTime) {
    ASSERT_TRUE(oldset::write_inventory("Inv01_96.dat", 2, 100));
    // The archive is dated 400 days back, so a copy stamped with the time it was made could not
    // match the source's stamp by chance.
    fs::last_write_time("Inv01_96.dat", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    const plat::DosStamp before = stamp_of("Inv01_96.dat");
    refit::convert_archives();
    EXPECT_CLEAN(verify::inventory("Inv01_96.dat", 2, 100));
    // The copy under the old name must carry the source's DOS date and time, not the time of the
    // copy.
    const plat::DosStamp old_copy = stamp_of("invent.old");
    EXPECT_EQ(old_copy.date, before.date);
    EXPECT_EQ(old_copy.time, before.time);
}

// Each case makes a different open fail. In both cases exactly one report is expected, the first
// supplier archive stays as it was, the inventory archive still converts, and the empty working
// Apsup.dat is deleted.
TEST_F(Archives, AFailedCopyOrAConversionWithoutOldFileLeavesTheArchiveAndIsReportedOnce) {
    const struct {
        const char* label;
        const char* failing_open;
        bool every_time;
        plat::Err answer;
        size_t reports;
        bool second_converted;
    } cases[] = {
        {"the copy cannot open the first archive", oldset::supplier_archives[0], false, plat::sharing_violation, 1,
         true},
        // The old name holds the first archive's copy until it is done, so the
        // second waits for the next run.
        {"the conversion never finds its old file", "apsup.old", true, plat::file_not_found, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The directory is emptied so that each case starts from the same freshly written
        // archives.
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        vb.clear_script();
        write_months();
        const std::string first = verify::bytes(oldset::supplier_archives[0]);
        const std::string second = verify::bytes(oldset::supplier_archives[1]);
        // Keys are counted as a difference, so that keys taken before this case do not count
        // towards its reports.
        const size_t keys_before = vb.at_keys().size();
        plat::FaultFiles ff;
        plat::set_files(&ff);
        plat::FaultFiles::Trigger t = plat::FaultFiles::named(c.failing_open);
        // every_time decides whether every matching open fails or only the first one.
        t.persistent = c.every_time;
        ff.fail_open(t.answering(c.answer));
        // Two Enters are queued but only one report is expected, so a second report would still
        // find a key, be counted, and fail the check.
        vb.keys({kit::key::enter, kit::key::enter});
        refit::convert_archives();
        plat::set_files(nullptr);
        EXPECT_EQ(vb.at_keys().size() - keys_before, c.reports);
        EXPECT_TRUE(verify::bytes(oldset::supplier_archives[0]) == first);
        if (c.second_converted) {
            EXPECT_CLEAN(verify::suppliers(oldset::supplier_archives[1], oldset::archive_records, 200))
                << "the next archive converts from its own copy";
        } else {
            EXPECT_TRUE(verify::bytes(oldset::supplier_archives[1]) == second);
        }
        EXPECT_CLEAN(verify::inventory(oldset::inventory_archives[0], oldset::archive_records, 100));
        EXPECT_FALSE(fs::exists("Apsup.dat")) << "the empty working file is deleted";
    }
}

}  // namespace
