// The cell operations of the video memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit.h"

namespace {

class Video : public ::testing::Test {
protected:
    // Every test starts from the reset screen: blanks in attribute 0x07.
    void SetUp() override { kit::reset_video(); }

    // Reads n characters of row, starting at col. It does no clipping, so callers keep col + n
    // within 80.
    static std::string text(int row, int col, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(kit::video().cells[row][col + i].ch);
        return s;
    }
    static uint8_t attr(int row, int col) { return kit::video().cells[row][col].attr; }

    // Fills every cell with a distinct character so that moves can be seen.
    static void pattern() {
        // Cell (r, c) gets 'A' + (r + c) % 26 in attribute r, so row 5 starts with F in attribute
        // 5 and row 9 with J. Neighbouring cells differ, so any moved cell shows.
        for (int r = 0; r < kit::rows; ++r) {
            std::string line;
            for (int c = 0; c < kit::cols; ++c) line += char('A' + (r + c) % 26);
            kit::write_text(r, 0, line.c_str(), uint8_t(r));
        }
    }
};

TEST_F(Video, WritesStopAtTheEndOfTheRow) {
    // Starting at column 76 only four cells remain, so abcd is written and efgh dropped.
    kit::write_text(3, 76, "abcdefgh", 0x1F);
    EXPECT_EQ(text(3, 76, 4), "abcd");
    EXPECT_EQ(attr(3, 79), 0x1F);
    EXPECT_EQ(text(4, 0, 4), "    ") << "nothing wraps to the next row";

    // write_field writes ab and pads with blanks to exactly 5 cells, columns 10 to 14, all in
    // 0x70.
    kit::write_field(5, 10, "ab", 5, 0x70);
    EXPECT_EQ(text(5, 10, 6), "ab    ");
    EXPECT_EQ(attr(5, 14), 0x70);
    EXPECT_EQ(attr(5, 15), 0x07) << "exactly the count";

    const uint8_t raw[] = {'x', 0, 'y'};
    // write_cells copies raw bytes, including the zero at column 1.
    kit::write_cells(6, 0, raw, 3, 0x4E);
    EXPECT_EQ(kit::video().cells[6][1].ch, 0) << "raw bytes are kept";
    EXPECT_EQ(text(6, 2, 1), "y");

    // Positions off the screen write nothing there and nothing elsewhere.
    kit::write_text(25, 0, "zz", 0x1F);
    // Rows 25 and -1 lie off the screen. write_char at column -2 with count 3 covers columns -2 to
    // 0, and only column 0 receives the q.
    kit::write_text(-1, 0, "zz", 0x1F);
    kit::write_char(0, -2, 'q', 0x1F, 3);
    EXPECT_EQ(text(0, 0, 2), "q ");
    EXPECT_EQ(text(24, 0, 2), "  ");
}

TEST_F(Video, FillClearAndScrollWorkOnRectangles) {
    pattern();
    // Rows 2 to 4 and columns 3 to 5, both ends included, get 0x70, while (4, 6) keeps row 4's
    // attribute.
    kit::fill_attr(2, 3, 4, 5, 0x70);
    EXPECT_EQ(attr(2, 3), 0x70);
    EXPECT_EQ(attr(4, 5), 0x70);
    EXPECT_EQ(attr(4, 6), 4);
    EXPECT_EQ(text(2, 3, 1), std::string(1, char('A' + 5))) << "characters stay";

    // Rows 10 to 30 and columns 70 to 90 are clipped to rows 10 to 24 and columns 70 to 79. Row 9
    // keeps its pattern character, 'A' + 79 % 26, which is B.
    kit::clear_rect(10, 70, 30, 90, 0x1F);  // clipped to the screen
    EXPECT_EQ(text(24, 70, 10), std::string(10, ' '));
    EXPECT_EQ(attr(24, 79), 0x1F);
    EXPECT_EQ(text(9, 70, 1), std::string(1, char('A' + (9 + 70) % 26)));

    struct Case {
        int lines;
        int row;          // a row inside the rectangle 5..8
        char expected;    // its first character afterwards (column 0)
        uint8_t attr;
    } cases[] = {
        {1, 5, char('A' + 6), 6},     // up: row 5 gets row 6
        {1, 8, ' ', 0x2F},            // the new bottom line
        {-2, 7, char('A' + 5), 5},    // down: row 7 gets row 5
        {-2, 5, ' ', 0x2F},
        {4, 6, ' ', 0x2F},            // by the height: cleared
        {-9, 8, ' ', 0x2F},
    };
    // Each case scrolls rows 5 to 8, columns 0 to 9, of a fresh pattern. Positive counts move
    // lines up and negative ones down, and a count of 4 or more either way, the rectangle's
    // height, clears it with 0x2F. Row 4, row 9 and column 10 must keep their pattern.
    for (const Case& c : cases) {
        pattern();
        kit::scroll_rect(5, 0, 8, 9, c.lines, 0x2F);
        EXPECT_EQ(text(c.row, 0, 1), std::string(1, c.expected)) << "lines " << c.lines << " row " << c.row;
        EXPECT_EQ(attr(c.row, 0), c.attr) << "lines " << c.lines << " row " << c.row;
        EXPECT_EQ(text(c.row, 10, 1), std::string(1, char('A' + (c.row + 10) % 26))) << "outside the rectangle";
        EXPECT_EQ(text(4, 0, 1), "E");
        EXPECT_EQ(text(9, 0, 1), "J");
    }
}

TEST_F(Video, RectanglesAreSavedAndRestored) {
    pattern();
    kit::set_cursor(7, 9);
    // Two rows by five columns by two bytes: 20.
    std::vector<uint8_t> buf(kit::rect_size(2, 10, 3, 14));
    ASSERT_EQ(buf.size(), 20u);
    ASSERT_TRUE(kit::save_rect(2, 10, 3, 14, buf.data(), buf.size()));
    // Cells are stored row by row as character then attribute. buf[0] is (2, 10), 'A' + 12 in
    // attribute 2, and buf[10] opens row 3 with 'A' + 13 in attribute 3.
    EXPECT_EQ(buf[0], 'A' + 12);
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(buf[10], 'A' + 13);
    EXPECT_EQ(buf[11], 3);

    kit::clear_rect(0, 0, 24, 79, 0x07);
    // Restoring after a full clear brings back MNOPQ in row 2 and writes nothing outside the
    // rectangle, so column 15 stays blank.
    ASSERT_TRUE(kit::restore_rect(2, 10, 3, 14, buf.data(), buf.size()));
    EXPECT_EQ(text(2, 10, 5), "MNOPQ");
    EXPECT_EQ(attr(3, 14), 3);
    EXPECT_EQ(text(2, 15, 1), " ");

    // A rectangle off the screen or a buffer too small is refused.
    EXPECT_FALSE(kit::save_rect(2, 10, 3, 14, buf.data(), buf.size() - 1));
    // Rows 20 to 25 are refused for row 25 even with a 4096-byte buffer, so this refusal does not
    // come from the buffer size.
    EXPECT_FALSE(kit::save_rect(20, 70, 25, 79, buf.data(), 4096));
    // A top row of 3 below a bottom row of 2 is refused.
    EXPECT_FALSE(kit::restore_rect(3, 10, 2, 14, buf.data(), buf.size()));
}

TEST_F(Video, CursorStaysOnTheScreen) {
    // set_cursor clamps row 30 to 24 and column -4 to 0.
    kit::set_cursor(30, -4);
    EXPECT_EQ(kit::cursor_row(), 24);
    EXPECT_EQ(kit::cursor_col(), 0);
    kit::hide_cursor();
    EXPECT_TRUE(kit::video().cursor_hidden);
    // Setting a shape also makes a hidden cursor visible.
    kit::set_cursor_shape(0, 7);
    EXPECT_FALSE(kit::video().cursor_hidden);
    EXPECT_EQ(kit::video().cursor_start, 0);
    // clear_screen puts the cursor back at row 0 and every attribute back to 0x07.
    kit::clear_screen();
    EXPECT_EQ(kit::cursor_row(), 0);
    EXPECT_EQ(attr(12, 40), 0x07);
}

}  // namespace
