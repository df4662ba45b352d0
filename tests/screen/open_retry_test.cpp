// Opening plain files with retries and the operator's help.
#include "fixture.h"

#include "platform/faults.h"

namespace {

using kit::Tone;
namespace key = kit::key;

// Every file call in these tests goes through the fault-injecting layer installed after the base
// SetUp, and data.txt exists holding eight bytes.
class OpenRetry : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        plat::set_files(&faults);
        std::ofstream("data.txt") << "contents";
    }
    plat::FaultFiles faults;
};

TEST_F(OpenRetry, OpenFileComesBackAtOnce) {
    plat::Handle h = 77;
    // The upper-case name finds the file written as data.txt; the result is the handle itself,
    // also stored through the pointer, after a single open and with no tone.
    const int r = scr::open_with_retry("DATA.TXT", 0, 0x40, &h);
    ASSERT_GE(r, 0);
    EXPECT_EQ(h, r);
    EXPECT_EQ(faults.opens(), 1u);
    EXPECT_TRUE(vb.tones().empty());
    char buf[8];
    size_t done = 0;
    EXPECT_EQ(plat::files().read_at(h, 0, buf, 8, &done), plat::ok);
    EXPECT_EQ(std::string(buf, done), "contents");
    plat::files().close(h);
}

// A missing file is tried 12 times, then reported once with its name at column 60 in colour 2 and
// one tone; the handle is set to no_handle and -1 is returned.
TEST_F(OpenRetry, MissingFileIsTriedTwelveTimesAndReportedOnce) {
    vb.key(key::enter);
    plat::Handle h = 5;
    EXPECT_EQ(scr::open_with_retry("absent.dat", 2, 0x10, &h), -1);
    EXPECT_EQ(h, plat::no_handle);
    EXPECT_EQ(faults.opens(), 12u);
    ASSERT_EQ(vb.at_keys().size(), 1u) << "one acknowledgement, no retry question";
    EXPECT_EQ(text(24, 33, 15, at_key(0)), "File not found ");
    EXPECT_EQ(text(24, 60, 10, at_key(0)), "absent.dat");
    EXPECT_EQ(attr(24, 60, at_key(0)), scr::colour[2]);
    EXPECT_EQ(vb.tones(), (std::vector<Tone>{{197, 3}}));
    EXPECT_TRUE(frame_line(24, 2, 76));

    // A missing directory is as missing as a missing file.
    vb.key(key::enter);
    EXPECT_EQ(scr::open_with_retry("nodir\\absent.dat", 0, 0x40, &h), -1);
    EXPECT_EQ(text(24, 33, 15, at_key(1)), "File not found ");
}

TEST_F(OpenRetry, NoFreeHandleShowsTheConfigLine) {
    // With every open answering too_many_open, the 12 tries end in the CONFIG.SYS message, which
    // Esc acknowledges as Enter would.
    faults.fail_open(plat::FaultFiles::nth(1).always().answering(plat::too_many_open));
    vb.key(key::esc);
    plat::Handle h = 5;
    EXPECT_EQ(scr::open_with_retry("data.txt", 0, 0x40, &h), -1);
    EXPECT_EQ(h, plat::no_handle);
    EXPECT_EQ(faults.opens(), 12u);
    ASSERT_EQ(vb.at_keys().size(), 1u);
    EXPECT_EQ(text(24, 10, 49, at_key(0)), "Too many open files. Modify your CONFIG.SYS file.");
}

TEST_F(OpenRetry, SharingConflictAsksAndEnterMeansTryAgain) {
    // Another program holds the file exclusively.
    plat::Handle holder = plat::no_handle;
    ASSERT_EQ(plat::files().open("data.txt", plat::read_write, plat::deny_all, &holder), plat::ok);
    const uint64_t opens_before = faults.opens();

    // Acknowledge, Enter (Y) for a second round, acknowledge, then N.
    vb.keys({key::enter, key::enter, key::enter, 'n'});
    // The first round's 12 failures end in the lock message; Enter acknowledges it, Enter takes
    // the offered Y for a round of 11 more tries, Enter acknowledges again and n gives up.
    plat::Handle h = 5;
    EXPECT_EQ(scr::open_with_retry("data.txt", 0, 0x40, &h), -1);
    EXPECT_EQ(h, plat::no_handle);
    EXPECT_EQ(faults.opens() - opens_before, 12u + 11u) << "eleven more after the operator's yes";
    const kit::Video& locked = at_key(0);
    EXPECT_EQ(text(24, 5, 62, locked), " Another User has the File/Record locked, wait and try again. ");
    EXPECT_EQ(text(24, 69, 8, locked), "data.txt");
    const kit::Video& asked = at_key(1);
    EXPECT_EQ(text(24, 20, 40, asked), " Do you wish to try file again (Y/N)?  Y");
    EXPECT_EQ(attr(24, 20, asked), scr::colour[1]);
    // Each round sounds 197, 3 with the lock message and 130, 1 for the key read at the question.
    EXPECT_EQ(vb.tones(), (std::vector<Tone>{{197, 3}, {130, 1}, {197, 3}, {130, 1}}));
    EXPECT_TRUE(frame_line(24, 2, 76));

    // The holder lets go while the operator is being asked: the next round opens it.
    vb.keys({key::enter, 'y'});
    // The hook runs as each key is read, so the holder closes between the answer to the question
    // and the next round's opens.
    vb.on_key([&](int k) {
        if (k == 'y') plat::files().close(holder);
    });
    const int r = scr::open_with_retry("data.txt", 0, 0x40, &h);
    EXPECT_GE(r, 0);
    EXPECT_EQ(h, r);
    EXPECT_TRUE(frame_line(24, 20, 40)) << "the question is gone";
    plat::files().close(h);
}

}  // namespace
