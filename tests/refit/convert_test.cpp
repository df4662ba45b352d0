// The four per-file conversions: every record comes back through the current
// field list with the added fields set, and the old file is left as it was.
#include "fixture.h"

namespace {

using Convert = refit::Outcome (*)();

struct FileCase {
    const char* label;
    bool (*write_old)(const std::string&, int, int);
    const char* old_name;
    const char* new_name;
    Convert convert;
    std::vector<std::string> (*verify)(const std::string&, int, int);
    const char* layout;
};

const FileCase files_cases[] = {
    {"inventory", oldset::write_inventory, "Invent.old", "Invent.dat", refit::convert_inventory, verify::inventory,
     "inventory"},
    {"suppliers", oldset::write_suppliers, "apsup.old", "Apsup.dat", refit::convert_suppliers, verify::suppliers,
     "suppliers"},
    {"journal", oldset::write_journal, "apjournl.old", "Apjournl.dat", refit::convert_payables_journal,
     verify::journal, "ap-journal"},
    {"tenders", oldset::write_tenders, "tendsumm.old", "TNDRSUMM.DAT", refit::convert_tender_summary,
     verify::tenders, "tender"},
};

class Convert_ : public RefitTest {};

TEST_F(Convert_, EveryRecordComesBackWithTheAddedFieldsAndTheOldFileStays) {
    for (const FileCase& c : files_cases) {
        SCOPED_TRACE(c.label);
        // Inventory records 0..5: field 17 positive, zero and negative in turn.
        ASSERT_TRUE(c.write_old(c.old_name, 6, 0));
        const std::string before = verify::bytes(c.old_name);
        // Leftovers in the record variable must not reach the new records.
        std::memset(&dict::inventory_rec, 0x5A, sizeof dict::inventory_rec);
        std::memset(&dict::supplier_rec, 0x5A, sizeof dict::supplier_rec);
        std::memset(&dict::ap_journal_rec, 0x5A, sizeof dict::ap_journal_rec);
        std::memset(&dict::tender_rec, 0x5A, sizeof dict::tender_rec);

        EXPECT_EQ(c.convert(), refit::Outcome::complete);
        EXPECT_CLEAN(c.verify(c.new_name, 6, 0));
        EXPECT_TRUE(verify::bytes(c.old_name) == before) << "the old file is only read";
        EXPECT_CLEAN(verify::check(c.new_name, c.layout));
        EXPECT_CLEAN(verify::check(c.old_name, (std::string(c.layout) + "-old").c_str()));
    }
    EXPECT_EQ(vb.at_keys().size(), 0u) << "nothing asked the operator";
    EXPECT_EQ(text(1, 1, 15), std::string(15, ' ')) << "the key shown while converting is blanked";
}

TEST_F(Convert_, AnOldFileWithoutRecordsConvertsSilently) {
    for (const FileCase& c : files_cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.write_old(c.old_name, 0, 0));
        EXPECT_EQ(c.convert(), refit::Outcome::complete);
        EXPECT_EQ(verify::record_count(c.new_name), 0);
        EXPECT_CLEAN(verify::check(c.new_name, c.layout));
    }
    EXPECT_EQ(vb.at_keys().size(), 0u);
}

TEST_F(Convert_, AMissingOldFileLeavesAnEmptyNewFileAndOneReport) {
    vb.keys({kit::key::enter});
    // Nothing was there to convert, so nothing is missing from the new file.
    EXPECT_EQ(refit::convert_inventory(), refit::Outcome::complete);
    EXPECT_EQ(file_error_reports(), 1);
    EXPECT_NE(operation_line().find("Opening file"), std::string::npos) << operation_line();
    EXPECT_EQ(verify::record_count("Invent.dat"), 0);
    EXPECT_CLEAN(verify::check("Invent.dat", "inventory"));
}

TEST_F(Convert_, ANewFileThatExistsIsLeftAloneWithTheCreateMessage) {
    ASSERT_TRUE(oldset::write_suppliers("apsup.old", 2, 0));
    ASSERT_TRUE(oldset::write_suppliers("Apsup.dat", 1, 50));
    const std::string before = verify::bytes("Apsup.dat");
    EXPECT_EQ(refit::convert_suppliers(), refit::Outcome::incomplete);
    EXPECT_EQ(text(24, 20, 25), "unable to create the file");
    EXPECT_TRUE(verify::bytes("Apsup.dat") == before);
    EXPECT_EQ(vb.at_keys().size(), 0u) << "only the inventory conversion waits after this message";

    vb.keys({'x'});
    ASSERT_TRUE(oldset::write_inventory("Invent.old", 1, 0));
    ASSERT_TRUE(oldset::write_inventory("Invent.dat", 1, 0));
    EXPECT_EQ(refit::convert_inventory(), refit::Outcome::incomplete);
    EXPECT_EQ(vb.at_keys().size(), 1u);
}

TEST_F(Convert_, ARefusedAddShowsBadUpdateAtTheCursorAndWaits) {
    ASSERT_TRUE(oldset::write_tenders("T.dat", 0, 0));
    bf::Fcb f;
    uint8_t buf[1024];
    ASSERT_EQ(eng::Mopen(&f, "T.dat", buf, sizeof buf, 'S', 1, nullptr), st::ok);   // read only
    kit::set_cursor(8, 10);
    vb.keys({'x'});
    EXPECT_FALSE(refit::add_converted(&f, dict::tender_fields));
    ASSERT_EQ(vb.at_keys().size(), 1u);
    EXPECT_EQ(text(9, 10, 15, at_key(0)), "Bad update " + std::to_string(int(st::read_only)) + " ");
    EXPECT_EQ(eng::Mclose(&f), st::ok);
    EXPECT_CLEAN(verify::check("T.dat", "tender-old"));
}

}  // namespace
