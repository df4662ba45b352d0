// Help screens and the function-key menu.
#include "fixture.h"

namespace {

using kit::Tone;
namespace key = kit::key;

class Help : public ScreenTest {
protected:
    // The help screen number on show when each key was read ("Screen n" on
    // row 1), -1 where no help screen was on show.
    std::vector<int> screens_at_keys() const {
        std::vector<int> shown;
        for (const kit::Video& v : vb.at_keys()) {
            const std::string line = text(1, 10, 12, v);
            shown.push_back(line.compare(0, 7, "Screen ") == 0 ? std::atoi(line.c_str() + 7) : -1);
        }
        return shown;
    }
};

// Paging runs over screens 0 to 131 and wraps at both ends; F1 to F6 match the six menu labels
// Return, Next, Previous, Edit Box, Menu and Hoz. Menu, and the letters e, h and M jump to screens
// 78, 79 and 80.
TEST_F(Help, PagingWrapsAndLettersChooseTheGeneralScreens) {
    write_help_file(132);
    struct Case {
        const char* name;
        int topic;
        std::vector<int> keys;
        std::vector<int> shown;   // at each key
    } cases[] = {
        {"F2 past the last screen", 131, {key::f2, key::esc}, {131, 0}},
        {"F3 before the first", 0, {key::f3, key::esc}, {0, 131}},
        {"next and previous", 40, {key::f2, key::f2, key::f3, key::f1}, {40, 41, 42, 41}},
        {"e for the edit box", 40, {'e', key::esc}, {40, 78}},
        {"h for horizontal menus", 40, {'h', key::esc}, {40, 79}},
        {"m for menus", 40, {'M', key::esc}, {40, 80}},
        {"F4 F5 F6", 40, {key::f4, key::f5, key::f6, key::esc}, {40, 78, 80, 79}},
        {"paging goes on from the topic", 40, {key::f4, key::f2, key::esc}, {40, 78, 41}},
        {"Enter on the first choice returns", 40, {key::enter}, {40}},
        {"Right and Enter is Next", 40, {key::right, key::enter, key::esc}, {40, 40, 41}},
        {"PgDn rings and shows the screen again", 40, {key::pgdn, key::esc}, {40, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::reset_video();
        scr::draw_screen_frame(scr::colour[3]);
        kit::write_text(10, 20, "caller", 0x1F);
        kit::set_cursor(7, 8);
        scr::set_prompt(12, 13);
        // The caller's frame, text, cursor and prompt are captured before help so the checks after
        // show_help can prove that help leaves all of them as they were.
        const kit::Video before = kit::video();
        scr::help_topic = uint8_t(c.topic);
        // Assigning a fresh backend object keeps the address handed to kit::set_backend in SetUp
        // while dropping earlier recordings and queued keys, so at_keys holds only this case's
        // screens.
        vb = kit::VirtualBackend();
        vb.record_screens(true);
        for (int k : c.keys) vb.key(k);
        scr::show_help();
        EXPECT_EQ(screens_at_keys(), c.shown);
        EXPECT_EQ(vb.pending(), 0u);
        // Everything as it was.
        EXPECT_EQ(scr::help_topic, c.topic);
        EXPECT_TRUE(same_cells(kit::video(), before));
        EXPECT_EQ(kit::cursor_row(), 7);
        EXPECT_EQ(kit::cursor_col(), 8);
        EXPECT_EQ(scr::prompt_row, 12);
        EXPECT_EQ(scr::prompt_col, 13);
        EXPECT_FALSE(kit::video().cursor_hidden);
        EXPECT_EQ(files(), std::set<std::string>{"Help.Tlo"}) << "no saved screen left";
    }
}

// The file holds 1260-byte screens of 20 lines of 63 bytes each (20 × 63 = 1260); line k appears
// on row k + 1 from column 10, showing 61 of its 63 bytes.
TEST_F(Help, HelpScreenLayout) {
    write_help_file(132);
    scr::help_topic = 3;
    vb.key(key::esc);
    scr::show_help();
    const kit::Video& v = at_key(0);
    EXPECT_EQ(text(0, 60, 4, v), "HELP");
    EXPECT_EQ(attr(0, 60, v), scr::colour[3]);
    EXPECT_EQ(v.cells[0][0].ch, 218);
    EXPECT_EQ(text(1, 10, 61, v), "Screen 3" + std::string(53, '.'));
    EXPECT_EQ(text(1, 71, 1, v), " ") << "61 of the 63 bytes of a line";
    EXPECT_EQ(text(2, 10, 3, v), "...") << "the second line starts at byte 63";
    EXPECT_EQ(attr(20, 10, v), scr::colour[1]);
    EXPECT_EQ(text(22, 2, 61, v), "Return    Next      Previous  Edit Box  Menu      Hoz. Menu  ");
    EXPECT_EQ(text(23, 2, 41, v), "Exit Help and return to previous function");
    EXPECT_EQ(text(0, 50, 6, v), " MENU ");
    EXPECT_TRUE(v.cursor_hidden);
}

// With 100 screens, topic 99 is the last one on file, but F2 still asks for screen 100 because
// paging wraps only after 131, and reading past the end gives the error that sounds tone 196, 3.
TEST_F(Help, ShortHelpFileEndsHelpWithItsMessage) {
    write_help_file(100);
    kit::write_text(10, 20, "caller", 0x1F);
    const kit::Video before = kit::video();
    scr::help_topic = 99;
    vb.keys({key::f2, 'x', key::enter});
    scr::show_help();
    EXPECT_EQ(screens_at_keys()[0], 99);
    const kit::Video& error = at_key(1);
    EXPECT_EQ(text(24, 27, 26, error), " Error reading help file. ");
    EXPECT_EQ(attr(24, 27, error), scr::colour[2]);
    EXPECT_EQ(vb.tones(), (std::vector<Tone>{{196, 3}}));
    EXPECT_EQ(vb.pending(), 0u);
    EXPECT_TRUE(same_cells(kit::video(), before));
    EXPECT_EQ(scr::help_topic, 99);
}

// With no Help.Tlo in the fresh directory, the file-not-found message shows the file name at
// column 60, one Enter acknowledges it and the caller's screen is back.
TEST_F(Help, MissingHelpFileIsReportedAndTheCallerGoesOn) {
    kit::write_text(10, 20, "caller", 0x1F);
    scr::help_topic = 5;
    vb.key(key::enter);
    scr::show_help();
    EXPECT_EQ(text(24, 33, 15, at_key(0)), "File not found ");
    EXPECT_EQ(text(24, 60, 8, at_key(0)), "Help.Tlo");
    EXPECT_EQ(text(10, 20, 6), "caller");
    EXPECT_EQ(scr::help_topic, 5);
}

// Help asked for while a message waits: the missing file's own message and
// acknowledgement come and go, and the waiting message stands again.
TEST_F(Help, MissingHelpFileLeavesTheWaitingMessageInPlace) {
    scr::help_topic = 5;
    kit::write_text(24, 10, " Waiting message ", scr::colour[2]);
    // F10 opens help for topic 5, which fails at once; the first Enter acknowledges that nested
    // message and the second ends wait_ack itself.
    vb.keys({key::f10, key::enter, key::enter});
    scr::wait_ack();
    const kit::Video& nested = at_key(1);
    EXPECT_EQ(text(24, 33, 15, nested), "File not found ");
    const kit::Video& back = at_key(2);
    EXPECT_EQ(text(24, 10, 17, back), " Waiting message ");
    EXPECT_EQ(attr(24, 10, back), scr::colour[2]);
    EXPECT_EQ(text(0, 50, 6, back), "ERROR ");
    EXPECT_TRUE(frame_line(24, 2, 76)) << "the waiting message goes with its own acknowledgement";
}

// In wait_ack, F10 opens screen 12, Esc leaves help while that screen is up and Enter then ends
// the wait; with no_help, F10 opens nothing and the next key answers ask_yes_no.
TEST_F(Help, F10InPromptsOpensTheTopicUnlessThereIsNone) {
    write_help_file(132);
    scr::help_topic = 12;
    vb.keys({key::f10, key::esc, key::enter});
    scr::wait_ack();
    EXPECT_EQ(screens_at_keys(), (std::vector<int>{-1, 12, -1}));

    scr::help_topic = scr::no_help;
    vb.keys({key::f10, 'y'});
    scr::set_prompt(5, 5);
    EXPECT_EQ(scr::ask_yes_no('N'), 'Y');
    EXPECT_EQ(screens_at_keys().back(), -1);
}

class Menu : public ScreenTest {};

// Three ten-cell labels; a choice's letter is the first character of its label and its function
// key is F1 plus its position.
constexpr char labels[] = "Alpha     Beta      Gamma     ";
const char* const descriptions[] = {"First choice", "Second choice", "Third choice"};

// Letters of either case return the function key of their choice, PgUp and PgDn return 1 with a
// tone, and any key that picks nothing rings tone 197, 3 while the menu waits again.
TEST_F(Menu, ChoicesByLetterFunctionKeyAndCursor) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        int result;
        size_t tones;
    } cases[] = {
        {"letter", {'b'}, key::f2, 0},
        {"upper-case letter", {'G'}, key::f3, 0},
        {"letter of no choice", {'z', key::esc}, key::esc, 1},
        {"Enter takes the current", {key::enter}, key::f1, 0},
        {"Right then Enter", {key::right, key::right, key::enter}, key::f3, 0},
        {"Left wraps to the last", {key::left, key::enter}, key::f3, 0},
        {"Right wraps to the first", {key::right, key::right, key::right, key::enter}, key::f1, 0},
        {"function key", {key::f2}, key::f2, 0},
        {"function key of no choice", {key::f7, key::f3}, key::f3, 1},
        {"PgUp", {key::pgup}, 1, 1},
        {"PgDn", {key::pgdn}, 1, 1},
        {"other keys ring", {key::down, '1', key::esc}, key::esc, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vb.clear_tones();
        for (int k : c.keys) vb.key(k);
        EXPECT_EQ(scr::function_key_menu(labels, descriptions, 3), c.result);
        EXPECT_EQ(vb.tones(), std::vector<Tone>(c.tones, Tone{197, 3}));
        EXPECT_EQ(vb.pending(), 0u);
        // Whatever the way out, the cursor is left visible at row 21, column 2 and the title cells
        // on row 0 are frame line again.
        EXPECT_EQ(kit::cursor_row(), 21);
        EXPECT_EQ(kit::cursor_col(), 2);
        EXPECT_FALSE(kit::video().cursor_hidden);
        EXPECT_TRUE(frame_line(0, 50, 6));
    }
}

// The current choice is 0x70 over its ten cells, the first letters of the other choices are colour
// 1 and the rest colour 0; row 23 shows the current choice's description in colour 1.
TEST_F(Menu, CurrentChoiceAndLettersAreMarked) {
    vb.keys({key::right, key::esc});
    scr::function_key_menu(labels, descriptions, 3);
    const kit::Video& first = at_key(0);
    EXPECT_EQ(text(22, 2, 30, first), labels);
    EXPECT_TRUE(run_of(22, 32, 47, ' ', scr::colour[0], first)) << "the rest of row 22 up to column 78";
    for (int c = 2; c < 12; ++c) EXPECT_EQ(attr(22, c, first), 0x70) << c;
    EXPECT_EQ(attr(22, 12, first), scr::colour[1]) << "the letter of choice 2";
    EXPECT_EQ(attr(22, 13, first), scr::colour[0]);
    EXPECT_EQ(attr(22, 22, first), scr::colour[1]);
    EXPECT_EQ(text(23, 2, 12, first), "First choice");
    EXPECT_EQ(attr(23, 2, first), scr::colour[1]);

    const kit::Video& second = at_key(1);
    EXPECT_EQ(attr(22, 2, second), scr::colour[1]);
    EXPECT_EQ(attr(22, 3, second), scr::colour[0]);
    for (int c = 12; c < 22; ++c) EXPECT_EQ(attr(22, c, second), 0x70) << c;
    EXPECT_EQ(text(23, 2, 14, second), "Second choice ");
}

// Slots start every ten columns from column 2, so the eighth starts at 72 and, six wide, ends at
// 77, leaving column 78 in colour 0; Left from the first choice wraps to it.
TEST_F(Menu, EighthSlotIsSixWide) {
    const char eight[] = "One       Two       Three     Four      Five      Six       Seven     Eight ";
    const char* const desc[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
    vb.keys({key::left, key::f8});
    EXPECT_EQ(scr::function_key_menu(eight, desc, 8), key::f8);
    const kit::Video& v = at_key(1);
    for (int c = 72; c < 78; ++c) EXPECT_EQ(attr(22, c, v), 0x70) << c;
    EXPECT_EQ(attr(22, 78, v), scr::colour[0]);
}

}  // namespace
