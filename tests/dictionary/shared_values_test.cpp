// The journal file's key descriptor table, the fill character and the data version.
#include <gtest/gtest.h>

#include <cstring>

#include "dictionary/dictionary.h"

namespace {

TEST(JournalKeys, TwoIntegerKeysThenTheEndEntry) {
    const eng::KeyDesc* k = dict::journal_keys;
    EXPECT_EQ(k[0].key_no, 1);
    EXPECT_EQ(k[0].key_type, 3);
    EXPECT_EQ(k[0].components, nullptr);
    EXPECT_EQ(k[1].key_no, 2);
    EXPECT_EQ(k[1].key_type, 3);
    EXPECT_EQ(k[1].components, nullptr);
    EXPECT_EQ(k[2].key_no, 0);
}

TEST(PurchaseKeys, StringKeyThenIntegerKeyThenTheEndEntry) {
    const eng::KeyDesc* k = dict::purchase_keys;
    EXPECT_EQ(k[0].key_no, 1);
    EXPECT_EQ(k[0].key_type, 0);
    EXPECT_EQ(k[1].key_no, 2);
    EXPECT_EQ(k[1].key_type, 3);
    EXPECT_EQ(k[1].components, nullptr);
    EXPECT_EQ(k[2].key_no, 0);
}

TEST(SharedValues, FillCharacterAndDataVersionBytes) {
    EXPECT_EQ(dict::fill_char, ' ');
    const unsigned char version[] = {'4', '.', '0', '5', '\0'};
    ASSERT_EQ(sizeof dict::data_version, sizeof version);
    EXPECT_EQ(std::memcmp(dict::data_version, version, sizeof version), 0);
}

}  // namespace
