// The rollback journal beside a record file, built byte for byte from its
// documented layout: a whole journal of a change cut before its header puts
// the old blocks and header back (at an open, and at the file lock of a user
// that already has the file open); a committed or torn journal changes
// nothing; either way the journal is left empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "recfile/check.h"

namespace {

using ixt::Bytes;

struct User : engt::NoteUser {
    // Records met by a walk of key 1.
    int count() {
        int n = 0;
        for (eng::Status s = eng::Mstep(&f, 1, 3); s == 0; s = eng::Mstep(&f, 1, 1)) ++n;
        return n;
    }
};

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
Bytes block_of(const Bytes& file, int32_t n) {
    const size_t at = 1024 * size_t(n + 1);
    return Bytes(file.begin() + long(at), file.begin() + long(at + 1024));
}

// The journal of a change from `old_file`: its header, the old images of
// `blocks`, zeros for [zero_from, zero_to) on rollback.
Bytes journal_of(const Bytes& old_file, uint32_t old_stamp, uint32_t commit_stamp, const std::vector<int32_t>& blocks,
                 int32_t zero_from, int32_t zero_to) {
    Bytes j(242, 0);
    j[0] = 'R', j[1] = 'J', j[2] = '0', j[3] = '1';
    put32(j, 4, old_stamp);
    put32(j, 8, commit_stamp);
    put32(j, 12, uint32_t(blocks.size()));
    put32(j, 16, uint32_t(zero_from));
    put32(j, 20, uint32_t(zero_to));
    std::copy(old_file.begin(), old_file.begin() + 214, j.begin() + 28);
    for (int32_t n : blocks) {
        Bytes e(4, 0);
        put32(e, 0, uint32_t(n));
        const Bytes img = block_of(old_file, n);
        j.insert(j.end(), e.begin(), e.end());
        j.insert(j.end(), img.begin(), img.end());
    }
    // Checksum: two running sums over the little-endian words (the checksum
    // word as zero), then over the bytes left; the first sum xor the second
    // turned left by 7.
    uint32_t a = 1, b = 0;
    size_t i = 0;
    for (; i + 4 <= j.size(); i += 4) {
        a += i == 24 ? 0 : le32(j, i);
        b += a;
    }
    for (; i < j.size(); ++i) {
        a += j[i];
        b += a;
    }
    put32(j, 24, a ^ (b << 7 | b >> 25));
    return j;
}

class Journal : public ::testing::Test {
protected:
    void SetUp() override {
        engt::make_empty_file(path);
        User u;
        ASSERT_EQ(eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, 'E', 2, nullptr), 0);
        for (int n = 0; n < 40; ++n) ASSERT_EQ(u.add(n), 0);
        ASSERT_EQ(eng::Mclose(&u.f), 0);
        before = ixt::slurp(path);
        ASSERT_EQ(eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, 'E', 2, nullptr), 0);
        for (int n = 40; n < 60; ++n) ASSERT_EQ(u.add(n), 0);
        ASSERT_EQ(eng::Mclose(&u.f), 0);
        after = ixt::slurp(path);
        old_next = int32_t(le32(before, 36));
        new_next = int32_t(le32(after, 36));
        ASSERT_GT(new_next, old_next) << "the change takes new blocks";
        for (int32_t n = 0; n < old_next; ++n)
            if (block_of(before, n) != block_of(after, n)) changed.push_back(n);
        ASSERT_FALSE(changed.empty());
        // Blocks written, header not: the old header over the new blocks.
        cut = after;
        std::copy(before.begin(), before.begin() + 214, cut.begin());
    }
    void TearDown() override {
        std::vector<std::string> problems;
        EXPECT_EQ(rf::check_file(path, nullptr, &problems), 0);
        const Bytes j = ixt::slurp(journal);
        ASSERT_GE(j.size(), 4u);
        EXPECT_EQ(le32(j, 0), 0u) << "the journal is left empty";
    }
    ixt::TempDir dir;
    const std::string path = dir.file("J.DAT");
    const std::string journal = plat::journal_name(path.c_str());
    Bytes before, after, cut;
    int32_t old_next = 0, new_next = 0;
    std::vector<int32_t> changed;
};

TEST_F(Journal, ACutChangeIsRolledBackAtTheNextOpen) {
    const uint32_t old_stamp = le32(before, 0), commit = old_stamp + 1;
    ixt::spill(path, cut);
    ixt::spill(journal, journal_of(before, old_stamp, commit, changed, old_next, new_next));
    User u;
    ASSERT_EQ(eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, 'E', 2, nullptr), 0);
    const Bytes now = ixt::slurp(path);
    EXPECT_EQ(le32(now, 0), commit + 1) << "a stamp nobody has seen";
    EXPECT_TRUE(std::equal(before.begin() + 4, before.begin() + 214, now.begin() + 4)) << "the old header";
    for (int32_t n = 0; n < old_next; ++n) EXPECT_EQ(block_of(now, n), block_of(before, n)) << n;
    for (int32_t n = old_next; n < new_next; ++n) EXPECT_EQ(block_of(now, n), Bytes(1024, 0)) << n;
    EXPECT_EQ(u.count(), 40);
    ASSERT_EQ(u.add(99), 0);
    EXPECT_EQ(u.count(), 41);
}

TEST_F(Journal, ACommittedOrTornJournalChangesNothing) {
    const uint32_t stamp = le32(after, 0);
    Bytes torn = journal_of(before, stamp, stamp + 2, changed, old_next, new_next);
    torn[300] ^= 1;
    const struct {
        const char* what;
        Bytes journal;
    } cases[] = {
        {"committed", journal_of(before, le32(before, 0), stamp, changed, old_next, new_next)},
        {"torn", torn},
        {"cut short", Bytes(torn.begin(), torn.begin() + 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ixt::spill(path, after);
        ixt::spill(journal, c.journal);
        User u;
        ASSERT_EQ(eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, 'E', 2, nullptr), 0);
        EXPECT_EQ(ixt::slurp(path), after);
        EXPECT_EQ(u.count(), 60);
        EXPECT_EQ(le32(ixt::slurp(journal), 0), 0u);
    }
}

TEST_F(Journal, AWriterThatDiedIsRolledBackUnderTheFileLock) {
    ixt::spill(path, before);
    User u;
    ASSERT_EQ(eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, 'S', 2, nullptr), 0);
    ASSERT_EQ(u.count(), 40);
    // Another user's change cut after its stamp and some blocks: the stamp
    // moves alone first, the header would have moved it again.
    const uint32_t old_stamp = le32(before, 0);
    Bytes died = cut;
    put32(died, 0, old_stamp + 1);
    ixt::spill(path, died);
    ixt::spill(journal, journal_of(before, old_stamp, old_stamp + 2, changed, old_next, new_next));
    EXPECT_EQ(u.count(), 40);
    EXPECT_EQ(eng::Mfind(&u.f, 1, "K0045", 'S', 1), -1) << "nothing of the cut change";
    const Bytes now = ixt::slurp(path);
    EXPECT_EQ(le32(now, 0), old_stamp + 3);
    EXPECT_TRUE(std::equal(before.begin() + 4, before.begin() + 214, now.begin() + 4));
    ASSERT_EQ(u.add(99), 0);
    EXPECT_EQ(u.count(), 41);
}

}  // namespace
