// Deletion: an entry whose chunks straddle two leaves, a leaf emptied by
// deletions that stays linked and is stepped over both ways, and the cursors
// of the deleted key and of other keys.
#include "fixture.h"

#include <algorithm>
#include <utility>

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
        // The key's cursor on an entry of the second leaf, behind the chunks
        // that go: afterwards it stands before the deleted entry's follower.
        ASSERT_EQ(idx::idx_find(f, data_key, none, 1002, nullptr, 0), 0);
        ASSERT_EQ(idx::idx_delete(f, data_key, none, 999), 0);
        EXPECT_EQ(idx::idx_read_current(f, data_key, nullptr, 0), -1);
        ASSERT_EQ(idx::idx_next(f, data_key, nullptr, 0), 0);
        EXPECT_EQ(f.rec_addr, 1001);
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

TEST_F(Delete, OtherKeysCursorsKeepTheirEntriesAndAMultiChunkEntryGoesWhole) {
    for (int32_t r = 1; r <= 5; ++r) ASSERT_EQ(idx::idx_insert(f, 1, "k", r, nullptr, 0), 0);
    // Another key's cursor behind a deleted entry in the same leaf stays on its entry.
    for (int32_t r = 1; r <= 3; ++r) ASSERT_EQ(idx::idx_insert(f, 2, "m", r, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_find(f, 2, "m", 2, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_delete(f, 1, "k", 1), 0);
    ASSERT_EQ(idx::idx_read_current(f, 2, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 2);
    ASSERT_EQ(idx::idx_next(f, 2, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 3);

    // An entry of three chunks goes whole: the next step from the deletion
    // reads its follower.
    const Bytes big(600, 0x44), small(10, 0x55);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 1, big.data(), 600), 0);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 2, small.data(), 10), 0);
    ASSERT_EQ(idx::idx_find(f, data_key, none, 2, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_delete(f, data_key, none, 1), 0);
    uint8_t buf[10] = {};
    ASSERT_EQ(idx::idx_next(f, data_key, buf, sizeof buf), 0);
    EXPECT_EQ(f.rec_addr, 2);
    EXPECT_EQ(Bytes(buf, buf + 10), small);
}

// After a deletion the deleted key's cursor stands just before the entry that
// followed the deleted one, wherever it stood before: a forward step returns
// that follower and a backward step the entry before the deleted one. Entries
// of key 1 with 200 bytes of data, about four to a leaf, and a run of
// duplicates of one key value.
class DeletionCursor : public IndexTest {
protected:
    using Entry = std::pair<std::string, int32_t>;  // key value, record address

    void SetUp() override {
        ASSERT_EQ(create(f, path()), 0);
        const Bytes data(200, 0x5A);
        for (int i = 1; i <= 30; ++i) model.push_back({key_of(i), 1});
        for (int32_t r = 2; r <= 4; ++r) model.push_back({key_of(15), r});
        std::sort(model.begin(), model.end());
        for (const Entry& e : model)
            ASSERT_EQ(idx::idx_insert(f, 1, e.first.c_str(), e.second, data.data(), 200), 0);
    }

    // Every leaf of the chain with the entries it holds, in order.
    std::vector<std::vector<Entry>> leaves() {
        EXPECT_EQ(eng::Mclose(&f), 0);
        RawFile file(path());
        int32_t n = file.root();
        RawNode node = file.node(n);
        while (node.level > 0) node = file.node(n = node.leftmost);
        std::vector<std::vector<Entry>> out;
        for (;;) {
            out.emplace_back();
            for (const RawEntry& e : node.entries) out.back().push_back({text(e.key), e.rec});
            if (node.right == -1) break;
            node = file.node(node.right);
        }
        EXPECT_EQ(open(f, path()), 0);
        return out;
    }

    std::vector<Entry> model;
};

TEST_F(DeletionCursor, StandsBeforeTheFollowerWhereverItStood) {
    const std::vector<std::vector<Entry>> chain = leaves();
    ASSERT_GE(chain.size(), 5u);
    const std::vector<Entry>& middle = chain[chain.size() / 2];
    ASSERT_GE(middle.size(), 2u);
    struct Victims {
        const char* what;
        std::vector<Entry> entries;  // deleted in this order; the cursor is placed before the last
    };
    const Victims victims[] = {
        {"a duplicate between duplicates", {{key_of(15), 3}}},
        {"the first entry of its leaf", {middle.front()}},
        {"the last entry of its leaf", {middle.back()}},
        {"the entry that empties its leaf", middle},
    };
    enum Where { first_of_file, before, on, after, last_of_file };
    const char* const where_names[] = {"first of file", "just before", "on it", "just after", "last of file"};

    for (const Victims& v : victims) {
        for (Where where : {first_of_file, before, on, after, last_of_file}) {
            for (bool forward : {true, false}) {
                SCOPED_TRACE(std::string(v.what) + ", cursor " + where_names[where] + (forward ? ", next" : ", prev"));
                TearDown();
                std::remove(path().c_str());
                model.clear();
                SetUp();
                std::vector<Entry> left = model;
                for (size_t i = 0; i + 1 < v.entries.size(); ++i) {
                    const Entry& e = v.entries[i];
                    ASSERT_EQ(idx::idx_delete(f, 1, e.first.c_str(), e.second), 0);
                    left.erase(std::find(left.begin(), left.end(), e));
                }
                const Entry victim = v.entries.back();
                const auto at = std::find(left.begin(), left.end(), victim);
                ASSERT_NE(at, left.end());
                const Entry cursor = where == first_of_file ? left.front()
                                     : where == before      ? *(at - 1)
                                     : where == on          ? victim
                                     : where == after       ? *(at + 1)
                                                            : left.back();
                ASSERT_EQ(idx::idx_find(f, 1, cursor.first.c_str(), cursor.second, nullptr, 0), 0);
                ASSERT_EQ(idx::idx_delete(f, 1, victim.first.c_str(), victim.second), 0);

                const Entry want = forward ? *(at + 1) : *(at - 1);
                ASSERT_EQ(forward ? idx::idx_next(f, 1, nullptr, 0) : idx::idx_prev(f, 1, nullptr, 0), 0);
                EXPECT_EQ(Entry(reinterpret_cast<const char*>(f.key_buf), f.rec_addr), want);
            }
        }
    }
}

}  // namespace
}  // namespace ixt
