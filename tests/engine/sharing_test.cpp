// Record locks between users of one shared file, deleting records, and the
// index deletions under them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "engine/engine.h"
#include "index/index.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace {

using ixt::entries_of;
using ixt::RawFile;

// One user of the file: a control block, its record buffer and field variables.
struct User : engt::FileUser {
    uint8_t buf[256] = {};
    char code[8] = {};
    char group[6] = {};
    int32_t value = 0;
    eng::FieldDesc list[4] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 'S', 'D', 0, 6, 2, group},
        {'L', 'N', 'N', 0, 1, 0, &value},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
    eng::Status open(const std::string& path, char share = 'S') {
        return eng::Mopen(&f, path.c_str(), buf, sizeof buf, share, 2, nullptr);
    }
    eng::Status add(const char* c, const char* g, int32_t v) {
        std::strcpy(code, c);
        std::strcpy(group, g);
        value = v;
        return eng::Madd(&f, list);
    }
};

class Sharing : public ::testing::Test {
protected:
    void SetUp() override { make_file(); }
    void make_file() { engt::make_empty_file(path()); }
    std::string path() const { return dir.file("SHARED.DAT"); }
    ixt::TempDir dir;
};

TEST_F(Sharing, RecordLocksBetweenTwoUsers) {
    User a, b;
    ASSERT_EQ(a.open(path()), 0);
    ASSERT_EQ(b.open(path()), 0);
    ASSERT_EQ(a.f.share_mode, 'S');
    ASSERT_EQ(a.add("R1", "g", 1), 0);
    ASSERT_EQ(a.add("R2", "g", 2), 0);
    // B sees A's records at its next operation.
    ASSERT_EQ(eng::Mfind(&b.f, 1, "R2", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&b.f, b.list), 0);
    EXPECT_EQ(b.value, 2);

    ASSERT_EQ(eng::Mfind(&a.f, 1, "R1", 'S', 1), 0);
    ASSERT_EQ(eng::Msetrec(&a.f), 0);
    EXPECT_EQ(a.f.locked_rec, a.f.cur_rec);
    EXPECT_EQ(eng::Mtestrec(&a.f), -105);

    ASSERT_EQ(eng::Mfind(&b.f, 1, "R1", 'S', 1), 0);
    EXPECT_EQ(eng::Msetrec(&b.f), -104);
    EXPECT_EQ(b.f.locked_rec, -1);
    EXPECT_EQ(eng::Mtestrec(&b.f), -104);
    ASSERT_EQ(eng::Mread(&b.f, b.list), 0);  // reading stays possible
    b.value = 99;
    EXPECT_EQ(eng::Mupdate(&b.f, b.list), -107);
    EXPECT_EQ(eng::Mdelete(&b.f, b.list), -107);

    // A rewrites its locked record; B sees the change.
    ASSERT_EQ(eng::Mread(&a.f, a.list), 0);
    a.value = 11;
    ASSERT_EQ(eng::Mupdate(&a.f, a.list), 0);
    ASSERT_EQ(eng::Mfreerec(&a.f), 0);
    EXPECT_EQ(a.f.locked_rec, -1);
    EXPECT_EQ(eng::Mtestrec(&a.f), -106);

    ASSERT_EQ(eng::Mfind(&b.f, 1, "R1", 'S', 1), 0);
    ASSERT_EQ(eng::Msetrec(&b.f), 0);
    ASSERT_EQ(eng::Mread(&b.f, b.list), 0);
    EXPECT_EQ(b.value, 11);
    b.value = 12;
    EXPECT_EQ(eng::Mupdate(&b.f, b.list), 0);
    EXPECT_EQ(eng::Mtestrec(&a.f), -104);
    // An add through B keeps B's lock on R1 where it was.
    ASSERT_EQ(b.add("R3", "g", 3), 0);
    EXPECT_EQ(eng::Mtestrec(&a.f), -104);
    ASSERT_EQ(eng::Mfind(&b.f, 1, "R1", 'S', 1), 0);
    EXPECT_EQ(eng::Mtestrec(&b.f), -105);
    // Locking another record releases the first.
    ASSERT_EQ(eng::Mfind(&b.f, 1, "R2", 'S', 1), 0);
    ASSERT_EQ(eng::Msetrec(&b.f), 0);
    EXPECT_EQ(eng::Mtestrec(&a.f), -106);
    ASSERT_EQ(eng::Mclose(&b.f), 0);
    // Closing released B's lock: no lock entry is left.
    ASSERT_EQ(eng::Mclose(&a.f), 0);
    EXPECT_TRUE(entries_of(path(), 20).empty());
}

// A child process that opens the file, locks R1 and waits to be killed.
pid_t spawn_locker(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        User a;
        char ok = 'n';
        if (a.open(path) == 0 && eng::Mfind(&a.f, 1, "R1", 'S', 1) == 0 && eng::Msetrec(&a.f) == 0)
            ok = a.f.lock_slot == 0 ? '0' : 'x';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        for (;;) pause();
    }
    char ok = 0;
    const bool locked = child > 0 && read(ready[0], &ok, 1) == 1 && ok == '0';
    close(ready[0]);
    close(ready[1]);
    return locked ? child : -1;
}

void end_process(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

TEST_F(Sharing, LockOfAKilledProgramIsRemovedByTheNextUser) {
    {
        User a;
        ASSERT_EQ(a.open(path()), 0);
        ASSERT_EQ(a.add("R1", "g", 1), 0);
    }
    const pid_t first = spawn_locker(path());
    ASSERT_GT(first, 0);
    User b;
    ASSERT_EQ(b.open(path()), 0);
    EXPECT_EQ(b.f.lock_slot, 1);
    ASSERT_EQ(eng::Mfind(&b.f, 1, "R1", 'S', 1), 0);
    EXPECT_EQ(eng::Msetrec(&b.f), -104);
    end_process(first);
    // The holder's slot is free now: its lock entry is stale and goes.
    EXPECT_EQ(eng::Msetrec(&b.f), 0);
    ASSERT_EQ(eng::Mfreerec(&b.f), 0);
    EXPECT_TRUE(entries_of(path(), 20).empty());

    // A program killed while holding a lock, and the next open of its slot number.
    const pid_t second = spawn_locker(path());
    ASSERT_GT(second, 0);
    end_process(second);
    EXPECT_EQ(entries_of(path(), 20).size(), 1u);
    User c;
    ASSERT_EQ(c.open(path()), 0);
    EXPECT_EQ(c.f.lock_slot, 0);
    EXPECT_TRUE(entries_of(path(), 20).empty()) << "the open removes its slot's old locks";
    ASSERT_EQ(eng::Mclose(&b.f), 0);
}

TEST_F(Sharing, DeletingDuringAWalkAndOtherCursors) {
    for (char share : {'E', 'S'}) {
        SCOPED_TRACE(share);
        make_file();
        User u;
        ASSERT_EQ(u.open(path(), share), 0);
        ASSERT_EQ(u.f.share_mode, share);
        const char* codes[] = {"A", "B", "C", "D", "E"};
        const char* groups[] = {"x", "y", "x", "y", "x"};
        for (int i = 0; i < 5; ++i) ASSERT_EQ(u.add(codes[i], groups[i], i), 0);
        // Key 2's cursor on D (group y, after B).
        ASSERT_EQ(eng::Mfind(&u.f, 2, "y", 'S', 2), 0);
        ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
        ASSERT_STREQ(u.code, "D");
        // Walk key 1, deleting B.
        ASSERT_EQ(eng::Mstep(&u.f, 1, 3), 0);
        ASSERT_EQ(eng::Mstep(&u.f, 1, 1), 0);
        ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
        ASSERT_STREQ(u.code, "B");
        if (share == 'S') {
            ASSERT_EQ(eng::Msetrec(&u.f), 0);
        }
        ASSERT_EQ(eng::Mdelete(&u.f, u.list), 0);
        EXPECT_EQ(u.f.cur_rec, -1);
        EXPECT_EQ(eng::Mread(&u.f, u.list), -16);
        ASSERT_EQ(eng::Mstep(&u.f, 1, 1), 0);
        ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
        EXPECT_STREQ(u.code, "C");
        // Key 2's cursor still stands on D: the entry before it is E, the last of group x.
        ASSERT_EQ(eng::Mstep(&u.f, 2, 2), 0);
        ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
        EXPECT_STREQ(u.code, "E");
        // Deleting an entry by a value that only another address has: -1.
        EXPECT_EQ(idx::idx_delete(u.f, 1, "C", 99), -1);
        // The freed address (2) is taken again.
        ASSERT_EQ(u.add("F", "z", 6), 0);
        EXPECT_EQ(u.f.cur_rec, 2);
        ASSERT_EQ(eng::Mclose(&u.f), 0);
        EXPECT_EQ(entries_of(path(), 1).size(), 5u);
        EXPECT_EQ(entries_of(path(), 19).size(), 5u);
        EXPECT_TRUE(entries_of(path(), 18).empty());
        EXPECT_TRUE(entries_of(path(), 20).empty());
        EXPECT_EQ(RawFile(path()).header(68), 5);
    }
}

TEST_F(Sharing, DeletingTheEntryUnderACursorNeedsItsLock) {
    User u;
    ASSERT_EQ(u.open(path()), 0);
    ASSERT_EQ(u.add("A", "x", 1), 0);
    ASSERT_EQ(eng::Mfind(&u.f, 1, "A", 'S', 1), 0);
    EXPECT_EQ(idx::idx_delete_current(u.f, 1), -107);
    ASSERT_EQ(eng::Msetrec(&u.f), 0);
    ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
    ASSERT_EQ(eng::Mdelete(&u.f, u.list), 0);
    EXPECT_EQ(u.f.locked_rec, -1);
    EXPECT_EQ(eng::Mstep(&u.f, 1, 3), -1);
    // The lock key's own entries need no lock.
    const uint8_t value[3] = {2, 7, 0};
    const uint8_t slot[2] = {0, 0};
    ASSERT_EQ(idx::idx_insert(u.f, 20, value, 5, slot, 2), 0);
    ASSERT_EQ(idx::idx_first(u.f, 20, nullptr, 0), 0);
    EXPECT_EQ(idx::idx_delete_current(u.f, 20), 0);
    ASSERT_EQ(eng::Mclose(&u.f), 0);
    EXPECT_TRUE(entries_of(path(), 20).empty());
    EXPECT_TRUE(entries_of(path(), 19).empty());
}

}  // namespace

namespace {

// Sends and receives small numbers between the two processes of a test.
void send(int fd, int16_t v) {
    if (write(fd, &v, sizeof v) != ssize_t(sizeof v)) _exit(3);
}
int16_t receive(int fd) {
    int16_t v = -999;
    if (read(fd, &v, sizeof v) != ssize_t(sizeof v)) return -999;
    return v;
}

TEST_F(Sharing, RecordLocksBetweenTwoProcesses) {
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    User a;
    ASSERT_EQ(a.open(path()), 0);
    EXPECT_EQ(a.f.lock_slot, 0);
    ASSERT_EQ(a.add("R1", "g", 1), 0);
    ASSERT_EQ(eng::Msetrec(&a.f), 0);  // the record just added is current

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        User b;
        send(to_parent[1], b.open(path()));
        send(to_parent[1], int16_t(b.f.lock_slot));
        send(to_parent[1], eng::Mfind(&b.f, 1, "R1", 'S', 1));
        send(to_parent[1], eng::Msetrec(&b.f));
        send(to_parent[1], eng::Mtestrec(&b.f));
        send(to_parent[1], eng::Mread(&b.f, b.list));
        b.value = 2;
        send(to_parent[1], eng::Mupdate(&b.f, b.list));
        receive(to_child[0]);  // A has released its lock
        send(to_parent[1], eng::Msetrec(&b.f));
        send(to_parent[1], eng::Mupdate(&b.f, b.list));
        send(to_parent[1], eng::Mfreerec(&b.f));
        send(to_parent[1], b.add("R2", "g", 5));
        receive(to_child[0]);  // A has closed the file
        User c;
        send(to_parent[1], c.open(path()));
        send(to_parent[1], int16_t(c.f.lock_slot));
        send(to_parent[1], eng::Mclose(&c.f));
        send(to_parent[1], eng::Mclose(&b.f));
        _exit(0);
    }
    const int16_t first[] = {0, 1, 0, -104, -104, 0, -107};
    for (int16_t want : first) EXPECT_EQ(receive(to_parent[0]), want);
    EXPECT_EQ(eng::Mtestrec(&a.f), -105);
    ASSERT_EQ(eng::Mfreerec(&a.f), 0);
    send(to_child[1], 1);
    const int16_t second[] = {0, 0, 0, 0};
    for (int16_t want : second) EXPECT_EQ(receive(to_parent[0]), want);
    // B's rewrite is what A reads now, and B's new record is found.
    ASSERT_EQ(eng::Mfind(&a.f, 1, "R1", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&a.f, a.list), 0);
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(eng::Mtestrec(&a.f), -106);
    ASSERT_EQ(eng::Mfind(&a.f, 1, "R2", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&a.f, a.list), 0);
    EXPECT_EQ(a.value, 5);
    // A's slot 0 goes to the next open once A has closed.
    ASSERT_EQ(eng::Mclose(&a.f), 0);
    send(to_child[1], 2);
    const int16_t third[] = {0, 0, 0, 0};
    for (int16_t want : third) EXPECT_EQ(receive(to_parent[0]), want);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST_F(Sharing, FileLockThatCannotBeHadFailsTheOperation) {
    User u;
    ASSERT_EQ(u.open(path()), 0);
    ASSERT_EQ(u.add("R1", "g", 1), 0);
    plat::FaultFiles ff;
    plat::Files* previous = plat::set_files(&ff);
    ff.refuse_lock(plat::FaultFiles::at(1).always());
    EXPECT_EQ(eng::Mfind(&u.f, 1, "R1", 'S', 1), -102);
    EXPECT_EQ(u.add("R2", "g", 2), -102);
    EXPECT_EQ(eng::Mstep(&u.f, 1, 3), -102);
    ff.clear();
    plat::set_files(previous);
    EXPECT_EQ(eng::Mfind(&u.f, 1, "R2", 'S', 1), -1);
    EXPECT_EQ(eng::Mfind(&u.f, 1, "R1", 'S', 1), 0);
}

TEST_F(Sharing, CommitOnOlderDosClosesAndReopens) {
    plat::set_dos_version(320);
    {
        User a, b;
        ASSERT_EQ(a.open(path()), 0);
        ASSERT_EQ(b.open(path()), 0);
        plat::FaultFiles counting;
        plat::Files* previous = plat::set_files(&counting);
        char code[8];
        for (int i = 0; i < 80; ++i) {
            std::snprintf(code, sizeof code, "R%03d", i);
            ASSERT_EQ(a.add(code, "g", i), 0) << i;
        }
        plat::set_files(previous);
        // A grew the file and committed by reopening; it still holds slot 0.
        EXPECT_GT(counting.opens(), 0u);
        EXPECT_EQ(a.f.lock_slot, 0);
        EXPECT_EQ(eng::Mfind(&b.f, 1, "R079", 'S', 1), 0);
        User c;
        ASSERT_EQ(c.open(path()), 0);
        EXPECT_EQ(c.f.lock_slot, 2);
    }
    plat::set_dos_version(0);
    const ixt::Bytes bytes = ixt::slurp(path());
    EXPECT_EQ(bytes[1020], 0);
    EXPECT_EQ(bytes[1021], 0);
    EXPECT_EQ(entries_of(path(), 19).size(), 80u);
}

}  // namespace
