// The acknowledgement and Y/N prompts and the standard messages.
#include "fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

using Prompts = ScreenTest;
using kit::Tone;
namespace key = kit::key;

// at_keys accumulates across both rounds, so before is the index of this round's first key; y, F10
// and F1 are read and ignored, one tone sounds, and only the ending key clears the ERROR title and
// the message row back to frame line.
TEST_F(Prompts, WaitAckShowsErrorUntilEnterOrEsc) {
    for (int ending : {key::enter, key::esc}) {
        kit::clear_screen();
        vb.clear_tones();
        const size_t before = vb.at_keys().size();
        kit::write_text(24, 10, "a message", scr::colour[2]);
        vb.keys({'y', key::f10, key::f1, ending});  // no help topic: F10 does nothing
        scr::wait_ack();
        const kit::Video& waiting = at_key(before);
        EXPECT_EQ(text(0, 50, 6, waiting), "ERROR ");
        EXPECT_EQ(attr(0, 50, waiting), scr::colour[1]);
        EXPECT_EQ(text(24, 10, 9, waiting), "a message");
        EXPECT_EQ(vb.tones(), (std::vector<Tone>{{197, 3}}));
        EXPECT_EQ(vb.pending(), 0u);
        EXPECT_TRUE(frame_line(0, 50, 6));
        EXPECT_TRUE(frame_line(24, 2, 76)) << "the message is gone";
        EXPECT_EQ(text(24, 0, 2), "  ") << "columns 0 and 1 stay";
    }
}

TEST_F(Prompts, AskYesNo) {
    struct Case {
        char default_answer;
        std::vector<int> keys;
        char answer;
    } cases[] = {
        {'Y', {key::enter}, 'Y'},
        {'N', {key::enter}, 'N'},
        {'Y', {'n'}, 'N'},
        {'N', {'y'}, 'Y'},
        {'Y', {'N'}, 'N'},
        {'N', {'x', '1', key::esc, key::f10, key::up, 'Y'}, 'Y'},   // other keys ring again
    };
    // The offered default is shown at the prompt before the first key, each key read sounds 130,
    // 1, Enter takes the default, a letter of either case answers in upper case, and any other key
    // is read again.
    for (const Case& c : cases) {
        kit::clear_screen();
        vb.clear_tones();
        const size_t before = vb.at_keys().size();
        for (int k : c.keys) vb.key(k);
        scr::set_prompt(10, 40);
        EXPECT_EQ(scr::ask_yes_no(c.default_answer), c.answer);
        EXPECT_EQ(vb.tones(), std::vector<Tone>(c.keys.size(), Tone{130, 1})) << "one tone per key asked for";
        EXPECT_EQ(text(10, 40, 1, at_key(before)), std::string(1, c.default_answer)) << "the default is offered";
        EXPECT_EQ(text(10, 40, 1), std::string(1, c.answer));
        // The answer replaces the default in the same cell, in colour 1.
        EXPECT_EQ(attr(10, 40), scr::colour[1]);
    }
}

// The key that ends the wait is returned as it is, the message is removed afterwards and no tone
// sounds.
TEST_F(Prompts, PressAnyKeyReturnsTheKey) {
    vb.key(key::f5);
    EXPECT_EQ(scr::press_any_key(), key::f5);
    EXPECT_EQ(text(24, 26, 27, at_key(0)), " Press Any Key To Continue ");
    EXPECT_EQ(attr(24, 26, at_key(0)), scr::colour[1]);
    EXPECT_TRUE(frame_line(24, 26, 27));
    EXPECT_TRUE(vb.tones().empty());
}

TEST_F(Prompts, FileMessages) {
    struct Case {
        scr::FileKind kind;
        const char* text;
    } cases[] = {
        {scr::FileKind::open, " Error opening file: "},
        {scr::FileKind::create, " Error Creating file: "},
    };
    for (const Case& c : cases) {
        const size_t before = vb.at_keys().size();
        vb.key(key::enter);
        scr::file_message(c.kind, "Accounts.dat and more");
        const kit::Video& shown = at_key(before);
        // Only the message text without its trailing space is compared, from column 31; the name
        // then takes 13 cells from column 52, so "Accounts.dat and more" is cut to "Accounts.dat "
        // and column 65 never gets the a of "and".
        EXPECT_EQ(text(24, 31, int(std::strlen(c.text)) - 1, shown), std::string(c.text).substr(0, std::strlen(c.text) - 1));
        EXPECT_EQ(text(24, 52, 13, shown), "Accounts.dat ") << "the name in 13 cells";
        EXPECT_NE(text(24, 65, 1, shown), "a");
        EXPECT_EQ(attr(24, 52, shown), scr::colour[2]);
        EXPECT_EQ(text(0, 50, 5, shown), "ERROR");
        EXPECT_TRUE(frame_line(24, 2, 76));
    }
}

// The message blanks status row 22 to colour 0 and sounds four tones; after Enter acknowledges,
// the result is the argument that was passed.
TEST_F(Prompts, OutOfMemory) {
    kit::write_text(22, 2, "status", 0x70);
    vb.key(key::enter);
    EXPECT_FALSE(scr::out_of_memory(false));
    const kit::Video& shown = at_key(0);
    EXPECT_EQ(text(23, 14, 51, shown), "Out of Memory allocating storage space for program.");
    EXPECT_EQ(text(24, 15, 49, shown), "Remove resident programs or increase memory size.");
    EXPECT_EQ(attr(23, 14, shown), scr::colour[2]);
    EXPECT_TRUE(run_of(22, 2, 76, ' ', scr::colour[0], shown));
    EXPECT_EQ(vb.tones(), (std::vector<Tone>{{196, 2}, {260, 3}, {220, 2}, {197, 3}}));

    vb.key(key::enter);
    EXPECT_TRUE(scr::out_of_memory(true)) << "the program is asked to end, not ended";
    EXPECT_EQ(vb.pending(), 0u);
}

}  // namespace
