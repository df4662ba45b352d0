// The version check and stamp, and the run that meets an open business day.
#include "fixture.h"

#include <fstream>

namespace {

class Driver : public RefitTest {};

TEST_F(Driver, TheVersionDecidesWhetherToConvert) {
    const struct {
        const char* version;
        bool convert;
    } cases[] = {{"4.05", false}, {"3.30", true}, {"3.40", true}, {"    ", true}, {"4.03", true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(oldset::write_system("Ret_sys.dat", c.version));
        EXPECT_EQ(refit::data_needs_conversion(), c.convert) << c.version;
        EXPECT_STREQ(refit::version_text, c.version);
    }
    EXPECT_EQ(vb.at_keys().size(), 0u);
}

TEST_F(Driver, TheStampWritesOnlyTheVersion) {
    ASSERT_TRUE(oldset::write_system("Ret_sys.dat", "3.30"));
    std::string expected = verify::bytes("Ret_sys.dat");
    expected.replace(4, 4, "4.05");
    refit::stamp_data_version();
    EXPECT_TRUE(verify::bytes("Ret_sys.dat") == expected);
    EXPECT_FALSE(refit::data_needs_conversion());
}

TEST_F(Driver, AnOpenDayEndsTheRunBeforeAnythingChanges) {
    ASSERT_TRUE(oldset::write_system("Ret_sys.dat", "3.30"));
    ASSERT_TRUE(oldset::write_inventory("Invent.dat", 3, 0));
    std::ofstream("Daily.dat").put('x');
    const std::string before = verify::bytes("Invent.dat");
    vb.keys({'Y'});
    EXPECT_EQ(refit::run(), refit::exit_day_open);
    EXPECT_EQ(text(8, 8, 59, at_key(0)), "Data files from Version 3.30. Do you want to Convert (Y/N):");
    EXPECT_EQ(text(8, 68, 1, at_key(0)), "Y");
    EXPECT_EQ(text(6, 22, 35), "The current day has not been closed");
    EXPECT_EQ(text(8, 18, 43), "You must do a Day End before installing the");
    EXPECT_EQ(text(10, 26, 25), "new update of The Tillora");
    EXPECT_EQ(vb.tones(), (std::vector<kit::Tone>{{196, 4}}));
    EXPECT_TRUE(verify::bytes("Invent.dat") == before);
    EXPECT_EQ(verify::bytes("Ret_sys.dat").substr(4, 4), "3.30");
    EXPECT_CLEAN(verify::check("Invent.dat", "inventory-old"));
}

}  // namespace
