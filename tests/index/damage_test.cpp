// Damaged files: nodes that fail their check give -30 and nothing is written;
// random corruption of a valid file only ever produces statuses.
#include <random>
#include <set>

#include "fixture.h"

namespace ixt {
namespace {

// Writes v in little-endian order over 4 bytes at the given offset.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Node n starts one block after the file's first block: node 0 at 1024, and the root, node 2, at
// 3072.
size_t node_at(int32_t n) { return 1024 * (size_t(n) + 1); }

// A valid file: 200 entries of key 1 in three leaves under a root (block 2).
class Damage : public IndexTest {
protected:
    // Builds 200 key-1 entries without data, all for record 1, and checks the layout the damage
    // offsets rely on: root at node 2, height 2, and leaf 0 holding 71 entries.
    void SetUp() override {
        ASSERT_EQ(create(f, path()), 0);
        for (int n = 0; n < 200; ++n) ASSERT_EQ(idx::idx_insert(f, 1, key_of(n).c_str(), 1, nullptr, 0), 0);
        ASSERT_EQ(eng::Mclose(&f), 0);
        good = slurp(path());
        const RawFile file(path());
        ASSERT_EQ(file.root(), 2);
        ASSERT_EQ(file.height(), 2);
        ASSERT_EQ(file.node(0).count, 71);
    }
    Bytes good;
};

TEST_F(Damage, NodesFailingTheirCheckGiveMinus30AndChangeNothing) {
    const size_t leaf0 = node_at(0), root = node_at(2);
    const size_t first_sep = root + 18;
    const size_t first_sep_child = first_sep + 7 + 7;   // after the 7-byte key "k00070"
    // Each damage with a key whose search meets it (k00003 lies in leaf 0, k00100 in leaf 1).
    struct Case {
        const char* what;
        // Each damage gets the file bytes and the offsets of leaf 0, the root, and the root's
        // first separator child pointer.
        void (*damage)(Bytes&, size_t, size_t, size_t);
        const char* key;
    } cases[] = {
        {"leaf with 144 entries", [](Bytes& b, size_t l, size_t, size_t) { put16(b, l + 14, 144); }, "k00003"},
        {"entry count beyond the entries", [](Bytes& b, size_t l, size_t, size_t) { put16(b, l + 14, 72); }, "k00003"},
        {"entry running past its node", [](Bytes& b, size_t l, size_t, size_t) { b[l + 18 + 70 * 14] = 0xFF; },
         "k00003"},
        {"free bytes not matching", [](Bytes& b, size_t l, size_t, size_t) { put16(b, l + 16, 100); }, "k00003"},
        {"key number 0 in an entry", [](Bytes& b, size_t l, size_t, size_t) { b[l + 18 + 1] = 0; }, "k00003"},
        {"key number 21 in an entry", [](Bytes& b, size_t l, size_t, size_t) { b[l + 18 + 14 + 1] = 21; }, "k00003"},
        {"string key without its end", [](Bytes& b, size_t l, size_t, size_t) { b[l + 18 + 13] = 'x'; }, "k00003"},
        {"child pointer with the top bit set",
         [](Bytes& b, size_t, size_t, size_t c) { put32(b, c, 0x80000000u | 1u); }, "k00100"},
        {"leftmost child pointer -1", [](Bytes& b, size_t, size_t r, size_t) { put32(b, r, 0xFFFFFFFFu); }, "k00003"},
        {"child level not one less", [](Bytes& b, size_t l, size_t, size_t) { put16(b, l + 12, 2); }, "k00003"},
        {"root level not the tree height", [](Bytes& b, size_t, size_t r, size_t) { put16(b, r + 12, 3); }, "k00100"},
    };
    // Each case damages a fresh copy of the valid file.
    for (const Case& c : cases) {
        Bytes bad = good;
        c.damage(bad, leaf0, root, first_sep_child);
        spill(path(), bad);
        ASSERT_EQ(open(f, path()), 0) << c.what;
        // Appending "a" gives a key that is not yet stored, so the insert has to search down to
        // the damaged node.
        const std::string longer = std::string(c.key) + "a";
        EXPECT_EQ(idx::idx_find(f, 1, c.key, 0, nullptr, 0), -30) << c.what;
        EXPECT_EQ(idx::idx_insert(f, 1, longer.c_str(), 2, "data", 4), -30) << c.what;
        EXPECT_EQ(idx::idx_store(f, 1, c.key, 1, "data", 4), -30) << c.what;
        ASSERT_EQ(eng::Mclose(&f), 0) << c.what;
        EXPECT_EQ(slurp(path()), bad) << "nothing written: " << c.what;
    }
    // A header whose tree cannot be there is refused when the file is opened.
    const std::pair<size_t, uint32_t> headers[] = {{28, 0}, {28, 25}, {12, 900}, {12, 0xFFFFFFFFu}};
    for (const auto& [at, value] : headers) {
        Bytes bad = good;
        put32(bad, at, value);
        spill(path(), bad);
        EXPECT_EQ(open(f, path()), -30) << "header offset " << at << " = " << value;
        // A refused open leaves f closed.
        EXPECT_FALSE(bf::is_open(f));
    }
}

// Statuses an operation on a damaged file may give.
bool allowed(eng::Status s) {
    // Every status that a call on a corrupted file may return; any other value fails the test.
    static const std::set<int> ok = {0, 1, 2, -1, -4, -7, -8, -9, -12, -16, -30, -31};
    return ok.count(s) != 0;
}

TEST_F(Damage, RandomCorruptionOnlyEverGivesStatuses) {
    // A richer file: three keys and records with multi-chunk data, four levels of leaves.
    ASSERT_EQ(open(f, path()), 0);
    // A fixed seed makes the corruptions, keys and lengths the same on every run.
    std::mt19937 rng(77);
    Bytes data(700);
    for (uint8_t& d : data) d = uint8_t(rng());
    for (int n = 0; n < 400; ++n) {
        ASSERT_EQ(idx::idx_insert(f, 2, key_of(int(rng() % 5000)).c_str(), n, nullptr, 0), 0);
        // Record n + 1 of key 19 gets from 0 to 699 random bytes, so some entries span three
        // chunks.
        ASSERT_EQ(idx::idx_insert(f, 19, "", n + 1, data.data(), int16_t(rng() % 700)), 0);
    }
    ASSERT_EQ(eng::Mclose(&f), 0);
    good = slurp(path());
    // The number of node blocks, leaving out the file's first block.
    const size_t blocks = good.size() / 1024 - 1;

    uint8_t buf[800];
    int damaged_seen = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes bad = good;
        const int hits = 1 + int(rng() % 6);
        for (int h = 0; h < hits; ++h) {
            const size_t block = rng() % blocks;
            // Offsets 0 to 17 are the node header.
            const size_t at = rng() % 4 == 0 ? rng() % 18 : rng() % 1024;   // headers more often
            bad[node_at(int32_t(block)) + at] = uint8_t(rng());
        }
        // Every tenth round also overwrites header offset 12 with a value from 0 to blocks + 1.
        if (round % 10 == 0) put32(bad, 12, rng() % uint32_t(blocks + 2));
        spill(path(), bad);
        ASSERT_EQ(open(f, path()), 0);
        std::vector<eng::Status> seen;
        // For each key, a search, a walk of up to 60 steps forward and another of up to 60 steps
        // back, then a read of the current entry; each walk stops at its first nonzero status.
        for (int16_t key_no : {int16_t(1), int16_t(2), int16_t(19)}) {
            seen.push_back(idx::idx_find(f, key_no, key_of(int(rng() % 5000)).c_str(), 0, buf, sizeof buf));
            eng::Status s = idx::idx_first(f, key_no, buf, sizeof buf);
            seen.push_back(s);
            for (int n = 0; n < 60 && s == 0; ++n) seen.push_back(s = idx::idx_next(f, key_no, buf, sizeof buf));
            s = idx::idx_last(f, key_no, buf, sizeof buf);
            seen.push_back(s);
            for (int n = 0; n < 60 && s == 0; ++n) seen.push_back(s = idx::idx_prev(f, key_no, buf, sizeof buf));
            seen.push_back(idx::idx_read_current(f, key_no, buf, sizeof buf));
        }
        // Writes go to record addresses 0 to 499, some of them stored and some not.
        for (int n = 0; n < 30; ++n) {
            const int32_t rec = int32_t(rng() % 500);
            seen.push_back(idx::idx_insert(f, 1, key_of(int(rng() % 5000)).c_str(), rec, nullptr, 0));
            seen.push_back(idx::idx_store(f, 19, "", rec, data.data(), int16_t(rng() % 700)));
        }
        seen.push_back(idx::idx_replace_current(f, 19, data.data(), 300));
        for (eng::Status s : seen) {
            ASSERT_TRUE(allowed(s)) << "status " << s << " in round " << round;
            if (s == -30) ++damaged_seen;
        }
        // A close may fail with one of the allowed statuses and leave the file open; in that case
        // a second close must succeed before the next round.
        const eng::Status closed = eng::Mclose(&f);
        ASSERT_TRUE(closed == 0 || allowed(closed)) << closed;
        if (bf::is_open(f)) {
            ASSERT_EQ(eng::Mclose(&f), 0);
        }
    }
    EXPECT_GT(damaged_seen, 0) << "the corruption reached the checks";
}

}  // namespace
}  // namespace ixt
