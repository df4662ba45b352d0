// Deletion: an entry whose chunks straddle two leaves, a leaf emptied by
// deletions that stays linked and is stepped over both ways, and the cursors
// of the deleted key and of other keys.
#include "fixture.h"

namespace ixt {
namespace {

constexpr int16_t data_key = 19;
const char* const none = "";

class Delete : public IndexTest {
protected:
    void SetUp() override { ASSERT_EQ(create(f, path()), 0); }
    std::vector<RawEntry> on_disk() {
        EXPECT_EQ(eng::Mclose(&f), 0);
        std::vector<RawEntry> all = leaf_entries(RawFile(path()));
        EXPECT_EQ(open(f, path()), 0);
        return all;
    }
    // The leaves, in chain order, that hold entries of (key_no, rec).
    std::vector<int32_t> leaves_of(int key_no, int32_t rec) {
        EXPECT_EQ(eng::Mclose(&f), 0);
        RawFile file(path());
        std::vector<int32_t> out;
        int32_t n = file.root();
        RawNode node = file.node(n);
        while (node.level > 0) node = file.node(n = node.leftmost);
        for (;;) {
            for (const RawEntry& e : node.entries)
                if (e.key_no == key_no && e.rec == rec && (out.empty() || out.back() != n)) out.push_back(n);
            if (node.right == -1) break;
            n = node.right;
            node = file.node(n);
        }
        EXPECT_EQ(open(f, path()), 0);
        return out;
    }
    // Record addresses of the data key from first to last and from last to first.
    std::vector<int32_t> walk(bool forward) {
        std::vector<int32_t> out;
        for (eng::Status s = forward ? idx::idx_first(f, data_key, nullptr, 0) : idx::idx_last(f, data_key, nullptr, 0);
             s == 0; s = forward ? idx::idx_next(f, data_key, nullptr, 0) : idx::idx_prev(f, data_key, nullptr, 0))
            out.push_back(f.rec_addr);
        return out;
    }
};

TEST_F(Delete, EntryWithThreeChunksAcrossTwoLeaves) {
    // Fillers of 100 bytes, then a 600-byte entry (three chunks) placed where a
    // leaf ends: try filler counts until its chunks lie in two leaves.
    const Bytes filler(100, 0x11), big(600, 0x22);
    bool straddles = false;
    for (int fillers = 4; fillers < 20 && !straddles; ++fillers) {
        ASSERT_EQ(eng::Mclose(&f), 0);
        std::remove(path().c_str());
        ASSERT_EQ(create(f, path()), 0);
        for (int i = 1; i <= fillers; ++i) ASSERT_EQ(idx::idx_insert(f, data_key, none, i * 2, filler.data(), 100), 0);
        for (int i = 1; i <= 3; ++i) ASSERT_EQ(idx::idx_insert(f, data_key, none, 1000 + i, filler.data(), 100), 0);
        ASSERT_EQ(idx::idx_insert(f, data_key, none, 999, big.data(), 600), 0);
        straddles = leaves_of(data_key, 999).size() == 2;
        if (!straddles) continue;
        const std::vector<int32_t> before = walk(true);
        // The key's cursor on an entry of the second leaf, behind the chunks that go.
        ASSERT_EQ(idx::idx_find(f, data_key, none, 1002, nullptr, 0), 0);
        ASSERT_EQ(idx::idx_delete(f, data_key, none, 999), 0);
        ASSERT_EQ(idx::idx_read_current(f, data_key, nullptr, 0), 0);
        EXPECT_EQ(f.rec_addr, 1002) << "the cursor keeps its entry";
        ASSERT_EQ(idx::idx_next(f, data_key, nullptr, 0), 0);
        EXPECT_EQ(f.rec_addr, 1003);
        EXPECT_EQ(idx::idx_delete(f, data_key, none, 999), -1);
        std::vector<int32_t> want;
        for (int32_t r : before)
            if (r != 999) want.push_back(r);
        EXPECT_EQ(walk(true), want);
        std::vector<int32_t> back(want.rbegin(), want.rend());
        EXPECT_EQ(walk(false), back);
        for (const RawEntry& e : on_disk()) EXPECT_NE(e.rec, 999);
        // The follower reads back whole.
        uint8_t buf[100];
        ASSERT_EQ(idx::idx_find(f, data_key, none, 1001, buf, sizeof buf), 0);
        EXPECT_EQ(Bytes(buf, buf + 100), filler);
    }
    EXPECT_TRUE(straddles);
}

TEST_F(Delete, EmptiedLeafStaysLinkedAndIsSteppedOver) {
    const Bytes data(200, 0x33);
    for (int32_t r = 1; r <= 30; ++r) ASSERT_EQ(idx::idx_insert(f, data_key, none, r, data.data(), 200), 0);
    // The entries of a leaf in the middle of the chain.
    ASSERT_EQ(eng::Mclose(&f), 0);
    RawFile file(path());
    int32_t n = file.root();
    RawNode node = file.node(n);
    while (node.level > 0) node = file.node(n = node.leftmost);
    ASSERT_NE(node.right, -1);
    const int32_t middle = node.right;
    const RawNode mid = file.node(middle);
    ASSERT_NE(mid.right, -1);
    ASSERT_EQ(open(f, path()), 0);

    for (const RawEntry& e : mid.entries) ASSERT_EQ(idx::idx_delete(f, data_key, none, e.rec), 0);

    std::vector<int32_t> want;
    for (int32_t r = 1; r <= 30; ++r) {
        bool gone = false;
        for (const RawEntry& e : mid.entries) gone = gone || e.rec == r;
        if (!gone) want.push_back(r);
    }
    EXPECT_EQ(walk(true), want);
    EXPECT_EQ(walk(false), std::vector<int32_t>(want.rbegin(), want.rend()));
    ASSERT_EQ(eng::Mclose(&f), 0);
    const RawFile after(path());
    const RawNode emptied = after.node(middle);
    EXPECT_EQ(emptied.count, 0);
    EXPECT_EQ(after.node(emptied.left).right, middle);
    EXPECT_EQ(after.node(emptied.right).left, middle);
    ASSERT_EQ(open(f, path()), 0);
}

TEST_F(Delete, TheDeletedKeysCursorMovesOnlyWhenItStoodOnTheEntry) {
    for (int32_t r = 1; r <= 5; ++r) ASSERT_EQ(idx::idx_insert(f, 1, "k", r, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_find(f, 1, "k", 4, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_delete(f, 1, "k", 2), 0);  // elsewhere: the cursor stays on 4
    ASSERT_EQ(idx::idx_read_current(f, 1, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 4);
    ASSERT_EQ(idx::idx_delete(f, 1, "k", 4), 0);  // under the cursor: next is its follower
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 5);
    ASSERT_EQ(idx::idx_prev(f, 1, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 3);

    // Another key's cursor behind a deleted entry in the same leaf stays on its entry.
    for (int32_t r = 1; r <= 3; ++r) ASSERT_EQ(idx::idx_insert(f, 2, "m", r, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_find(f, 2, "m", 2, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_delete(f, 1, "k", 1), 0);
    ASSERT_EQ(idx::idx_read_current(f, 2, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 2);
    ASSERT_EQ(idx::idx_next(f, 2, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 3);

    // The key's own cursor behind an entry of three chunks in its leaf moves
    // back by all three.
    const Bytes big(600, 0x44), small(10, 0x55);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 1, big.data(), 600), 0);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 2, small.data(), 10), 0);
    ASSERT_EQ(idx::idx_find(f, data_key, none, 2, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_delete(f, data_key, none, 1), 0);
    uint8_t buf[10] = {};
    ASSERT_EQ(idx::idx_read_current(f, data_key, buf, sizeof buf), 0);
    EXPECT_EQ(f.rec_addr, 2);
    EXPECT_EQ(Bytes(buf, buf + 10), small);
}

}  // namespace
}  // namespace ixt
