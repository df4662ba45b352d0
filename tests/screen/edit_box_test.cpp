// The edit box and single-field entry.
#include "fixture.h"

#include <cstring>

namespace {

using kit::Tone;
namespace key = kit::key;

// Fixture for scr::edit_field, which edits a NUL-ended text in a field at a given row and column
// and returns the key that ended the edit.
class EditField : public ScreenTest {
protected:
    // Edits `initial` in a field of `length` at (5, 10) with the keys given;
    // returns the stored text and sets `ending`.
    std::string edit(const char* initial, int length, int type, bool left_align, std::initializer_list<int> keys,
                     int* ending = nullptr) {
        char text_buf[100];
        // Filling with '#' first makes any read past the text's NUL show up in the result.
        std::memset(text_buf, '#', sizeof text_buf);
        std::strcpy(text_buf, initial);
        vb.keys(keys);
        const int k = scr::edit_field(5, 10, text_buf, length, left_align, type, 0x1E);
        if (ending != nullptr) *ending = k;
        // No key may be left over, so the edit must have ended on the last key given.
        EXPECT_EQ(vb.pending(), 0u) << "every key was used";
        return std::string(text_buf, std::strlen(text_buf));
    }
};

// As the cases show: type 1 keeps what is typed, type 2 takes digits, signs and one point, types
// 3, 6 and 7 give capitals, and type 5 capitalises each word. Types 3, 4 and 7 put their blank or
// dash in at fixed places. The stored text is padded with blanks.
TEST_F(EditField, MasksShapeWhatIsTyped) {
    struct Case {
        const char* name;
        int type;
        int length;
        const char* typed;
        const char* stored;   // left-aligned
    } cases[] = {
        {"type 4 puts its dashes in", 4, 12, "1234567890", "123-456-7890"},
        {"type 4 takes a typed dash", 4, 12, "123-456", "123-456     "},
        {"type 4 refuses letters", 4, 12, "12a3", "123         "},
        {"type 3 puts its blank in", 3, 7, "abcdef", "ABC DEF"},
        {"type 7", 7, 10, "abcde1234", "ABCDE-1234"},
        {"type 6 upper case", 6, 6, "a1b-c", "A1B-C "},
        {"type 1 as typed", 1, 6, "aB c~", "aB c~ "},
        {"type 5 capitals at the start and after blanks", 5, 12, "john o smith", "John O Smith"},
        {"type 2 numbers", 2, 8, "-1x2+", "-12+    "},
        {"a second point is refused", 2, 8, "1.5.2", "1.52    "},
        {"past the last position", 1, 3, "abcd", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vb.clear_tones();
        char buf[100] = "";
        for (const char* p = c.typed; *p; ++p) vb.key(static_cast<unsigned char>(*p));
        vb.key(key::enter);
        // The return value is the key that ended the edit.
        EXPECT_EQ(scr::edit_field(5, 10, buf, c.length, true, c.type, 0x1E), key::enter);
        EXPECT_EQ(std::string(buf), c.stored);
        // Only typing past the end rings; refused characters are dropped silently.
        EXPECT_EQ(vb.tones().size(), std::string(c.name) == "past the last position" ? 1u : 0u);
    }
}

TEST_F(EditField, ShiftWithCapsLockKeepsLowerCase) {
    // For type 6, Shift with Caps Lock gives lower case, while Caps Lock alone gives capitals.
    vb.set_shift_flags(kit::key::caps_lock | kit::key::left_shift);
    EXPECT_EQ(edit("", 4, 6, true, {'a', 'b', key::enter}), "ab  ");
    vb.set_shift_flags(kit::key::caps_lock);
    EXPECT_EQ(edit("", 4, 6, true, {'a', 'b', key::enter}), "AB  ");
}

TEST_F(EditField, LiteralAfterANumberPositionJumpsToIt) {
    // A mask of our own through edit_box: "##/##".
    std::strcpy(scr::edit_mask, "##/##");
    std::strcpy(scr::edit_buffer, "     ");
    scr::set_prompt(5, 10);
    // In the mask, '#' is a number position. Typing the literal '/' at one moves past the literal,
    // so '1', '/', '2' gives "1 /2 ".
    vb.keys({'1', '/', '2', key::enter});
    EXPECT_EQ(scr::edit_box(5, 10), key::enter);
    EXPECT_EQ(std::string(scr::edit_buffer), "1 /2 ");
}

// A point is refused only while one is already in the field, so removing it with Delete or
// Backspace lets a new one in without a tone.
TEST_F(EditField, DeletingThePointAllowsAnother) {
    // 1.5, back to the point, delete it, to the end, then a new point.
    EXPECT_EQ(edit("", 8, 2, true, {'1', '.', '5', key::left, key::left, key::del, key::end, '.', '2', key::enter}),
              "15.2    ");
    EXPECT_TRUE(vb.tones().empty());
    // Backspace over the point works the same.
    EXPECT_EQ(edit("", 8, 2, true, {'1', '.', key::backspace, '.', '3', key::enter}), "1.3     ");
    // A point already in the old text counts.
    EXPECT_EQ(edit("2.5", 8, 2, true, {key::end, '.', '1', key::enter}), "2.51    ");
}

TEST_F(EditField, EscLeavesTheCallersTextAlone) {
    char buf[16];
    // The bytes are filled past the field. Esc keeps all 16 of them and leaves next_field on the
    // current field.
    std::memset(buf, 'z', sizeof buf);
    std::memcpy(buf, "hello", 5);   // no NUL within the field
    const std::string before(buf, sizeof buf);
    vb.keys({'x', 'y', key::esc});
    EXPECT_EQ(scr::edit_field(5, 10, buf, 8, true, 1, 0x1E), key::esc);
    EXPECT_EQ(std::string(buf, sizeof buf), before);
    EXPECT_EQ(scr::next_field, scr::current_field);
}

TEST_F(EditField, AlignmentWhenStored) {
    EXPECT_EQ(edit("", 6, 1, true, {'a', 'b', key::enter}), "ab    ");
    EXPECT_TRUE(run_of(5, 10, 4, ' ', 0x07)) << "shown flush right";
    EXPECT_EQ(text(5, 14, 2), "ab");
    EXPECT_EQ(attr(5, 14), 0x1E);

    // Right-aligned, the stored text and the screen are both "    ab", shown in the field's
    // attribute.
    EXPECT_EQ(edit("", 6, 1, false, {'a', 'b', key::enter}), "    ab");
    EXPECT_EQ(text(5, 10, 6), "    ab");
    EXPECT_EQ(attr(5, 10), 0x1E);

    // Leading blanks go when left-aligned; trailing blanks move to the front otherwise.
    EXPECT_EQ(edit("  cd  ", 6, 1, true, {key::enter}), "cd    ");
    EXPECT_EQ(edit("  cd  ", 6, 1, false, {key::enter}), "    cd");
    // A short text fills the field with blanks, not with what followed it.
    EXPECT_EQ(edit("ab", 6, 1, true, {key::end, 'c', key::enter}), "abc   ");
}

// Each case edits a field of 6 of type 1 and checks scr::edit_buffer, the field as edited before
// it is aligned. A key typed before any cursor move replaces the whole text, and Insert in a full
// field drops the last character. Home and End go to the first non-blank and just after the last
// one.
TEST_F(EditField, EditingKeys) {
    // What the field holds when the edit ends, before it is stored aligned.
    struct Case {
        const char* name;
        const char* initial;
        std::vector<int> keys;
        const char* field;
        size_t tones;
    } cases[] = {
        {"first key replaces the content", "abcdef", {'z'}, "z     ", 0},
        {"a later key overwrites", "abcdef", {key::right, key::left, 'z'}, "zbcdef", 0},
        {"insert in a full field drops the last", "abcdef", {key::right, key::ins, 'X'}, "aXbcde", 0},
        {"insert toggles back", "abcdef", {key::ins, key::ins, key::right, 'X'}, "aXcdef", 0},
        {"home goes to the first character", "  ab  ", {key::home, 'X'}, "  Xb  ", 0},
        {"home in a blank field", "      ", {key::end, key::home, 'X'}, "X     ", 0},
        {"end goes after the last character", "  ab  ", {key::end, 'Y'}, "  abY ", 0},
        {"backspace blanks the left character", "abcdef", {key::end, key::backspace, key::backspace}, "abcd  ", 0},
        {"backspace at the start rings and blanks", "abcdef", {key::backspace}, " bcdef", 1},
        {"delete closes up", "abcdef", {key::right, key::del}, "acdef ", 0},
        {"delete past the end", "abcdef", {key::end, key::del}, "abcdef", 1},
        {"left at the start", "abcdef", {key::left}, "abcdef", 1},
        {"right stops past the end", "abcdef", {key::end, key::right}, "abcdef", 1},
        {"typing past the end", "abcdef", {key::end, 'x'}, "abcdef", 1},
        {"function keys ring", "abc", {key::f1, key::f9, key::f11, key::f12, key::shift_f(2), key::shift_f10,
                                       key::pgup, key::pgdn, key::ctrl_pgup, key::ctrl_pgdn}, "abc   ", 10},
        {"other keys are ignored", "abc", {1, 0x1234, key::f10, 0x7F00}, "abc   ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vb.clear_tones();
        char buf[16];
        std::strcpy(buf, c.initial);
        for (int k : c.keys) vb.key(k);
        vb.key(key::enter);
        EXPECT_EQ(scr::edit_field(5, 10, buf, 6, true, 1, 0x1E), key::enter);
        EXPECT_EQ(std::string(scr::edit_buffer), c.field);
        // Each refused key sounds Tone{197, 3} once. F10 is not among the ringing keys, and the
        // listed odd codes are dropped silently.
        EXPECT_EQ(vb.tones(), std::vector<Tone>(c.tones, Tone{197, 3}));
    }
}

// at_key(0) is taken before Insert: OVR shows at row 0 column 65, the edit row is marked at column
// 1, and the cursor is at the field start. at_key(1) shows INS, and after 'a' the cursor is at
// column 11. When the edit ends, the mode marker gives way to the frame line and the row marker to
// a blank, but " EDIT " stays.
TEST_F(EditField, MarkersDuringAndAfterTheEdit) {
    scr::draw_screen_frame(scr::colour[3]);
    vb.keys({key::ins, 'a', key::enter});
    edit("", 6, 1, true, {});
    const kit::Video& first = at_key(0);
    EXPECT_EQ(text(0, 65, 3, first), "OVR");
    EXPECT_EQ(attr(0, 65, first), 0x70);
    EXPECT_EQ(text(0, 50, 6, first), " EDIT ");
    EXPECT_EQ(attr(0, 50, first), scr::colour[1]);
    EXPECT_EQ(first.cells[5][1].ch, 26);
    EXPECT_EQ(attr(5, 1, first), scr::colour[1]);
    EXPECT_TRUE(run_of(5, 10, 6, 0, 0x70, first) || run_of(5, 10, 6, ' ', 0x70, first));
    EXPECT_EQ(first.cursor_row, 5);
    EXPECT_EQ(first.cursor_col, 10);
    EXPECT_EQ(text(0, 65, 3, at_key(1)), "INS");
    EXPECT_EQ(at_key(2).cursor_col, 11);

    EXPECT_TRUE(frame_line(0, 65, 10)) << "the mode marker is gone";
    EXPECT_EQ(text(0, 50, 6), " EDIT ") << "left for the caller";
    EXPECT_EQ(kit::video().cells[5][1].ch, ' ');
    EXPECT_EQ(attr(5, 1), scr::colour[0]);
}

// Each of these keys ends the edit and is returned as it is.
TEST_F(EditField, EndingKeysAndNavigation) {
    for (int k : {key::enter, key::tab, key::ctrl_enter, key::esc, 15, key::shift_tab, key::up, key::down,
                  key::shift_f1}) {
        int ending = 0;
        edit("abc", 6, 1, true, {k}, &ending);
        EXPECT_EQ(ending, k);
    }

    // Enter moves to the next field and Esc stays. Up, Shift Tab and 15 at field 1 ring and stay
    // there.
    struct Case {
        int current;
        int key;
        int next;
        size_t tones;
    } cases[] = {
        {3, key::enter, 4, 0}, {3, key::esc, 3, 0}, {3, key::shift_f1, 125, 0},
        {1, key::up, 1, 1},    {1, key::shift_tab, 1, 1}, {1, 15, 1, 1},
    };
    for (const Case& c : cases) {
        vb.clear_tones();
        scr::current_field = c.current;
        edit("abc", 6, 1, true, {c.key});
        EXPECT_EQ(scr::next_field, c.next) << c.key;
        EXPECT_EQ(vb.tones().size(), c.tones) << c.key;
    }
    // Down from 2 to 3, then Up from 3 goes back to 2 by the history.
    scr::current_field = 2;
    edit("abc", 6, 1, true, {key::down});
    EXPECT_EQ(scr::field_history[0], 2);
    scr::current_field = 3;
    edit("abc", 6, 1, true, {key::up});
    EXPECT_EQ(scr::next_field, 2);
    scr::current_field = 1;
}

// A length of 0 or over 80 returns 0 at once, reads no key and leaves the text alone. read_key
// then takes the 'x' still queued.
TEST_F(EditField, LengthOutsideOneTo80DoesNothing) {
    char buf[100] = "keep";
    vb.key('x');
    EXPECT_EQ(scr::edit_field(5, 0, buf, 81, true, 1, 0x1E), 0);
    EXPECT_EQ(scr::edit_field(5, 0, buf, 0, true, 1, 0x1E), 0);
    EXPECT_EQ(std::string(buf), "keep");
    EXPECT_EQ(vb.pending(), 1u);
    kit::read_key();
    // 80 is allowed.
    char wide[81];
    // A full 80-character right-aligned field at column 0, with no blanks, comes back unchanged.
    std::memset(wide, 'w', 80);
    wide[80] = '\0';
    vb.keys({key::end, key::enter});
    EXPECT_EQ(scr::edit_field(6, 0, wide, 80, false, 1, 0x1E), key::enter);
    EXPECT_EQ(std::string(wide), std::string(80, 'w'));
}

// F10 shows help for scr::help_topic, here screen 7 of the file written above. Esc leaves help and
// the edit goes on from the same cursor position. Afterwards the topic and the prompt row are as
// before.
TEST_F(EditField, F10OpensHelpAndEditingGoesOn) {
    write_help_file(132);
    scr::help_topic = 7;
    scr::draw_screen_frame(scr::colour[3]);
    EXPECT_EQ(edit("ab", 6, 1, true, {key::end, key::f10, key::esc, 'c', key::enter}), "abc   ");
    bool help_seen = false;
    for (const kit::Video& v : vb.at_keys())
        if (text(1, 10, 8, v) == "Screen 7") help_seen = true;
    EXPECT_TRUE(help_seen);
    EXPECT_EQ(scr::help_topic, 7);
    EXPECT_EQ(scr::prompt_row, 5);
}

}  // namespace
