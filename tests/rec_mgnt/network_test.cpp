// Network use-control: claims in "Network2.dat" seen through a second
// handle, the switch that turns it all off, the claim key's bytes.
#include "fixture.h"

#include <ctime>
#include <set>

#include "dictionary/field_lists.h"
#include "dictionary/records.h"

namespace {

namespace key = kit::key;
using Key = std::string;

// Returns exactly claim_key_size bytes, with embedded NULs kept, so the keys can be compared byte
// for byte.
Key claim_key(const char* text, int length, char kind) {
    char out[rec::claim_key_size];
    rec::build_claim_key(out, text, length, kind);
    return Key(out, sizeof out);
}

TEST(ClaimKey, BlankPaddedWithKindAndNulAtTheEnd) {
    const Key pad = std::string(15, ' ');
    // "ABC" of length 3 with kind 'I' gives 3 text bytes, then 15 blanks to make 18, then the
    // kind, then a NUL.
    EXPECT_EQ(claim_key("ABC", 3, 'I'), "ABC" + pad + "I" + std::string(1, '\0'));
    EXPECT_EQ(claim_key("ABCDEF", 3, 'I'), "ABC" + pad + "I" + std::string(1, '\0')) << "only `length` bytes";
    // Empty, null and negative-length texts all give 18 blanks before the kind.
    EXPECT_EQ(claim_key("", 0, 'C'), std::string(18, ' ') + "C" + std::string(1, '\0'));
    EXPECT_EQ(claim_key(nullptr, 5, 'C'), std::string(18, ' ') + "C" + std::string(1, '\0'));
    EXPECT_EQ(claim_key("ABC", -4, 'C'), std::string(18, ' ') + "C" + std::string(1, '\0'));
    const char* long_text = "0123456789ABCDEFGHIJKLMNOP";
    // The 19th and 20th bytes of a 19- or 20-byte text become the kind and the NUL.
    for (int n : {18, 19, 20, 26})
        EXPECT_EQ(claim_key(long_text, n, 'K'), "0123456789ABCDEFGH" + std::string("K") + std::string(1, '\0')) << n;
    // Once a length is given, an embedded NUL is copied as an ordinary byte rather than ending the
    // text.
    EXPECT_EQ(claim_key("A\0B", 3, 'x'), Key("A\0B", 3) + pad + "x" + std::string(1, '\0'));
}

// The fixture leaves the settings fresh, so networking is off. In that state a claim returns 0, a
// check answers 1 and no file is created.
TEST_F(RecTest, SwitchedOffEverythingIsFreeAndNoFileIsTouched) {
    EXPECT_EQ(rec::claim_use("CLERK", 1, "ITEM", 4, 'I'), 0);
    EXPECT_EQ(rec::check_use("ITEM", 4, 'I'), 1);
    EXPECT_EQ(rec::release_use("ITEM", 4, 'I'), 0);
    EXPECT_EQ(rec::release_holder("CLERK"), st::ok);
    EXPECT_TRUE(vb.tones().empty());
    EXPECT_TRUE(files().empty());
}

class Network : public RecTest {
protected:
    // Networking is switched on before open_use_control, and Network2.dat must then exist. The
    // second handle opens it shared, as another workstation would.
    void SetUp() override {
        RecTest::SetUp();
        dict::settings_rec.network = 1;
        ASSERT_TRUE(rec::open_use_control());
        ASSERT_TRUE(plat::files().exists("Network2.dat"));
        ASSERT_EQ(eng::Mopen(&other, "Network2.dat", buf, sizeof buf, 'S', 2, nullptr), st::ok);
    }
    void TearDown() override {
        rec::close_use_control();
        if (bf::is_open(other)) {
            EXPECT_EQ(eng::Mclose(&other), st::ok);
        }
        RecTest::TearDown();
    }
    // The claim another workstation holds, added through the second handle.
    void claim_elsewhere(const char* holder, const char* text, char kind) {
        dict::NetworkRecord& r = dict::network_rec;
        r = dict::NetworkRecord{};
        // The key is built with the layer's own function, so it matches what claim_use and
        // check_use look up.
        rec::build_claim_key(r.claim_key, text, int(std::strlen(text)), kind);
        std::strcpy(r.holder_name, holder);
        r.holder_number = 9;
        ASSERT_EQ(eng::Madd(&other, dict::network_fields), st::ok);
    }
    // Holder names of all claims, seen through the second handle.
    std::multiset<std::string> holders() {
        std::multiset<std::string> out;
        // The first step uses mode 3 and each later one mode 1. The walk ends at the first status
        // other than ok, and only records that read cleanly are counted.
        for (eng::Status s = eng::Mstep(&other, 1, 3); s == st::ok; s = eng::Mstep(&other, 1, 1))
            if (eng::Mread(&other, dict::network_fields) == st::ok) out.insert(dict::network_rec.holder_name);
        return out;
    }
    bf::Fcb other;
    uint8_t buf[80];
};

TEST_F(Network, ClaimIsSeenByAnotherHandleAndReleased) {
    const auto before = std::time(nullptr);
    ASSERT_EQ(rec::claim_use("CLERK1", 7, "ITEM42", 6, 'I'), 0);
    const Key k = claim_key("ITEM42", 6, 'I');
    ASSERT_EQ(eng::Mfind(&other, 1, k.data(), 'S', 1), st::ok);
    dict::network_rec = dict::NetworkRecord{};
    ASSERT_EQ(eng::Mread(&other, dict::network_fields), st::ok);
    // The stored key is the full 20 bytes, kind and NUL included.
    EXPECT_EQ(Key(dict::network_rec.claim_key, 20), k);
    EXPECT_STREQ(dict::network_rec.holder_name, "CLERK1");
    EXPECT_EQ(dict::network_rec.holder_number, 7);
    EXPECT_EQ(dict::network_rec.reserved, 0);
    // Local time counted as seconds since 1970: within a day of the clock.
    EXPECT_LE(std::abs(long(dict::network_rec.claimed_at) - long(before)), 86400L);

    EXPECT_EQ(rec::check_use("ITEM42", 6, 'I'), 0);
    EXPECT_EQ(rec::check_use("ITEM42", 6, 'J'), 1) << "another kind is another key";
    EXPECT_EQ(rec::release_use("ITEM42", 6, 'I'), 0);
    // After the release, a check answers 1 again, and the record itself is gone from the file.
    EXPECT_EQ(rec::check_use("ITEM42", 6, 'I'), 1);
    EXPECT_NE(eng::Mfind(&other, 1, k.data(), 'S', 1), st::ok);
    EXPECT_TRUE(vb.tones().empty());
}

TEST_F(Network, ClaimHeldElsewhereAsksAndNGivesUp) {
    claim_elsewhere("OTHER DESK", "ITEM42", 'I');
    vb.key('n');
    // The answer 'n' gives up the claim with -2, and no key is left unread.
    EXPECT_EQ(rec::claim_use("CLERK1", 7, "ITEM42", 6, 'I'), -2);
    EXPECT_EQ(vb.pending(), 0u);
    const Key k = claim_key("ITEM42", 6, 'I');
    // The prompt shows the first 19 key bytes, which ends with the kind, and then the holder's
    // name.
    EXPECT_EQ(text(24, 2, 48, at_key(0)), "[" + k.substr(0, 19) + "] is in use by: [OTHER DESK]");
    EXPECT_EQ(attr(24, 2, at_key(0)), scr::colour[2]);
    // Once answered, the prompt row is drawn back as a frame line.
    EXPECT_TRUE(frame_line(24, 2, 76));
    EXPECT_EQ(holders(), (std::multiset<std::string>{"OTHER DESK"}));
}

TEST_F(Network, ClaimReleasedWhileAskingIsTakenAfterY) {
    claim_elsewhere("OTHER DESK", "ITEM42", 'I');
    vb.key('Y');
    // Runs when the prompt reads its key. The other handle deletes its claim in between, so the
    // retry after 'Y' finds the key free.
    vb.on_key([this](int) {
        const Key k = claim_key("ITEM42", 6, 'I');
        if (eng::Mfind(&other, 1, k.data(), 'S', 1) == st::ok && eng::Msetrec(&other) == st::ok) {
            EXPECT_EQ(eng::Mdelete(&other, dict::network_fields), st::ok);
            EXPECT_EQ(eng::Mfreerec(&other), st::no_current);  // the deleted record is no longer current
        }
    });
    EXPECT_EQ(rec::claim_use("CLERK1", 7, "ITEM42", 6, 'I'), 0);
    // Cleared so the callback, which captures this, does not run on later key reads.
    vb.on_key(nullptr);
    EXPECT_EQ(holders(), (std::multiset<std::string>{"CLERK1"}));
}

TEST_F(Network, ReleasingAnUnclaimedKeyShowsNoLock) {
    vb.key(key::enter);
    // Releasing a key nobody holds returns -2 and shows " No lock " with the key, then waits for
    // Enter.
    EXPECT_EQ(rec::release_use("ITEM42", 6, 'I'), -2);
    EXPECT_EQ(acknowledgements(), 1);
    EXPECT_EQ(text(24, 30, 9, at_key(0)), " No lock ");
    EXPECT_EQ(text(24, 40, 19, at_key(0)), claim_key("ITEM42", 6, 'I').substr(0, 19));
    EXPECT_EQ(attr(24, 40, at_key(0)), scr::colour[2]);
}

TEST_F(Network, ReleaseHolderRemovesOnlyThatHoldersClaims) {
    ASSERT_EQ(rec::claim_use("CLERK1", 1, "A", 1, 'I'), 0);
    ASSERT_EQ(rec::claim_use("CLERK1", 1, "B", 1, 'I'), 0);
    claim_elsewhere("CLERK2", "C", 'I');
    // A holder name longer than the field is stored cut to 16 characters, as "A VERY LONG HOLD".
    ASSERT_EQ(rec::claim_use("A VERY LONG HOLDER NAME", 2, "D", 1, 'I'), 0);
    claim_elsewhere("CLERK10", "E", 'I');
    EXPECT_EQ(holders(), (std::multiset<std::string>{"CLERK1", "CLERK1", "CLERK2", "A VERY LONG HOLD", "CLERK10"}));

    // The walk removes both CLERK1 claims but returns failed because it ran past the last claim.
    EXPECT_EQ(rec::release_holder("CLERK1"), st::failed);  // the walk ends past the last claim
    // CLERK10 survives, so names are compared whole, not by prefix.
    EXPECT_EQ(holders(), (std::multiset<std::string>{"CLERK2", "A VERY LONG HOLD", "CLERK10"}));
    // Compared after cutting to 16 characters.
    EXPECT_EQ(rec::release_holder("A VERY LONG HOLDER, ANOTHER ONE"), st::failed);
    EXPECT_EQ(holders(), (std::multiset<std::string>{"CLERK2", "CLERK10"}));
    EXPECT_TRUE(vb.tones().empty());
}

TEST_F(Network, SaveRecordWithReleaseDropsTheClaim) {
    ASSERT_EQ(rec::claim_use("CLERK1", 1, "1000 ", 5, 'A'), 0);
    ASSERT_NO_FATAL_FAILURE(make_accounts());
    bf::Fcb accounts;
    ASSERT_TRUE(rec::open_data_file(&accounts, "Accounts.dat"));
    set_account("1000 ", "ASSETS");
    ASSERT_TRUE(rec::add_record(&accounts, dict::account_fields, "test", 1));
    std::strcpy(dict::account_rec.name, "ALL ASSETS");
    // Passing true makes save_record release the claim built from "1000 ", 5 and 'A' after it
    // writes.
    rec::save_record(true, &accounts, dict::account_fields, "1000 ", 5, 'A', "test", 2);
    EXPECT_EQ(eng::Mclose(&accounts), st::ok);
    EXPECT_TRUE(vb.tones().empty());
    EXPECT_TRUE(holders().empty());
}

}  // namespace
