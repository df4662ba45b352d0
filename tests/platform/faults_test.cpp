// The fault-injecting decorator: each trigger fires when and where it is told.
#include "fixture.h"

#include "platform/faults.h"

namespace {

using namespace plat;

// Opens the 20-byte F.DAT with the decorator already installed, so every call in a test, the open
// included, passes through ff_.
class Faults : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        put("F.DAT", "0123456789abcdefghij");
        set_files(&ff_);
        ASSERT_EQ(files().open("F.DAT", read_write, deny_none, &h_), ok);
    }
    void TearDown() override {
        // Triggers are cleared first so the close reaches the file without one.
        ff_.clear();
        files().close(h_);
        PlatformTest::TearDown();
    }
    // Bytes moved by a 20-byte read at `offset`, or -1 on an error.
    long read20(uint64_t offset) {
        char buf[20];
        size_t done = 0;
        return files().read_at(h_, offset, buf, sizeof buf, &done) == ok ? long(done) : -1;
    }
    Err write4(uint64_t offset, size_t* done) { return files().write_at(h_, offset, "WXYZ", 4, done); }

    FaultFiles ff_;
    Handle h_ = no_handle;
};

TEST_F(Faults, ShortReadAtTheNthRead) {
    // The second read after the trigger is set moves only its first 5 bytes and still answers ok.
    ff_.short_read(FaultFiles::nth(2).keeping(5));
    EXPECT_EQ(read20(0), 20);
    char buf[20];
    size_t done = 0;
    EXPECT_EQ(files().read_at(h_, 0, buf, sizeof buf, &done), ok);
    EXPECT_EQ(std::string(buf, done), "01234");  // the bytes moved are the file's
    EXPECT_EQ(read20(0), 20);                    // one-shot
    EXPECT_EQ(ff_.fired(FaultFiles::short_read_kind), 1u);
    EXPECT_EQ(ff_.reads(), 3u);
}

TEST_F(Faults, ShortReadAtAnOffsetPersists) {
    // Fires on every read that starts at offset 10. A read at 5 covers offset 10 yet is untouched
    // and moves the 15 bytes up to the end.
    ff_.short_read(FaultFiles::at(10).always().keeping(3));
    EXPECT_EQ(read20(0), 20);
    EXPECT_EQ(read20(10), 3);
    EXPECT_EQ(read20(10), 3);
    EXPECT_EQ(read20(5), 15);
    EXPECT_EQ(ff_.fired(FaultFiles::short_read_kind), 2u);
}

TEST_F(Faults, ShortWriteAndDiskFull) {
    size_t done = 99;
    ff_.short_write(FaultFiles::nth(1).keeping(2));
    EXPECT_EQ(write4(0, &done), ok);
    EXPECT_EQ(done, 2u);

    // Counted from its own setting: the write at 4 is its first and the write at 8 its second.
    // From there every write fails with nothing moved.
    ff_.disk_full(FaultFiles::nth(2).always());
    EXPECT_EQ(write4(4, &done), ok);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(write4(8, &done), disk_full);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(write4(20, &done), disk_full);  // the disk stays full
    ff_.clear();
    files().close(h_);
    h_ = no_handle;
    // Only the first two bytes of the short write land, the second write lands whole, and the
    // refused writes change nothing: WX, then the original 23, then WXYZ.
    EXPECT_EQ(get("F.DAT"), "WX23WXYZ89abcdefghij");
}

TEST_F(Faults, FailedSeek) {
    ff_.seek_fail(FaultFiles::nth(1).always());
    size_t done = 99;
    EXPECT_EQ(write4(0, &done), seek_error);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(read20(0), -1);
    ff_.clear();
    EXPECT_EQ(read20(0), 20);
    EXPECT_EQ(get("F.DAT"), "0123456789abcdefghij");
}

TEST_F(Faults, RefusedLock) {
    struct Case { Err configured; Err answered; };
    // A refusal configured as ok is reported as invalid_function, while lock_violation is reported
    // as given.
    for (Case c : {Case{ok, invalid_function}, Case{lock_violation, lock_violation}}) {
        ff_.refuse_lock(FaultFiles::nth(1).answering(c.configured));
        EXPECT_EQ(files().lock(h_, 1, 1, LockWait::wait), c.answered);
        EXPECT_EQ(files().lock(h_, 1, 1, LockWait::wait), ok);  // one-shot: the next reaches the file
        EXPECT_EQ(files().unlock(h_, 1, 1), ok);
    }
}

TEST_F(Faults, FailedOpens) {
    put("OTHER.DAT", "");
    Handle h = 0;
    // The open in SetUp came before this trigger, so the first open here is the trigger's first
    // and the second one fails.
    ff_.fail_open(FaultFiles::nth(2).answering(too_many_open));
    ASSERT_EQ(files().open("OTHER.DAT", read_only, deny_none, &h), ok);
    files().close(h);
    EXPECT_EQ(files().open("OTHER.DAT", read_only, deny_none, &h), too_many_open);
    // A failed open leaves the handle at no_handle.
    EXPECT_EQ(h, no_handle);
    ASSERT_EQ(files().open("OTHER.DAT", read_only, deny_none, &h), ok);
    files().close(h);

    // Limited to one file, in any DOS spelling, for opens and creates alike.
    ff_.fail_open(FaultFiles::named("OTHER.DAT").always().answering(sharing_violation));
    // Matched by name after trailing spaces are dropped and case is ignored, while other files
    // open normally.
    EXPECT_EQ(files().open("other.dat  ", read_only, deny_none, &h), sharing_violation);
    EXPECT_EQ(files().create("Other.dat", &h), sharing_violation);
    ASSERT_EQ(files().open("F.DAT", read_only, deny_none, &h), ok);
    files().close(h);

    // With no answer configured the refusal reads as file_not_found, and create_new leaves no file
    // behind.
    ff_.fail_open(FaultFiles::nth(1));
    EXPECT_EQ(files().create_new("NEW.DAT", &h), file_not_found);
    EXPECT_FALSE(fs::exists("NEW.DAT"));
}

}  // namespace
