// Rewriting and deleting the current record through the layer: under a
// record lock that is always released, failures reported at the layer's
// own locations.
#include "fixture.h"

#include "dictionary/field_lists.h"
#include "dictionary/records.h"

namespace {

namespace key = kit::key;

// Three accounts are added through f, and a second handle other is open on the same file. One
// handle can hold a lock while the other acts, and reads through other show what f wrote.
class SaveDelete : public RecTest {
protected:
    void SetUp() override {
        RecTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(make_accounts());
        ASSERT_TRUE(rec::open_data_file(&f, "Accounts.dat"));
        ASSERT_TRUE(rec::open_data_file(&other, "Accounts.dat"));
        for (const char* n : {"1000 ", "1005 ", "1010 "}) {
            set_account(n, "ACCOUNT");
            ASSERT_TRUE(rec::add_record(&f, dict::account_fields, "test", 1));
        }
    }
    void TearDown() override {
        for (bf::Fcb* b : {&f, &other})
            if (bf::is_open(*b)) {
                EXPECT_EQ(eng::Mclose(b), st::ok);
            }
        RecTest::TearDown();
    }
    // Positions `b` on an account and reads it; "" when it is not there.
    static std::string name_of(bf::Fcb* b, const char* number) {
        // "" means the account was not found and "?" means it was found but could not be read, so
        // tests can tell the two apart.
        if (eng::Mfind(b, 1, number, 'S', 1) != st::ok) return "";
        if (eng::Mread(b, dict::account_fields) != st::ok) return "?";
        return dict::account_rec.name;
    }
    // Locks an account through `other` and positions `f` on it as well.
    void lock_elsewhere(const char* number) {
        ASSERT_EQ(name_of(&other, number), "ACCOUNT");
        // other holds the lock. Positioning f on the same record afterwards makes f's save or
        // delete run into that lock.
        ASSERT_EQ(eng::Msetrec(&other), st::ok);
        ASSERT_EQ(name_of(&f, number), "ACCOUNT");
    }
    // Whether `b` can lock its current record (and lets it go again).
    static bool lockable(bf::Fcb* b) {
        // Fails if the record is still locked, so a true result shows the earlier save or delete
        // freed its lock.
        const bool ok = eng::Msetrec(b) == st::ok;
        EXPECT_EQ(eng::Mfreerec(b), st::ok);
        return ok;
    }
    bf::Fcb f;
    bf::Fcb other;
};

TEST_F(SaveDelete, SavedRecordIsRewrittenAndUnlocked) {
    ASSERT_EQ(name_of(&f, "1005 "), "ACCOUNT");
    std::strcpy(dict::account_rec.name, "Current Assets");
    // The caller's module and number appear only in a report, and a successful save shows none.
    rec::save_record(false, &f, dict::account_fields, "", 0, 'A', "newbase", 900);
    EXPECT_TRUE(vb.tones().empty());
    EXPECT_EQ(name_of(&other, "1005 "), "Current Assets");
    EXPECT_TRUE(lockable(&other));
}

TEST_F(SaveDelete, RecordLockedElsewhereIsReportedTwiceAndLeftAsItWas) {
    ASSERT_NO_FATAL_FAILURE(lock_elsewhere("1005 "));
    std::strcpy(dict::account_rec.name, "LOST");
    vb.keys({key::enter, key::enter});
    // Both reports carry the layer's own module and numbers, rec_mgnt 69 for the lock and 78 for
    // the save, not newbase 900.
    rec::save_record(false, &f, dict::account_fields, "", 0, 'A', "newbase", 900);
    EXPECT_EQ(acknowledgements(), 2);
    EXPECT_EQ(operation_line(0), "Error: Msetrec [-104] [rec_mgnt 69]");
    EXPECT_EQ(operation_line(1), "Error: Saving Record [-104] [rec_mgnt 78]");
    EXPECT_EQ(eng::Mfreerec(&other), st::ok);
    // The name is still ACCOUNT, so the failed save wrote nothing.
    EXPECT_EQ(name_of(&other, "1005 "), "ACCOUNT");
}

TEST_F(SaveDelete, DeletedRecordIsGoneAndNothingIsShown) {
    ASSERT_EQ(name_of(&f, "1010 "), "ACCOUNT");
    EXPECT_TRUE(rec::delete_record(&f, dict::account_fields));
    EXPECT_TRUE(vb.tones().empty());
    // The deleted account is no longer found, while its neighbour is still there and readable.
    EXPECT_EQ(name_of(&other, "1010 "), "");
    EXPECT_EQ(name_of(&other, "1005 "), "ACCOUNT");
    EXPECT_TRUE(lockable(&other));
}

TEST_F(SaveDelete, DeleteFailuresUseTheAddingRecordLine) {
    ASSERT_NO_FATAL_FAILURE(lock_elsewhere("1000 "));
    vb.key(key::enter);
    EXPECT_FALSE(rec::delete_record(&f, dict::account_fields, "newbase", 1));
    // The report shows the rec_mgnt 138 location, not the newbase 1 passed by the caller.
    EXPECT_EQ(operation_line(), "Error: Adding Record [-104] [rec_mgnt 138]");
    EXPECT_EQ(eng::Mfreerec(&other), st::ok);
    EXPECT_EQ(name_of(&other, "1000 "), "ACCOUNT");

    // Without a current record.
    bf::Fcb fresh;
    ASSERT_TRUE(rec::open_data_file(&fresh, "Accounts.dat"));
    vb.key(key::enter);
    // A handle just opened has no current record, so the delete fails with the no-current-record
    // cause.
    EXPECT_FALSE(rec::delete_record(&fresh, dict::account_fields));
    // This is the second report in the test, so it is read at key 1.
    EXPECT_EQ(cause_line(1), "Program error - No current Record");
    EXPECT_EQ(eng::Mclose(&fresh), st::ok);
}

}  // namespace
