// Loading the code tables of "Codes.dat".
#include "fixture.h"

namespace {

namespace key = kit::key;

// 0.5f and 2.0f, least significant byte first.
const std::string half("\x00\x00\x00\x3F", 4);
const std::string two("\x00\x00\x00\x40", 4);

// A full file: every rate 0.5, every label "ABCDE" (five characters, no NUL).
std::string full_file() {
    std::string b;
    for (int i = 0; i < 80; ++i) b += half;
    for (int i = 0; i < 240; ++i) b += "ABCDE";
    return b;
}

TEST_F(StartTest, FullFileFillsTheTablesAndLabelsGetFourCharacters) {
    std::string b = full_file();
    b.replace(80 + 4 * 19, 4, two);                      // rate table 2, code 19
    b.replace(320 + 5 * (12 * 7 + 3), 5, std::string("wxyz\0", 5));  // code 7, column 3
    put_file("Codes.dat", b);
    start::load_code_tables();
    EXPECT_TRUE(vb.tones().empty());
    EXPECT_EQ(start::code_tables.rates[0][0], 0.5f);
    EXPECT_EQ(start::code_tables.rates[1][19], 2.0f);
    EXPECT_EQ(start::code_tables.rates[3][19], 0.5f);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 12; ++c) {
            const std::string want = r == 7 && c == 3 ? std::string("wxyz\0", 5) : std::string("ABCD\0", 5);
            EXPECT_EQ(std::string(start::code_tables.labels[r][c], 5), want) << r << "," << c;
        }
}

TEST_F(StartTest, MissingFileIsReportedAndLeavesZeros) {
    vb.key(key::enter);
    start::load_code_tables();
    EXPECT_EQ(acknowledgements(), 1);
    EXPECT_EQ(text(24, 33, 15, at_key(0)), "File not found ");
    for (const auto& table : start::code_tables.rates)
        for (float r : table) EXPECT_EQ(r, 0.0f);
    for (const auto& code : start::code_tables.labels)
        for (const auto& label : code) EXPECT_STREQ(label, "");
}

TEST_F(StartTest, ShortFileFillsWhatItHolds) {
    put_file("Codes.dat", full_file());
    start::load_code_tables();

    // 84 bytes: rate table 1 and the first rate of table 2; the rest stays.
    put_file("Codes.dat", std::string(80, '\0') + two);
    start::load_code_tables();
    EXPECT_EQ(start::code_tables.rates[0][19], 0.0f);
    EXPECT_EQ(start::code_tables.rates[1][0], 2.0f);
    EXPECT_EQ(start::code_tables.rates[1][1], 0.5f);
    EXPECT_EQ(start::code_tables.rates[3][19], 0.5f);
    EXPECT_STREQ(start::code_tables.labels[0][0], "ABCD");

    // 322 bytes: all rates and the first two characters of the first label.
    put_file("Codes.dat", std::string(320, '\0') + "zz");
    start::load_code_tables();
    EXPECT_EQ(start::code_tables.rates[1][0], 0.0f);
    EXPECT_STREQ(start::code_tables.labels[0][0], "zzCD");
    EXPECT_STREQ(start::code_tables.labels[0][1], "ABCD");
}

}  // namespace
