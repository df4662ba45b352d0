// Region locks and sharing modes between two handles of one process: they
// must exclude each other exactly as two programs on a network do.
#include "fixture.h"

#include "platform/host.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using namespace plat;

class Locks : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        put("SHARED.DAT", std::string(1024, 'x'));
        ASSERT_EQ(files().open("SHARED.DAT", read_write, deny_none, &a_), ok);
        ASSERT_EQ(files().open("shared.dat", read_write, deny_none, &b_), ok);
    }
    void TearDown() override {
        files().close(a_);
        files().close(b_);
        PlatformTest::TearDown();
    }
    bool held_for(Handle h, uint64_t offset, uint64_t len = 1) {
        bool held = false;
        EXPECT_EQ(files().test_lock(h, offset, len, &held), ok);
        return held;
    }
    Handle a_ = no_handle, b_ = no_handle;
};

TEST_F(Locks, TwoHandlesExcludeEachOther) {
    Files& f = files();
    ASSERT_EQ(f.lock(a_, 1, 1, LockWait::no_wait), ok);
    EXPECT_EQ(f.lock(b_, 1, 1, LockWait::no_wait), lock_violation);
    EXPECT_EQ(f.lock(b_, 0, 4, LockWait::no_wait), lock_violation);  // overlapping
    EXPECT_EQ(f.lock(b_, 2, 1, LockWait::no_wait), ok);              // the next byte is free
    EXPECT_TRUE(held_for(b_, 1));
    EXPECT_FALSE(held_for(a_, 1));   // its own lock is nobody else's
    EXPECT_TRUE(held_for(a_, 2));
    EXPECT_FALSE(held_for(b_, 3));

    // Testing does not disturb the lock being tested, and closing a duplicate
    // of the holder does not release it.
    Handle a2;
    ASSERT_EQ(f.dup(a_, &a2), ok);
    ASSERT_EQ(f.close(a2), ok);
    EXPECT_EQ(f.lock(b_, 1, 1, LockWait::no_wait), lock_violation);

    ASSERT_EQ(f.unlock(a_, 1, 1), ok);
    EXPECT_FALSE(held_for(b_, 1));
    EXPECT_EQ(f.lock(b_, 1, 1, LockWait::no_wait), ok);
    EXPECT_TRUE(held_for(a_, 1));
}

TEST_F(Locks, ClosingTheHolderReleases) {
    ASSERT_EQ(files().lock(a_, 512, 1, LockWait::no_wait), ok);
    EXPECT_TRUE(held_for(b_, 512));
    ASSERT_EQ(files().close(a_), ok);
    a_ = no_handle;
    EXPECT_FALSE(held_for(b_, 512));
    EXPECT_EQ(files().lock(b_, 512, 1, LockWait::no_wait), ok);
}

TEST_F(Locks, BlockingLockWaitsForRelease) {
    ASSERT_EQ(files().lock(a_, 1, 1, LockWait::no_wait), ok);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
        files().unlock(a_, 1, 1);
    });
    const auto start = std::chrono::steady_clock::now();
    Err e = files().lock(b_, 1, 1, LockWait::wait);
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    EXPECT_EQ(e, ok);
    EXPECT_TRUE(released);
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_TRUE(held_for(a_, 1));
}

TEST_F(Locks, RegionsTheHostCannotLockAreRefused) {
    EXPECT_EQ(files().lock(a_, 1, 0, LockWait::no_wait), invalid_function);
    EXPECT_EQ(files().lock(a_, uint64_t(1) << 63, 1, LockWait::no_wait), invalid_function);
    EXPECT_EQ(files().lock(no_handle, 1, 1, LockWait::no_wait), invalid_handle);
}

// A file system that cannot lock (some network mounts answer EINVAL or
// ENOLCK) is no conflict: callers go on as without file sharing instead of
// waiting for a holder that does not exist.
TEST(LockErrors, OnlyAHolderIsAConflict) {
    struct Case { int host_error; Err dos; };
    const Case cases[] = {
        {EAGAIN, lock_violation}, {EACCES, lock_violation}, {EINVAL, invalid_function},
        {ENOLCK, invalid_function}, {EOPNOTSUPP, invalid_function}, {EBADF, invalid_handle},
    };
    for (const Case& c : cases) EXPECT_EQ(host::lock_error(c.host_error), c.dos) << c.host_error;
}

using Sharing = PlatformTest;

TEST_F(Sharing, ModesOfTwoOpens) {
    put("S.DAT", "data");
    struct Case { Share first; Share second; Err result; };
    const Case cases[] = {
        {deny_none, deny_none, ok},
        {deny_all, deny_none, sharing_violation},
        {deny_none, deny_all, sharing_violation},
        {deny_all, deny_all, sharing_violation},
        {share_compat, deny_none, sharing_violation},
        {deny_none, share_compat, sharing_violation},
        {deny_write, deny_none, sharing_violation},
        {deny_read, deny_none, sharing_violation},
    };
    for (const Case& c : cases) {
        Handle h1, h2 = 0;
        ASSERT_EQ(files().open("S.DAT", read_only, c.first, &h1), ok);
        EXPECT_EQ(files().open("s.dat", read_write, c.second, &h2), c.result)
            << int(c.first) << " then " << int(c.second);
        if (c.result == ok) {
            EXPECT_EQ(files().close(h2), ok);
        } else {
            EXPECT_EQ(h2, no_handle);
        }
        ASSERT_EQ(files().close(h1), ok);
        // Once the first is closed the second mode is granted.
        ASSERT_EQ(files().open("S.DAT", read_write, c.second, &h2), ok);
        ASSERT_EQ(files().close(h2), ok);
    }
}

TEST_F(Sharing, CreateHoldsTheFileAlone) {
    Handle c, o;
    ASSERT_EQ(files().create("NEW.DAT", &c), ok);
    EXPECT_EQ(files().open("NEW.DAT", read_only, deny_none, &o), sharing_violation);
    size_t done;
    ASSERT_EQ(files().write_at(c, 0, "abc", 3, &done), ok);
    ASSERT_EQ(files().close(c), ok);

    // A create over a file somebody has open is refused and empties nothing.
    ASSERT_EQ(files().open("NEW.DAT", read_only, deny_none, &o), ok);
    EXPECT_EQ(files().create("new.dat", &c), sharing_violation);
    ASSERT_EQ(files().close(o), ok);
    EXPECT_EQ(get("NEW.DAT"), "abc");
}

}  // namespace
