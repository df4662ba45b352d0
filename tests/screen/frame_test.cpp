// The frame, boxes, dates, day numbers and status lines.
#include "fixture.h"

namespace {

using Frame = ScreenTest;

// Serials start at 29221 for 1 January 1980 and add one a day: 29 February 1980 is 29221 + 59 =
// 29280, and 1 January 1996 adds 16 × 365 + 4 leap days = 5844, giving 35065.
TEST(DayNumber, SerialDaysFrom1980) {
    struct Case {
        kit::DateRecord date;   // day, month 0..11, years since 1900
        uint16_t expected;
    } cases[] = {
        {{1, 0, 80, 0}, 29221},   // 1 January 1980
        {{29, 1, 80, 0}, 29280},  // 29 February 1980
        {{1, 2, 80, 0}, 29281},   // 1 March 1980
        {{1, 0, 96, 0}, 35065},   // 1 January 1996
        {{31, 11, 96, 0}, 35430}, // 31 December 1996
        {{1, 2, 96, 0}, 35125},   // 1 March 1996, after a leap day
        {{1, 2, 97, 0}, 35490},   // 1 March 1997
        {{4, 5, 179, 0}, 65535},  // 4 June 2079, the last day that fits in 16 bits
    };
    // In the second loop, 31 December 1979 and 1 January 2080 lie outside the range, 5 June 2079
    // is one past 65535, and month 12 and day 0 are no dates; each must give 0.
    for (const Case& c : cases)
        EXPECT_EQ(scr::day_number(c.date), c.expected)
            << int(c.date.day) << "/" << int(c.date.month) + 1 << "/" << 1900 + c.date.year;

    // Outside 1980 to 2079, or not a date at all.
    for (const kit::DateRecord bad : {kit::DateRecord{31, 11, 79, 0}, kit::DateRecord{1, 0, 180, 0},
                                       kit::DateRecord{5, 5, 179, 0}, kit::DateRecord{31, 11, 179, 0},
                                       kit::DateRecord{1, 12, 96, 0}, kit::DateRecord{0, 3, 96, 0}})
        EXPECT_EQ(scr::day_number(bad), 0);
}

// Each date takes 13 cells: the weekday, the day right-aligned in two cells, a three-letter month
// and the year modulo 100, so year 105 shows as 05 and year 100 as 00.
TEST_F(Frame, DatesShowWeekdayDayMonthAndYear) {
    struct Case {
        kit::DateRecord date;
        const char* shown;   // 13 cells from the column
    } cases[] = {
        {{31, 11, 99, 5}, "FRI 31 DEC 99"},
        {{4, 6, 96, 4}, "THU  4 JLY 96"},
        {{1, 0, 105, 6}, "SAT  1 JAN 05"},
        {{29, 1, 100, 2}, "TUE 29 FEB 00"},
    };
    for (const Case& c : cases) {
        kit::clear_screen();
        scr::show_date(3, 20, c.date, 0x1E);
        EXPECT_EQ(text(3, 20, 13), c.shown);
        EXPECT_EQ(attr(3, 20), 0x1E);
        EXPECT_EQ(attr(3, 32), 0x1E);
        EXPECT_EQ(attr(3, 33), 0x07) << "nothing after the year";
    }
}

// The frame takes the given attribute, text inside it keeps its characters but turns to colour 1,
// and today's date from SetUp appears at row 1, column 65.
TEST_F(Frame, ScreenFrameBoxesAndSeparators) {
    kit::write_text(5, 5, "kept", 0x07);
    scr::draw_screen_frame(0x08);
    EXPECT_EQ(text(0, 0, 3), "\xDA\xC4\xC4");
    EXPECT_EQ(text(0, 78, 2), "\xC4\xBF");
    EXPECT_EQ(text(24, 0, 2), "\xC0\xC4");
    EXPECT_EQ(text(24, 79, 1), "\xD9");
    EXPECT_EQ(text(12, 0, 1), "\xB3");
    EXPECT_EQ(text(12, 79, 1), "\xB3");
    EXPECT_EQ(attr(0, 0), 0x08);
    EXPECT_EQ(attr(13, 79), 0x08);
    EXPECT_EQ(text(5, 5, 4), "kept") << "characters under the frame stay";
    EXPECT_EQ(attr(5, 5), scr::colour[1]) << "in colour 1";
    EXPECT_EQ(text(1, 65, 13), "MON 15 JLY 96");
    EXPECT_EQ(attr(1, 65), scr::colour[1]);

    // Arguments are left and right column, then top and bottom row: columns 10 to 20 give 11 cells
    // on rows 3 and 6, with side bars on rows 4 and 5 only.
    scr::draw_box(10, 20, 3, 6, 0x4E);
    EXPECT_EQ(text(3, 10, 11), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
    EXPECT_EQ(text(4, 10, 1) + text(5, 20, 1), "\xB3\xB3");
    EXPECT_EQ(text(6, 10, 11), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
    EXPECT_EQ(text(4, 11, 9), "         ") << "the inside is not touched";

    scr::draw_separator(20, 0x1F);
    EXPECT_EQ(text(20, 0, 2), "\xC3\xC4");
    EXPECT_EQ(text(20, 78, 2), "\xC4\xB4");
    EXPECT_TRUE(run_of(20, 1, 78, 196, 0x1F));
}

// A pair fills 76 cells of rows 22 and 23 from column 2 in 0x70, padded with spaces; columns 1 and
// 78 keep the cleared screen's 0x07.
TEST_F(Frame, StatusLines) {
    scr::show_status_lines(12);
    EXPECT_EQ(text(22, 2, 76), "Enter N to re-start the system with the proper files in Current Directory   ");
    EXPECT_EQ(text(23, 2, 76), "Enter Y to create new EMPTY files.  (Only if starting a new system.)        ");
    EXPECT_EQ(attr(22, 2), 0x70);
    EXPECT_EQ(attr(23, 77), 0x70);
    EXPECT_EQ(attr(23, 78), 0x07);

    scr::show_status_lines(3);
    EXPECT_TRUE(run_of(22, 2, 76, ' ', 0x70)) << "the other pairs are blank";

    kit::write_text(22, 2, "old", 0x1F);
    scr::show_status_lines(50);
    EXPECT_TRUE(run_of(22, 2, 76, ' ', 0x70));
    EXPECT_TRUE(run_of(23, 2, 76, ' ', 0x70));
    EXPECT_EQ(attr(22, 1), 0x07);

    // An index that is no pair changes nothing.
    kit::write_text(22, 2, "old", 0x1F);
    // Row 22 still reads old afterwards, so none of these indices writes even a blank pair.
    for (int index : {-1, 38, 49, 51}) scr::show_status_lines(index);
    EXPECT_EQ(text(22, 2, 3), "old");
}

}  // namespace
