// The stack of saved screens and the key wait with its screen saver.
#include "fixture.h"

#include "platform/faults.h"

namespace {

using SavedScreens = ScreenTest;
using KeyWait = ScreenTest;

// Keeps only the eight-character names beginning SC, so the help file or other files in the
// directory never count as saved screens.
std::set<std::string> saved_files(const std::set<std::string>& names) {
    std::set<std::string> sc;
    for (const std::string& n : names)
        if (n.size() == 8 && n.compare(0, 2, "SC") == 0) sc.insert(n);
    return sc;
}

// Saves form a stack: screen_save_name gives the latest file, and restore_screen takes the newest,
// deletes its file and puts back both the cells and the cursor.
TEST_F(SavedScreens, TwoSavesDifferInTheSeventhCharacterAndRestoreInReverse) {
    kit::write_text(0, 0, "first", 0x1F);
    kit::set_cursor(3, 4);
    const kit::Video first = kit::video();
    scr::save_screen();
    const std::string name1 = scr::screen_save_name();

    kit::clear_screen();
    kit::write_text(0, 0, "second", 0x2F);
    const kit::Video second = kit::video();
    scr::save_screen();
    const std::string name2 = scr::screen_save_name();

    ASSERT_EQ(name1.size(), 8u);
    ASSERT_EQ(name2.size(), 8u);
    EXPECT_EQ(name1.substr(0, 2), "SC");
    // Only the seventh character tells the two nested saves apart.
    EXPECT_NE(name1[6], name2[6]);
    EXPECT_EQ(name1.substr(0, 6), name2.substr(0, 6));
    EXPECT_EQ(name1[7], name2[7]);
    EXPECT_TRUE(name2[6] >= '0' && name2[6] <= '9') << "the nesting counter is a digit";
    EXPECT_EQ(saved_files(files()), (std::set<std::string>{name1, name2}));

    kit::clear_screen();
    scr::restore_screen();
    EXPECT_TRUE(same_cells(kit::video(), second));
    EXPECT_EQ(saved_files(files()), std::set<std::string>{name1});
    scr::restore_screen();
    EXPECT_TRUE(same_cells(kit::video(), first));
    EXPECT_EQ(kit::cursor_row(), 3);
    EXPECT_EQ(kit::cursor_col(), 4);
    EXPECT_TRUE(saved_files(files()).empty());
}

// Level n writes letter a + n at column n before saving, so the screen restored from level n shows
// letters at columns 0 to n and a blank at n + 1; level 3 gives a to d at columns 0 to 3 and a
// blank at 4.
TEST_F(SavedScreens, DeepNestingNeverOverwritesASavedScreen) {
    // Twelve levels: the digit counter of the second save comes round again.
    std::set<std::string> names;
    for (int level = 0; level < 12; ++level) {
        kit::write_char(0, level, uint8_t('a' + level), 0x07);
        scr::save_screen();
        names.insert(scr::screen_save_name());
    }
    // Twelve distinct names and twelve files show that the counter coming round never reuses a
    // name still on disk.
    EXPECT_EQ(names.size(), 12u);
    EXPECT_EQ(saved_files(files()).size(), 12u);
    for (int level = 11; level >= 0; --level) {
        scr::restore_screen();
        EXPECT_EQ(kit::video().cells[0][level].ch, 'a' + level) << level;
        EXPECT_EQ(kit::video().cells[0][level + 1].ch, ' ') << level;
    }
    EXPECT_TRUE(saved_files(files()).empty());
}

// Each failure leaves no SC file and makes the following restore clear the screen to blanks in
// 0x07 instead of bringing back old content.
TEST_F(SavedScreens, ImageThatCannotBeWrittenOrReadLeavesACleanScreen) {
    plat::FaultFiles faults;
    plat::set_files(&faults);

    // Not written: the file is deleted and the restore clears the screen.
    faults.disk_full(plat::FaultFiles::nth(1).keeping(10));
    kit::write_text(5, 5, "unsaved", 0x1F);
    scr::save_screen();
    faults.clear();
    EXPECT_TRUE(saved_files(files()).empty());
    scr::restore_screen();
    EXPECT_TRUE(run_of(5, 5, 7, ' ', 0x07));

    // Not read back: cleared screen, file deleted all the same.
    kit::write_text(6, 6, "saved", 0x1F);
    scr::save_screen();
    const std::string name = scr::screen_save_name();
    // Overwriting the image with seven bytes makes it unreadable as a screen; the restore still
    // deletes the file.
    std::ofstream(name, std::ios::trunc) << "garbage";
    kit::write_text(6, 6, "later", 0x1F);
    scr::restore_screen();
    EXPECT_TRUE(run_of(6, 6, 5, ' ', 0x07));
    EXPECT_TRUE(saved_files(files()).empty());

    // No temporary name to be had: nothing saved, nothing left.
    faults.fail_open(plat::FaultFiles::nth(1).always().answering(plat::access_denied));
    kit::write_text(7, 7, "x", 0x1F);
    scr::save_screen();
    scr::restore_screen();
    faults.clear();
    EXPECT_EQ(kit::video().cells[7][7].ch, ' ');
    EXPECT_TRUE(saved_files(files()).empty());

    // A restore without a save.
    kit::write_text(8, 8, "y", 0x1F);
    // With the stack empty, restore still clears the screen.
    scr::restore_screen();
    EXPECT_EQ(kit::video().cells[8][8].ch, ' ');
}

// wait_key only waits: a key already queued makes it return at once without consuming it, so
// read_key still gets k.
TEST_F(KeyWait, WaitingKeyReturnsAtOnceAndStaysWaiting) {
    scr::screen_saver = 1;
    vb.key('k');
    scr::wait_key();
    EXPECT_EQ(vb.pending(), 1u);
    EXPECT_EQ(kit::read_key(), 'k');
}

// With screen_saver at 0, a pause of an hour brings no banner and no saved screen, and the screen
// stays exactly as it was.
TEST_F(KeyWait, SaverOffWaitsForEverWithoutTouchingTheScreen) {
    kit::write_text(3, 3, "screen", 0x1F);
    const kit::Video before = kit::video();
    vb.pause(3600);
    vb.key('k');
    scr::wait_key();
    EXPECT_TRUE(same_cells(kit::video(), before));
    EXPECT_EQ(vb.shows(), 1);
    EXPECT_EQ(vb.pending(), 1u) << "the key is left waiting";
    EXPECT_TRUE(saved_files(files()).empty());
}

TEST_F(KeyWait, SaverMovesItsBannerAndGivesTheScreenBack) {
    scr::screen_saver = 1;
    // today is set to 1 January 1980 so that its refresh from the clock, checked at the end, can
    // be seen.
    kit::today = kit::DateRecord{1, 0, 80, 2};
    kit::write_text(3, 3, "screen", 0x1F);
    kit::set_cursor(4, 5);
    const kit::Video before = kit::video();
    // A pause of 99 seconds stays below the 100 seconds after which the saver starts, so nothing
    // is saved or drawn.
    vb.pause(99);    // not yet
    vb.key('w');
    scr::wait_key();
    EXPECT_EQ(kit::read_key(), 'w');
    EXPECT_TRUE(saved_files(files()).empty());

    vb.pause(150);   // banner at 100, 115, 130 and 145 seconds
    vb.key('x');     // wakes the screen
    vb.key('k');     // the key the wait returns with
    // The saver consumes the waking key x; only the key after it stays queued for read_key.
    scr::wait_key();
    EXPECT_EQ(kit::read_key(), 'k');
    EXPECT_EQ(vb.pending(), 0u);
    EXPECT_TRUE(same_cells(kit::video(), before));
    EXPECT_EQ(kit::cursor_row(), 4);
    EXPECT_TRUE(saved_files(files()).empty());

    // The banners as shown, one per move.
    struct At {
        int row, col;
    } expected[] = {{10, 10}, {15, 10}, {1, 12}, {6, 12}};
    // Each expected position is where Tillora appears on one of the shown screens, one screen per
    // move, drawn in colour 0 with the cursor hidden.
    std::vector<At> seen;
    for (const kit::Video& v : vb.shown())
        for (int r = 0; r < kit::rows; ++r)
            for (int c = 0; c + 7 < kit::cols; ++c)
                if (text(r, c, 7, v) == "Tillora") {
                    seen.push_back({r, c});
                    EXPECT_TRUE(v.cursor_hidden);
                    EXPECT_EQ(attr(r, c, v), scr::colour[0]);
                }
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].row, expected[i].row) << i;
        EXPECT_EQ(seen[i].col, expected[i].col) << i;
    }
    const plat::DateTime now = plat::local_now();
    EXPECT_EQ(kit::today.year, now.year - 1900) << "today is refreshed";
    EXPECT_EQ(kit::today.day, now.day);
}

// After x wakes the saver, a further 120-second pause starts it again, so the screen is saved
// twice during one wait and y must bring back the real screen, not the banner.
TEST_F(KeyWait, SaverComesBackAfterTheScreenWasWoken) {
    scr::screen_saver = 1;
    kit::write_text(3, 3, "screen", 0x1F);
    const kit::Video before = kit::video();
    vb.pause(101);
    vb.key('x');     // wakes it
    vb.pause(120);   // and it comes back, saving the screen again
    vb.key('y');     // wakes it again
    vb.key('k');
    scr::wait_key();
    EXPECT_EQ(kit::read_key(), 'k');
    EXPECT_TRUE(same_cells(kit::video(), before)) << "the second wake restores the real screen too";
    EXPECT_TRUE(saved_files(files()).empty());
}

}  // namespace
