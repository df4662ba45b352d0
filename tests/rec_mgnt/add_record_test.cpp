// Adding records through the layer: success is silent, a refusal is
// reported with the caller's module and line.
#include "fixture.h"

#include "dictionary/field_lists.h"
#include "dictionary/records.h"

namespace {

namespace key = kit::key;

class AddRecord : public RecTest {
protected:
    void SetUp() override {
        RecTest::SetUp();
        uint8_t buf[1024];
        ASSERT_EQ(eng::Mcreate(&f, "Accounts.dat", buf, sizeof buf, 'S', 1, nullptr), st::ok);
        ASSERT_EQ(eng::Mclose(&f), st::ok);
        ASSERT_TRUE(rec::open_data_file(&f, "Accounts.dat"));
    }
    void TearDown() override {
        if (bf::is_open(f)) {
            EXPECT_EQ(eng::Mclose(&f), st::ok);
        }
        RecTest::TearDown();
    }
    void set_account(const char* number, const char* name) {
        dict::AccountRecord& a = dict::account_rec;
        a = dict::AccountRecord{};
        std::strcpy(a.number, number);
        std::strcpy(a.filler, "   ");
        std::strcpy(a.name, name);
        a.type[0] = 'H';
        a.amount_1 = a.amount_2 = -1.0;
    }
    bf::Fcb f;
};

TEST_F(AddRecord, AddedRecordIsThereAndNothingIsShown) {
    set_account("1000 ", "ASSETS");
    EXPECT_TRUE(rec::add_record(&f, dict::account_fields, "newbase", 673));
    EXPECT_TRUE(vb.tones().empty());

    dict::account_rec = dict::AccountRecord{};
    ASSERT_EQ(eng::Mfind(&f, 1, "1000 ", 'S', 1), st::ok);
    ASSERT_EQ(eng::Mread(&f, dict::account_fields), st::ok);
    EXPECT_STREQ(dict::account_rec.name, "ASSETS");
    EXPECT_EQ(dict::account_rec.amount_2, -1.0);
}

TEST_F(AddRecord, RefusedRecordIsReportedWithTheCallersLocation) {
    set_account("1000 ", "ASSETS");
    ASSERT_TRUE(rec::add_record(&f, dict::account_fields, "newbase", 673));
    set_account("1000 ", "AGAIN");
    vb.key(key::enter);
    EXPECT_FALSE(rec::add_record(&f, dict::account_fields, "newbase", 780));
    EXPECT_EQ(acknowledgements(), 1);
    EXPECT_EQ(operation_line(), "Error: Adding Record [-1] [newbase 780]");
    EXPECT_EQ(cause_line(), "Likely Cause: Disk or sharing Errors");
}

}  // namespace
