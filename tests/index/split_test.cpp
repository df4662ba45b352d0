// Node splits as the file shows them: the first split of the root leaf, the
// spare blocks written before the next one, what an overflowing leaf keeps, and
// interior nodes of separators near the longest key.
#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/faults.h"

#include "fixture.h"

namespace ixt {
namespace {

// Keys of key_of() make entries of 14 bytes; 71 of them fill 994 bytes.
class Split : public IndexTest {
protected:
    void SetUp() override { ASSERT_EQ(create(f, path()), 0); }
    void insert(const std::string& key, int32_t rec = 1) {
        ASSERT_EQ(idx::idx_insert(f, 1, key.c_str(), rec, nullptr, 0), 0) << key;
    }
    RawFile closed_file() {
        EXPECT_EQ(eng::Mclose(&f), 0);
        return RawFile(path());
    }
};

TEST_F(Split, FirstSplitOfTheRootLeaf) {
    for (int n = 0; n < 71; ++n) insert(key_of(n));
    EXPECT_EQ(f.tree_height, 1) << "71 entries of 14 bytes still fit one leaf";
    insert(key_of(71));

    RawFile file = closed_file();
    EXPECT_EQ(file.height(), 2);
    EXPECT_EQ(file.root(), 2);
    EXPECT_EQ(file.next_block(), 3);
    EXPECT_EQ(file.blocks_present(), 3) << "blocks 1 and 2 existed already: nothing written ahead";
    EXPECT_EQ(file.bytes.size(), 4096u);

    const RawNode left = file.node(0), right = file.node(1), root = file.node(2);
    // The rightmost leaf keeps every entry that ends before byte 1006: 71 x 14 = 994.
    EXPECT_EQ(left.level, 0);
    EXPECT_EQ(left.count, 71);
    EXPECT_EQ(left.free, 1006 - 994);
    EXPECT_EQ(left.right, 1);
    EXPECT_EQ(left.left, -1);
    EXPECT_EQ(text(left.entries.back().key), key_of(70));

    EXPECT_EQ(right.level, 0);
    EXPECT_EQ(right.leftmost, 0);
    EXPECT_EQ(right.count, 1);
    EXPECT_EQ(right.free, 1006 - 14);
    EXPECT_EQ(right.left, 0);
    EXPECT_EQ(right.right, -1);
    EXPECT_EQ(text(right.entries[0].key), key_of(71));

    EXPECT_EQ(root.level, 1);
    EXPECT_EQ(root.leftmost, 0);
    EXPECT_EQ(root.left, -1);
    EXPECT_EQ(root.right, -1);
    ASSERT_EQ(root.count, 1);
    const RawEntry& sep = root.entries[0];
    EXPECT_EQ(sep.size, 1 + 7 + 10);
    EXPECT_EQ(sep.child, 1);
    EXPECT_EQ(text(sep.key), key_of(70)) << "the separator copies the last entry the left leaf kept";
    EXPECT_EQ(sep.key_no, 1);
    EXPECT_EQ(sep.chunk, 0x80);
    EXPECT_EQ(sep.rec, 1);
    EXPECT_EQ(root.free, 1006 - 18);
    // The byte after the last entry and the rest of the node are zero.
    for (int at = left.used_end; at < 1024; ++at) ASSERT_EQ(file.block(0)[at], 0) << at;
    for (int at = root.used_end; at < 1024; ++at) ASSERT_EQ(file.block(2)[at], 0) << at;
}

TEST_F(Split, NextSplitWritesSpareBlocksFirstAndLeftLeafKeepsHalf) {
    for (int n = 0; n < 72; ++n) insert(key_of(n));
    ASSERT_EQ(f.blocks_present, 3);
    // Into the left leaf, which has a right sibling: it overflows by 3 bytes and
    // keeps what ends before byte 503: k00000..k00005, k00005x (15 bytes), and
    // k00006..k00033 (28 x 14): 35 entries, 491 bytes.
    insert("k00005x");
    EXPECT_EQ(f.blocks_present, 6) << "zero blocks 3, 4 and 5 written before the split";
    EXPECT_EQ(f.next_block, 4);

    RawFile file = closed_file();
    EXPECT_EQ(file.blocks_present(), 6);
    EXPECT_EQ(file.bytes.size(), 7u * 1024);
    EXPECT_EQ(file.block_bytes(4), Bytes(1024, 0));
    EXPECT_EQ(file.block_bytes(5), Bytes(1024, 0));

    const RawNode left = file.node(0), moved = file.node(3), last = file.node(1), root = file.node(2);
    EXPECT_EQ(left.count, 35);
    EXPECT_EQ(left.free, 1006 - 491);
    EXPECT_EQ(text(left.entries.back().key), "k00033");
    EXPECT_EQ(left.right, 3);
    EXPECT_EQ(moved.count, 72 - 35);
    EXPECT_EQ(moved.free, 1006 - (1009 - 491));
    EXPECT_EQ(text(moved.entries.front().key), "k00034");
    EXPECT_EQ(text(moved.entries.back().key), key_of(70));
    EXPECT_EQ(moved.left, 0);
    EXPECT_EQ(moved.right, 1);
    EXPECT_EQ(last.left, 3) << "the old right sibling points back to the new node";
    ASSERT_EQ(root.count, 2);
    EXPECT_EQ(root.leftmost, 0);
    EXPECT_EQ(text(root.entries[0].key), "k00033");
    EXPECT_EQ(root.entries[0].child, 3);
    EXPECT_EQ(text(root.entries[1].key), key_of(70));
    EXPECT_EQ(root.entries[1].child, 1);
}

TEST_F(Split, AscendingInsertionLeavesFullLeaves) {
    // Every leaf but the last one holds 71 entries when keys arrive in order.
    const int total = 71 * 40 + 5;
    for (int n = 0; n < total; ++n) insert(key_of(n));
    RawFile file = closed_file();
    RawNode n = file.node(0);
    int leaves = 1, seen = n.count;
    EXPECT_EQ(n.count, 71);
    while (n.right != -1) {
        n = file.node(n.right);
        ++leaves;
        seen += n.count;
        if (n.right != -1) {
            EXPECT_EQ(n.count, 71);
        }
    }
    EXPECT_EQ(seen, total);
    EXPECT_EQ(leaves, 41);
    EXPECT_EQ(file.height(), 2);
}

TEST_F(Split, AFailedFirstSplitLeavesTheLeafAsItWas) {
    for (int n = 0; n < 71; ++n) insert(key_of(n));
    const Bytes before = RawFile(path()).block_bytes(0);
    plat::FaultFiles ff;
    plat::Files* previous = plat::set_files(&ff);
    ff.disk_full(plat::FaultFiles::nth(1));   // the first write at the end of the insertion
    EXPECT_EQ(idx::idx_insert(f, 1, key_of(71).c_str(), 1, nullptr, 0), -8);
    plat::set_files(previous);
    EXPECT_EQ(RawFile(path()).block_bytes(0), before);
    EXPECT_NE(idx::idx_read_current(f, 1, nullptr, 0), 0) << "the cursor does not stand on the refused entry";

    // Nothing of the refused entry is seen; the handle refuses further changes
    // with the same status, and once the file is opened again the next
    // insertion splits normally.
    int count = 0;
    for (eng::Status s = idx::idx_first(f, 1, nullptr, 0); s == 0; s = idx::idx_next(f, 1, nullptr, 0)) ++count;
    EXPECT_EQ(count, 71);
    EXPECT_EQ(idx::idx_insert(f, 1, key_of(71).c_str(), 1, nullptr, 0), -8);
    ASSERT_EQ(eng::Mclose(&f), 0);
    ASSERT_EQ(open(f, path()), 0);
    insert(key_of(71));
    RawFile file = closed_file();
    EXPECT_EQ(file.height(), 2);
    EXPECT_EQ(leaf_entries(file).size(), 72u);
}

TEST_F(Split, SeparatorsNearTheLongestKeyStillFitTheirNodes) {
    // Keys of 238 to 241 characters make separators of 250 to 253 bytes, so half
    // of an overflowing interior node can be more than a node holds. Every
    // insertion still succeeds and every node of the file holds its entries.
    std::mt19937 rng(1);
    std::vector<std::pair<std::string, int32_t>> want;
    for (int32_t n = 1; n <= 600; ++n) {
        std::string key(size_t(238 + rng() % 4), 'a');
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08u", unsigned(rng() % 100000000u));
        key.replace(0, 8, digits);
        insert(key, n);
        want.emplace_back(key, n);
    }
    std::sort(want.begin(), want.end());

    RawFile file = closed_file();
    EXPECT_GE(file.height(), 4);
    for (int32_t b = 0; b < file.next_block(); ++b) {
        const RawNode n = file.node(b);
        ASSERT_TRUE(n.parsed) << b;
        EXPECT_GE(n.free, 0) << b;
        EXPECT_EQ(n.free, 1006 - (n.used_end - 18)) << b;
    }
    std::vector<std::pair<std::string, int32_t>> got;
    for (const RawEntry& e : leaf_entries(file)) got.emplace_back(text(e.key), e.rec);
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ixt
