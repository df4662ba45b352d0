// Copying a file whole: the copy takes its name only when complete, keeps the
// source's date and time, and a failure leaves the destination as it was.
#include "fixture.h"

#include "platform/faults.h"

namespace {

class Copy : public PlatformTest {};

// Byte i is the low byte of i * 7 + i / 4096, so each 4096-byte block is shifted by one against
// the block before it. Byte 0 is 0 but byte 4096 is 1, because 28672 is a multiple of 256 and
// 28672 + 1 leaves 1, so a block written at the wrong offset is caught.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + i / 4096);
    return s;
}

TEST_F(Copy, ReplacesTheDestinationWholeAndKeepsTheSourcesTime) {
    const std::string data = pattern(3 * 4096 + 17);   // more than one buffer, not a multiple
    put("Source.dat", data);
    put("DEST.OLD", "previous contents");
    // A hundred days back, so a copy stamped with the time of copying fails the check below.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 100);
    fs::last_write_time("Source.dat", when);

    // Both names are given in other spellings, so the existing DEST.OLD must be found and replaced
    // under its own name.
    ASSERT_EQ(plat::copy_file("source.dat", "dest.old"), plat::ok);
    EXPECT_TRUE(get("DEST.OLD") == data);
    EXPECT_EQ(entries(), (std::set<std::string>{"DEST.OLD", "Source.dat"})) << "the existing spelling, nothing hidden";
    const auto copied = fs::last_write_time("DEST.OLD");
    EXPECT_LT(std::chrono::abs(copied - when), std::chrono::seconds(3)) << "DOS time has two-second steps";

    ASSERT_EQ(plat::copy_file("Source.dat", "New.dat"), plat::ok);
    EXPECT_TRUE(get("New.dat") == data);
}

TEST_F(Copy, AFailureLeavesTheDestinationAsItWas) {
    const std::string data = pattern(5 * 4096);
    put("Source.dat", data);
    put("Dest.dat", "previous contents");
    EXPECT_EQ(plat::copy_file("Missing.dat", "Dest.dat"), plat::file_not_found);
    EXPECT_EQ(get("Dest.dat"), "previous contents");

    int faults = 0;
    // Each pass fails the nth write with disk full through a fresh decorator. The loop ends at the
    // first n beyond the copy's last write, where the trigger never fires and the copy must
    // succeed.
    for (uint32_t n = 1;; ++n) {
        plat::FaultFiles ff;
        plat::set_files(&ff);
        ff.disk_full(plat::FaultFiles::nth(n).keeping(100));
        const plat::Err e = plat::copy_file("Source.dat", "Dest.dat");
        // Restored before ff goes out of scope, so the current file services never point at a
        // destroyed decorator.
        plat::set_files(nullptr);
        if (ff.fired(plat::FaultFiles::disk_full_kind) == 0) {
            EXPECT_EQ(e, plat::ok);
            EXPECT_TRUE(get("Dest.dat") == data);
            break;
        }
        ++faults;
        EXPECT_EQ(e, plat::disk_full) << "write " << n;
        EXPECT_EQ(get("Dest.dat"), "previous contents") << "write " << n;
        EXPECT_EQ(entries(), (std::set<std::string>{"Dest.dat", "Source.dat"})) << "write " << n;
    }
    // One failing pass per write: copying these 20480 bytes takes five writes.
    EXPECT_EQ(faults, 5);
}

TEST_F(Copy, ADestinationInUseIsNotReplaced) {
    put("Source.dat", "new");
    put("Dest.dat", "old");
    plat::Handle h;
    // Held with deny_write, so the copy is answered with a sharing violation and nothing is
    // written.
    ASSERT_EQ(plat::files().open("Dest.dat", plat::read_only, plat::deny_write, &h), plat::ok);
    EXPECT_EQ(plat::copy_file("Source.dat", "Dest.dat"), plat::sharing_violation);
    EXPECT_EQ(plat::files().close(h), plat::ok);
    EXPECT_EQ(get("Dest.dat"), "old");
    EXPECT_EQ(entries(), (std::set<std::string>{"Dest.dat", "Source.dat"}));
}

}  // namespace
