// Adding records through the layer: success is silent, a refusal is
// reported with the caller's module and line.
#include "fixture.h"

#include "dictionary/field_lists.h"
#include "dictionary/records.h"

namespace {

namespace key = kit::key;

// Each test starts from an empty shared Accounts.dat opened through the layer into f, so every add
// goes through the same open path as the program's own adds.
class AddRecord : public RecTest {
protected:
    void SetUp() override {
        RecTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(make_accounts());
        ASSERT_TRUE(rec::open_data_file(&f, "Accounts.dat"));
    }
    void TearDown() override {
        if (bf::is_open(f)) {
            // Closed only when still open, so a test that closes f itself is not followed by a
            // second close with a status other than ok.
            EXPECT_EQ(eng::Mclose(&f), st::ok);
        }
        RecTest::TearDown();
    }
    // A heading account whose amounts are not the record's zeros.
    static void set_heading(const char* number, const char* name) { set_account(number, name, 'H', -1.0); }
    bf::Fcb f;
};

TEST_F(AddRecord, AddedRecordIsThereAndNothingIsShown) {
    set_heading("1000 ", "ASSETS");
    // The module and number passed to add_record only ever appear in a failure report; no
    // acknowledgement tone means nothing was shown.
    EXPECT_TRUE(rec::add_record(&f, dict::account_fields, "newbase", 673));
    EXPECT_TRUE(vb.tones().empty());

    // The record is cleared before reading, so the values checked come from the file: an amount_2
    // of -1.0 cannot be a fresh record's zero.
    dict::account_rec = dict::AccountRecord{};
    ASSERT_EQ(eng::Mfind(&f, 1, "1000 ", 'S', 1), st::ok);
    ASSERT_EQ(eng::Mread(&f, dict::account_fields), st::ok);
    EXPECT_STREQ(dict::account_rec.name, "ASSETS");
    EXPECT_EQ(dict::account_rec.amount_2, -1.0);
}

TEST_F(AddRecord, RefusedRecordIsReportedWithTheCallersLocation) {
    set_heading("1000 ", "ASSETS");
    ASSERT_TRUE(rec::add_record(&f, dict::account_fields, "newbase", 673));
    set_heading("1000 ", "AGAIN");
    vb.key(key::enter);
    // A second add with the same account number is refused with status -1, and the report carries
    // this call's 780, not the first call's 673.
    EXPECT_FALSE(rec::add_record(&f, dict::account_fields, "newbase", 780));
    EXPECT_EQ(acknowledgements(), 1);
    EXPECT_EQ(operation_line(), "Error: Adding Record [-1] [newbase 780]");
    EXPECT_EQ(cause_line(), "Likely Cause: Disk or sharing Errors");
}

}  // namespace
