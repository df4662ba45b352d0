// The virtual backend behind the kit's keyboard, speaker and clock, and the
// code page table of the terminal.
#include <gtest/gtest.h>

#include "kit/cp437.h"
#include "kit/kit.h"
#include "kit/virtual_backend.h"

namespace {

class Backend : public ::testing::Test {
protected:
    // Each test starts from a reset video and routes the kit's keyboard, speaker and clock to vb.
    // TearDown unplugs it, so no later test reaches vb after the fixture is destroyed.
    void SetUp() override {
        kit::reset_video();
        kit::set_backend(&vb);
    }
    void TearDown() override { kit::set_backend(nullptr); }
    kit::VirtualBackend vb;
};

TEST_F(Backend, KeysComeInScriptOrderAndWaitingDoesNotTakeThem) {
    // The script is a, F10, then y and z from text. Calling key_waiting twice in a row must not
    // use any of them up.
    vb.keys({'a', kit::key::f10});
    vb.text("yz");
    EXPECT_TRUE(kit::key_waiting());
    EXPECT_TRUE(kit::key_waiting());
    EXPECT_EQ(kit::read_key(), 'a');
    // F10 reads back as 0x4400.
    EXPECT_EQ(kit::read_key(), 0x4400);
    EXPECT_EQ(kit::read_key(), 'y');
    EXPECT_EQ(kit::read_key(), 'z');
    EXPECT_EQ(vb.pending(), 0u);
}

TEST_F(Backend, PausesRunOnTheVirtualClockOnlyWhileWaiting) {
    // A 30-second pause precedes k in the script, and waiting on it advances the virtual clock.
    vb.pause(30);
    vb.key('k');
    const long start = kit::seconds();
    int polls = 0;
    while (!kit::wait_for_key(200)) ++polls;
    // Each wait_for_key(200) that times out adds 200 ms of virtual time, so 30000 / 200 = 150
    // failed polls come before k is there.
    EXPECT_EQ(kit::seconds() - start, 30);
    EXPECT_EQ(polls, 150) << "30 s in steps of 200 ms";
    EXPECT_EQ(kit::read_key(), 'k');

    // Reading through a pause waits it out.
    vb.pause(5);
    vb.key('m');
    // read_key itself runs through the 5-second pause, so the clock ends 35 seconds after start.
    EXPECT_EQ(kit::read_key(), 'm');
    EXPECT_EQ(kit::seconds() - start, 35);
}

TEST_F(Backend, ScreenIsShownBeforeWaitsOnlyWhenChanged) {
    // With recording on, vb keeps every screen shown to it and the screen at each key read.
    vb.record_screens(true);
    vb.keys({'1', '2', '3'});
    kit::write_text(0, 0, "first", 0x07);
    kit::read_key();
    // No cell changed since the first read, so this read shows nothing. The tone after the second
    // write is preceded by a show, which is why two screens are shown, not three.
    kit::read_key();  // nothing changed in between
    kit::write_text(0, 0, "second", 0x07);
    kit::tone(440, 2);
    kit::read_key();
    ASSERT_EQ(vb.shown().size(), 2u);
    EXPECT_EQ(vb.shown()[0].cells[0][0].ch, 'f');
    EXPECT_EQ(vb.shown()[1].cells[0][0].ch, 's') << "shown before the tone";
    // at_keys gets one entry per read_key call, whether or not a screen was shown.
    ASSERT_EQ(vb.at_keys().size(), 3u);
    EXPECT_EQ(vb.tones(), (std::vector<kit::Tone>{{440, 2}}));
}

TEST_F(Backend, RunningOutOfKeysStopsTheProgramLoudly) {
    // An empty script makes read_key end the process with that message instead of blocking.
    EXPECT_DEATH(kit::read_key(), "script has none left");
}

TEST(Cp437, TableMatchesTheCodePage) {
    struct Case {
        uint8_t code;
        char32_t unicode;
    } cases[] = {
        {0, U' '},       {1, U'\u263A'},  {26, U'\u2192'}, {'A', U'A'},     {'~', U'~'},
        {127, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0xB3, U'\u2502'}, {0xB4, U'\u2524'},
        {0xBF, U'\u2510'}, {0xC0, U'\u2514'}, {0xC3, U'\u251C'}, {0xC4, U'\u2500'}, {0xD9, U'\u2518'},
        {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    // The samples cover control codes, ASCII, accented letters, box drawing and the last code;
    // each mismatch prints the failing code.
    for (const Case& c : cases) EXPECT_EQ(kit::cp437_to_unicode[c.code], c.unicode) << int(c.code);
    EXPECT_EQ(kit::cp437_from_unicode(U'\u00E9'), 0x82);
    EXPECT_EQ(kit::cp437_from_unicode(U'x'), 'x');
    // cp437_from_unicode answers 0 for a character the table lacks.
    EXPECT_EQ(kit::cp437_from_unicode(U'\u20AC'), 0) << "no euro sign in code page 437";
}

}  // namespace
