// The journal file's key descriptor table, the fill character and the data version.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "dictionary/dictionary.h"
#include "engine/engine.h"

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

// A journal file created with the table records both integer keys in the key
// type table of its header (bytes 192 + key number); the lock key (20) holds
// counted bytes (type 2) in every record file.
TEST(JournalKeys, CreatedFileRecordsTheIntegerKeysInItsHeader) {
    const tsup::TempDir dir("journal_keys");
    const std::string path = dir.file("JOURNAL.DAT");
    uint8_t buf[256];
    bf::Fcb f;
    ASSERT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', 1, dict::journal_keys), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    ASSERT_EQ(file.size(), 4096u);
    std::vector<uint8_t> expected(22, 0);
    expected[1] = 3;
    expected[2] = 3;
    expected[20] = 2;
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 192, file.begin() + 214), expected);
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
