// The whole screen in a file: the layout, and files that must not be loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kit/kit.h"
#include "support/temp_dir.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

class ScreenFile : public ::testing::Test {
protected:
    // Each test starts with a reset screen, and TearDown removes any file services a test
    // installed.
    void SetUp() override {
        kit::reset_video();
    }
    void TearDown() override {
        plat::set_files(nullptr);
    }
    // Reads a whole file as raw bytes; a missing file reads as empty.
    static std::string get(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes bytes verbatim, replacing any earlier file of that name.
    static void put(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    tsup::InTempDir scratch_{"kit_test"};
};

TEST_F(ScreenFile, LayoutIsHeaderThenCellsRowByRow) {
    kit::write_text(0, 0, "A", 0x1F);
    kit::write_text(24, 79, "Z", 0x4E);
    kit::set_cursor(12, 34);
    kit::set_cursor_shape(6, 7);
    kit::hide_cursor();
    ASSERT_TRUE(kit::save_screen_file("SCTEST01"));

    // The 16 header bytes are the magic, rows 25 and columns 80 as 16-bit numbers low byte first,
    // cursor row and column, shape 6 and 7, hidden flag 1 and three zero bytes.
    std::string expected = "TSCR";
    expected += std::string{char(25), 0, char(80), 0};           // rows, columns, low byte first
    expected += std::string{char(12), char(34), 6, 7, 1, 0, 0, 0};  // cursor, shape, hidden
    // After the header comes one character byte and one attribute byte per cell, rows in order.
    // Untouched cells are a blank in 0x07, as reset_video leaves them.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            if (r == 0 && c == 0) expected += std::string{'A', char(0x1F)};
            else if (r == 24 && c == 79) expected += std::string{'Z', char(0x4E)};
            else expected += std::string{' ', char(0x07)};
        }
    EXPECT_EQ(get("SCTEST01"), expected);
}

TEST_F(ScreenFile, RoundTripBringsCellsAndCursorBack) {
    kit::write_text(3, 5, "saved", 0x70);
    kit::set_cursor(21, 2);
    kit::set_cursor_shape(0, 7);
    ASSERT_TRUE(kit::save_screen_file("sc1"));
    // Clearing and hiding after the save means the load must bring back the cells, the cursor
    // position, the shape and the visible state.
    kit::clear_screen();
    kit::hide_cursor();
    ASSERT_TRUE(kit::load_screen_file("SC1")) << "DOS names ignore case";
    EXPECT_EQ(kit::video().cells[3][5].ch, 's');
    // Column 9 of row 3 holds the final d of saved, which began at column 5.
    EXPECT_EQ(kit::video().cells[3][9].attr, 0x70);
    EXPECT_EQ(kit::cursor_row(), 21);
    EXPECT_EQ(kit::video().cursor_start, 0);
    EXPECT_FALSE(kit::video().cursor_hidden);
}

TEST_F(ScreenFile, BadFilesLeaveTheScreenAlone) {
    kit::write_text(0, 0, "good", 0x1F);
    ASSERT_TRUE(kit::save_screen_file("image"));
    const std::string image = get("image");
    // A valid image is 16 header bytes plus 25 × 80 cells of 2 bytes each: 4016 bytes.
    ASSERT_EQ(image.size(), 16u + 4000u);

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short by one", image.substr(0, image.size() - 1)},
        {"one byte too many", image + "x"},
        {"foreign magic", "XSCR" + image.substr(4)},
        {"other size", image.substr(0, 4) + std::string{char(50), 0} + image.substr(6)},
        {"cursor off the screen", image.substr(0, 8) + char(25) + image.substr(9)},
    };
    // The screen holds keep in 0x2F before the loads, so a rejected load that still wrote cells
    // would show at cell 0,0. The other-size case puts 50 rows at offset 4, and the cursor case
    // puts 25 at offset 8, one past the last row.
    kit::clear_screen();
    kit::write_text(0, 0, "keep", 0x2F);
    for (const Case& c : cases) {
        put("bad", c.bytes);
        EXPECT_FALSE(kit::load_screen_file("bad")) << c.what;
        EXPECT_EQ(kit::video().cells[0][0].ch, 'k') << c.what;
        EXPECT_EQ(kit::video().cells[0][0].attr, 0x2F) << c.what;
    }
    // A file that does not exist is refused the same way.
    EXPECT_FALSE(kit::load_screen_file("missing"));
}

TEST_F(ScreenFile, WriteFailuresAreReported) {
    plat::FaultFiles faults;
    plat::set_files(&faults);
    // The first write fails as if the disk were full after 100 bytes.
    faults.disk_full(plat::FaultFiles::nth(1).keeping(100));
    EXPECT_FALSE(kit::save_screen_file("full"));
    faults.clear();
    // The first open fails with access denied, and no file named denied may remain.
    faults.fail_open(plat::FaultFiles::nth(1).answering(plat::access_denied));
    EXPECT_FALSE(kit::save_screen_file("denied"));
    EXPECT_FALSE(fs::exists("denied"));
}

}  // namespace
