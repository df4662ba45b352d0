// A large file built in random order: 50 000 entries of string, integer and
// compound keys (with duplicate values) and records with multi-chunk data. Both
// walks give back exactly the sorted set, and the file passes a structural
// check made from its bytes alone.
#include <algorithm>
#include <random>
#include <set>

#include "fixture.h"

namespace ixt {
namespace {

// Data records carry the single-byte key {0}, so every one of them compares equal on its key
// value.
constexpr int16_t text_key = 1, number_key = 2, compound_key = 3, data_key = 19;
const bf::KeyComponent compound_list[] = {{3, 0, 0, 0, 0, {}}, {3, 0, 1, 0, 1, {}}, {31, 0, 0, 0, 0, {}}};
// Key 1 is a type 0 string, key 2 a type 5 32-bit integer, and key 3 a type 8 compound of the list
// above.
const eng::KeyDesc keys[] = {{1, 0, nullptr}, {2, 5, nullptr}, {3, 8, compound_list}, {0, 0, nullptr}};

// The helpers decode low byte first whatever the host, as the order-1 file made below stores
// numbers.
int32_t le32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }
int16_t le16(const uint8_t* p) { return int16_t(p[0] | p[1] << 8); }

// The order of two key values of one key number, written from the format's rules.
int compare_keys(int key_no, const Bytes& a, const Bytes& b) {
    switch (key_no) {
        // A signed comparison, so INT32_MIN comes before every other value.
        case number_key: return le32(a.data()) < le32(b.data()) ? -1 : le32(a.data()) > le32(b.data());
        case compound_key: {
            // Offset 0 of a compound value is its length byte, so the two 16-bit components start
            // at offsets 1 and 3.
            const int a1 = le16(&a[1]), b1 = le16(&b[1]), a2 = le16(&a[3]), b2 = le16(&b[3]);
            if (a1 != b1) return a1 < b1 ? -1 : 1;
            // The second component descends: a2 = 9 against b2 = 5 returns -1.
            return a2 > b2 ? -1 : a2 < b2;   // descending
        }
        default: {
            // Text and data keys compare as whole byte strings with their zero byte.
            const int c = std::string(a.begin(), a.end()).compare(std::string(b.begin(), b.end()));
            return c < 0 ? -1 : c > 0;
        }
    }
}

// This is the order leaf entries must follow: key number, key value, record address, then chunk
// number with the 0x80 flag masked off. Two entries compare equal only on the same record and
// chunk, which run() rejects with ASSERT_LT.
int compare_entries(const RawEntry& x, const RawEntry& y) {
    if (x.key_no != y.key_no) return x.key_no < y.key_no ? -1 : 1;
    if (int c = compare_keys(x.key_no, x.key, y.key); c != 0) return c;
    if (x.rec != y.rec) return x.rec < y.rec ? -1 : 1;
    const int cx = x.chunk & 0x7F, cy = y.chunk & 0x7F;
    return cx < cy ? -1 : cx > cy;
}

struct Item {
    int16_t key_no;
    Bytes key;
    int32_t rec;
    Bytes data;
};

// Records 1 to 50 000 are numbered in creation order, so each is unique. Values repeat: 20 000
// words come from 12 000 draws, 15 000 numbers from a pool of 10 000, and compounds from 61 x 601
// pairs.
std::vector<Item> make_items(std::mt19937& rng) {
    std::vector<Item> items;
    int32_t rec = 1;
    std::uniform_int_distribution<int> word(0, 11999), number(0, 9999), small(0, 60), wide(-300, 300);
    std::vector<int32_t> numbers(10000);
    for (int32_t& n : numbers) n = int32_t(rng());
    // The extremes are put into the pool so that the signed order is tested at its ends.
    numbers[0] = INT32_MIN;
    numbers[1] = INT32_MAX;
    for (int i = 0; i < 20000; ++i) {
        // Word 2 becomes "w15838". Without padding these sort as text, so "w9" follows "w15838".
        const std::string w = "w" + std::to_string(word(rng) * 7919 % 100000);
        Bytes key(w.begin(), w.end());
        key.push_back(0);
        items.push_back({text_key, key, rec++, {}});
    }
    for (int i = 0; i < 15000; ++i) {
        const int32_t v = numbers[size_t(number(rng))];
        // The high byte is taken from the unsigned value.
        items.push_back({number_key, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)}, rec++, {}});
    }
    for (int i = 0; i < 10000; ++i) {
        const int16_t a = int16_t(small(rng)), b = int16_t(wide(rng));
        // Count byte 4, then a and b, each low byte first.
        items.push_back({compound_key, {4, uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(uint16_t(b) >> 8)}, rec++, {}});
    }
    std::uniform_int_distribution<int> length(0, 400), big(244, 1500), byte(0, 255);
    for (int i = 0; i < 5000; ++i) {
        // Every fifth item gets 244 to 1500 bytes, the rest 0 to 400. With a one-byte key a chunk
        // carries 243 bytes, so 1500 bytes need 7 chunks.
        Bytes data(size_t(i % 5 == 0 ? big(rng) : length(rng)));
        for (uint8_t& d : data) d = uint8_t(byte(rng));
        items.push_back({data_key, Bytes{0}, rec++, data});
    }
    return items;
}

// Structural check of a closed file from its bytes.
class Checker {
public:
    // Only a reference is kept, so the RawFile must outlive the checker.
    explicit Checker(const RawFile& file) : file_(file) {}

    // The order of steps matters. visit() fills visited_ and counts leaf entries. check_level()
    // gathers leaf_chain_ and, at the top level, compares node counts with visited_.
    // check_chunks() reads leaf_chain_. An ASSERT inside a helper returns only from that helper,
    // so HasFailure stops the level walks on a broken tree.
    void run() {
        const RawNode root = file_.node(file_.root());
        // The stored height is one more than the root's level, and the root has no siblings.
        ASSERT_EQ(root.level, file_.height() - 1);
        ASSERT_EQ(root.right, -1);
        ASSERT_EQ(root.left, -1);
        visit(file_.root(), root.level, nullptr, nullptr);
        ASSERT_FALSE(::testing::Test::HasFailure());
        for (int lvl = 0; lvl < file_.height(); ++lvl) check_level(lvl);
        EXPECT_EQ(tree_leaf_entries_, leaf_chain_.size()) << "every leaf entry is reached from the root once";
        for (size_t i = 1; i < leaf_chain_.size(); ++i)
            ASSERT_LT(compare_entries(leaf_chain_[i - 1], leaf_chain_[i]), 0) << "global order at " << i;
        check_chunks();
        // No block beyond the allocated count is handed out, and the file holds exactly that many
        // blocks after its header block.
        EXPECT_LE(int64_t(file_.next_block()), int64_t(file_.blocks_present()));
        EXPECT_EQ(file_.blocks(), size_t(file_.blocks_present()));
    }
    const std::vector<RawEntry>& leaf_chain() const { return leaf_chain_; }

private:
    // Every entry of the subtree at `n` lies above `low` and not above `high`.
    void visit(int32_t n, int lvl, const RawEntry* low, const RawEntry* high) {
        // The block number is checked before node() reads it.
        ASSERT_GE(n, 0);
        ASSERT_LT(n, file_.next_block());
        // A node reached twice means shared or cyclic child links.
        ASSERT_TRUE(visited_.insert(n).second) << "node " << n << " reached twice";
        const RawNode node = file_.node(n);
        ASSERT_TRUE(node.parsed) << n;
        ASSERT_EQ(node.level, lvl) << n;
        ASSERT_LE(node.count, 143) << n;
        // Free must be 1006 minus the bytes used from offset 18, so used_end 1000 gives 24.
        ASSERT_EQ(node.free, 1006 - (node.used_end - 18)) << n;
        for (int at = node.used_end; at < 1024; ++at) ASSERT_EQ(file_.block(n)[at], 0) << "node " << n << " at " << at;
        for (const RawEntry& e : node.entries) {
            // The low bound is exclusive and the high bound inclusive, since a separator equals
            // the last entry kept in the child to its left.
            if (low) {
                ASSERT_GT(compare_entries(e, *low), 0) << "node " << n;
            }
            if (high) {
                ASSERT_LE(compare_entries(e, *high), 0) << "node " << n;
            }
        }
        if (lvl == 0) {
            tree_leaf_entries_ += node.entries.size();
            return;
        }
        // The last separator of a node with a right sibling is its high key; its
        // child is reached through the sibling.
        const size_t children = node.entries.size() + (node.right == -1 ? 1 : 0);
        // A node with a right sibling shares its last separator's child with that sibling's
        // leftmost child, which is why the count above skips it.
        if (node.right != -1) {
            ASSERT_FALSE(node.entries.empty());
            EXPECT_EQ(node.entries.back().child, file_.node(node.right).leftmost) << n;
        }
        // Child i lies between separators i-1 and i. The leftmost child inherits low, and the last
        // child of a node without a right sibling inherits high.
        for (size_t i = 0; i < children; ++i) {
            const int32_t child = i == 0 ? node.leftmost : node.entries[i - 1].child;
            const RawEntry* lo = i == 0 ? low : &node.entries[i - 1];
            const RawEntry* hi = i < node.entries.size() ? &node.entries[i] : high;
            visit(child, lvl - 1, lo, hi);
            // A failed ASSERT in the child returned only from that call, so the walk stops here.
            if (::testing::Test::HasFailure()) return;
        }
    }

    // A level is one doubly linked list from its leftmost node.
    void check_level(int lvl) {
        // Down the leftmost children to the first node of this level.
        int32_t n = file_.root();
        RawNode node = file_.node(n);
        while (node.level > lvl) node = file_.node(n = node.leftmost);
        ASSERT_EQ(node.left, -1);
        size_t nodes = 0;
        for (;;) {
            ++nodes;
            if (lvl == 0) leaf_chain_.insert(leaf_chain_.end(), node.entries.begin(), node.entries.end());
            if (node.right == -1) break;
            const RawNode next = file_.node(node.right);
            ASSERT_EQ(next.left, n) << "back link of " << node.right;
            ASSERT_EQ(next.level, lvl);
            n = node.right;
            node = next;
            // Following more nodes than the file has blocks means the right links loop.
            ASSERT_LE(nodes, file_.blocks());
        }
        level_nodes_ += nodes;
        // This check holds only because run() calls check_level in ascending order, so the sum is
        // complete at the top level.
        if (lvl == file_.height() - 1) {
            EXPECT_EQ(level_nodes_, visited_.size()) << "every node sits in its level";
        }
    }

    // The chunks of each entry: 0, 1, ... with the last flag on the last only,
    // all but the last full.
    void check_chunks() {
        for (size_t i = 0; i < leaf_chain_.size(); ++i) {
            const RawEntry& e = leaf_chain_[i];
            // A chunk without the 0x80 flag must be followed by the next chunk of the same record,
            // since compare_entries puts chunks in sequence.
            const bool continues = i + 1 < leaf_chain_.size() && !(e.chunk & 0x80);
            if (!(e.chunk & 0x80)) {
                ASSERT_TRUE(continues) << i;
                const RawEntry& next = leaf_chain_[i + 1];
                EXPECT_EQ(next.rec, e.rec);
                EXPECT_EQ(next.key_no, e.key_no);
                EXPECT_EQ(next.chunk & 0x7F, (e.chunk & 0x7F) + 1);
                // A chunk that is not the last is full: 244 minus the key's size, which is 243
                // bytes for the one-byte data key.
                EXPECT_EQ(e.data.size(), 244 - e.key.size());
            }
        }
    }

    const RawFile& file_;
    std::set<int32_t> visited_;
    size_t tree_leaf_entries_ = 0, level_nodes_ = 0;
    std::vector<RawEntry> leaf_chain_;
};

TEST(Randomized, FiftyThousandEntriesInRandomOrder) {
    TempDir dir;
    const std::string path = dir.file("BIG.DAT");
    uint8_t rec_buf[16];
    // A fixed seed makes every run build and shuffle the same items.
    std::mt19937 rng(20240611);
    std::vector<Item> items = make_items(rng);
    // The original order of items is kept for the sort below; only the copy is shuffled.
    std::vector<Item> shuffled = items;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);

    bf::Fcb f;
    ASSERT_EQ(eng::Mcreate(&f, path.c_str(), rec_buf, sizeof rec_buf, 'E', 1, keys), 0);
    ASSERT_EQ(eng::Mmode(&f, 0), 0);
    for (const Item& it : shuffled)
        ASSERT_EQ(idx::idx_insert(f, it.key_no, it.key.data(), it.rec, it.data.data(), int16_t(it.data.size())), 0)
            << it.rec;
    ASSERT_EQ(eng::Mclose(&f), 0);

    {
        const RawFile file(path);
        EXPECT_GE(file.height(), 3);
        Checker checker(file);
        checker.run();
        // After a structural failure the walks below would mean nothing.
        if (testing::Test::HasFailure()) return;
        size_t chunks = 0;
        for (const Item& it : items) {
            const size_t capacity = 244 - it.key.size();
            // Empty data still takes one entry. Otherwise the count rounds up: 1500 bytes at 243
            // per chunk gives 7.
            chunks += it.data.empty() ? 1 : (it.data.size() + capacity - 1) / capacity;
        }
        EXPECT_EQ(checker.leaf_chain().size(), chunks);
    }

    // Both walks give back exactly the sorted set.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.key_no != b.key_no) return a.key_no < b.key_no;
        if (int c = compare_keys(a.key_no, a.key, b.key); c != 0) return c < 0;
        return a.rec < b.rec;
    });
    ASSERT_EQ(eng::Mopen(&f, path.c_str(), rec_buf, sizeof rec_buf, 'E', 2, keys), 0);
    // Larger than the longest data, 1500 bytes, so each read returns the whole record.
    Bytes buf(2000);
    for (int16_t key_no : {text_key, number_key, compound_key, data_key}) {
        std::vector<const Item*> want;
        for (const Item& it : items)
            if (it.key_no == key_no) want.push_back(&it);
        for (bool forward : {true, false}) {
            size_t seen = 0;
            eng::Status s = forward ? idx::idx_first(f, key_no, buf.data(), uint16_t(buf.size()))
                                    : idx::idx_last(f, key_no, buf.data(), uint16_t(buf.size()));
            for (; s == 0; ++seen) {
                ASSERT_LT(seen, want.size()) << key_no;
                // A backward walk reads the expected list from its end.
                const Item& it = *want[forward ? seen : want.size() - 1 - seen];
                ASSERT_EQ(f.rec_addr, it.rec) << key_no << (forward ? " forward " : " backward ") << seen;
                ASSERT_EQ(Bytes(f.key_buf, f.key_buf + it.key.size()), it.key);
                ASSERT_EQ(f.data_total, it.data.size());
                ASSERT_EQ(Bytes(buf.begin(), buf.begin() + ptrdiff_t(it.data.size())), it.data);
                s = forward ? idx::idx_next(f, key_no, buf.data(), uint16_t(buf.size()))
                            : idx::idx_prev(f, key_no, buf.data(), uint16_t(buf.size()));
            }
            // -1 ends a walk; any other nonzero status would be a failure.
            EXPECT_EQ(s, -1);
            EXPECT_EQ(seen, want.size()) << key_no << (forward ? " forward" : " backward");
        }
    }
    EXPECT_EQ(eng::Mclose(&f), 0);
}

}  // namespace
}  // namespace ixt
