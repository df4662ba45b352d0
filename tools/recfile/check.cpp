// The check walks the tree level by level from the root, in key order. For each
// level it knows, from the level above, which blocks must follow one another,
// which separators bound each of them and which links they must carry; the
// leaves then give every entry of the file in order, from which chunk
// sequences, records, record addresses and locks are verified. What the tree
// does not reach is looked at last.
#include "recfile/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>

#include "blockfile/file_io.h"
#include "engine/record.h"
#include "platform/bytes.h"
#include "recfile/progress.h"

namespace rf {
namespace {

// Mark kept per block in seen_. Each block gets one mark, and meeting a block already marked is
// reported.
constexpr uint8_t unreached = 0, in_tree = 1, on_free_list = 2;
// The most data a chunk sequence may collect; bytes beyond it are not appended to data_.
constexpr int max_data = max_chunks * chunk_base;
// The value the update and commit markers hold while an operation is under way; zero means none
// is.
constexpr uint16_t update_marker_set = 0x33BD;

// Every argument is passed as long long, so each format must use %lld or %llX. Arguments the
// format does not name are ignored, and the text is cut at 255 characters.
std::string fmt(const char* f, long long a = 0, long long b = 0, long long c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// A copy of an entry's tuple, kept beyond the block it was read from.
struct Tuple {
    // block and entry stay -1 until take() gives the tuple a place.
    int key_no = 0;
    std::string key;
    int32_t rec = 0;
    uint8_t chunk = 0;
    int32_t block = -1;
    int entry = -1;

    // Copies the key bytes, because the block buffer they point into is reused for the next read.
    void take(const Entry& e, int32_t b, int i) {
        key_no = e.key_no;
        key.assign(reinterpret_cast<const char*>(e.key), size_t(e.key_len));
        rec = e.rec;
        chunk = e.chunk;
        block = b;
        entry = i;
    }
    // The returned Entry points into this tuple's own string. It is valid only while the tuple
    // lives and is not taken over again.
    Entry view() const {
        Entry e;
        e.key_no = key_no;
        e.key = reinterpret_cast<const uint8_t*>(key.data());
        e.key_len = int(key.size());
        e.rec = rec;
        e.chunk = chunk;
        return e;
    }
};

// A block the level above says must come next, with the separators that
// bound its entries (-1: no bound) and the reference that names it.
struct Ref {
    // lo and hi are indexes into bounds_, not block numbers. from_block and from_entry name the
    // referring entry, with -1 for the root and for a leftmost child.
    int32_t block;
    int32_t from_block;
    int from_entry;
    int32_t lo;      // entries must be above this separator
    int32_t hi;      // and not above this one
};

// A user-key entry, kept until the records have been seen.
struct KeyRef {
    // Collected on the first pass and checked against the record addresses once all records are
    // known.
    int32_t rec;
    int32_t block;
    int16_t entry;
    uint8_t key_no;
};

// Scrambles the bits so that sums of many hashes rarely cancel out by chance.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// An FNV-1a pass over the key bytes, seeded with the key number, then mixed with the record
// address. Because the hashes are added, a key's sum depends only on which (record, value) pairs
// it holds, not on their order.
uint64_t key_hash(int key_no, int32_t rec, const uint8_t* key, size_t len) {
    uint64_t h = 1469598103934665603ull ^ uint64_t(key_no);
    for (size_t i = 0; i < len; ++i) h = (h ^ key[i]) * 1099511628211ull;
    return mix(h ^ (uint64_t(uint32_t(rec)) << 8));
}

// Pass 1 checks everything. Pass 2 only re-reads the leaves to collect entries of the keys whose
// sums differed, and problem() stays silent during it.
class Checker {
public:
    Checker(const CheckOptions& o, Report& r) : o_(o), r_(r), h_(r.header) {}

    // The order is needed: seen_ can be sized only once the header is sound. The tree walk marks
    // blocks before the free list is followed, so shared blocks are caught. Unmarked blocks are
    // looked at after both, and the counts use what the walks collected. The user-key check needs
    // the sums from pass 1.
    void run(const std::string& path) {
        r_.file = path;
        std::string why;
        if (!file_.open(path, true, &why)) {
            problem(-1, -1, why);
            return;
        }
        if (!file_.lock()) {
            problem(-1, -1, "the file lock cannot be taken");
            return;
        }
        r_.blocks_in_file = file_.blocks_in_file();
        if (!file_.read_header(&h_)) {
            problem(-1, -1, fmt("the file is %lld bytes, shorter than its header block", (long long)file_.size()));
            return;
        }
        r_.header_read = true;
        if (!check_header()) return;
        seen_.assign(size_t(r_.blocks_in_file), unreached);
        on_level_.assign(size_t(r_.blocks_in_file), 0);
        walk_tree();
        walk_free_list();
        look_at_the_rest();
        check_counts();
        if (o_.layout != nullptr && !layout_refused_) check_user_keys();
        file_.close();
    }

private:
    // Problems raised in pass 2 would repeat those of pass 1, so they are dropped. Past
    // max_problems only the number left out is kept.
    void problem(int32_t block, int entry, std::string text) {
        if (pass_ != 1) return;
        if (r_.problems.size() >= o_.max_problems) {
            ++r_.problems_left_out;
            return;
        }
        r_.problems.push_back({block, entry, std::move(text)});
    }

    // ---- the header block ----

    bool check_header() {
        // Without the guard words nothing else in the header can be trusted, so the check stops
        // here.
        if (!h_.guards_ok) {
            problem(-1, -1, "header guard words wrong: not a record file, or its header is damaged");
            return false;
        }
        // The marker must be exactly one of the two byte orders.
        static const uint8_t lsb[4] = {1, 0, 0, 0}, msb[4] = {0, 0, 0, 1};
        if (std::memcmp(h_.marker, lsb, 4) != 0 && std::memcmp(h_.marker, msb, 4) != 0)
            problem(-1, -1, fmt("byte order marker %02llX %02llX %02llX", h_.marker[0], h_.marker[1], h_.marker[2]) +
                                fmt(" %02llX is neither 01 00 00 00 nor 00 00 00 01", h_.marker[3]));
        if (h_.update_marker == update_marker_set)
            problem(-1, -1, "update marker set (offset 1010): an update was interrupted; the file needs a rebuild");
        else if (h_.update_marker != 0)
            problem(-1, -1, fmt("update marker holds 0x%04llX, neither 0 nor 0x33BD", h_.update_marker));
        if (h_.commit_marker == update_marker_set)
            problem(-1, -1, "commit marker set (offset 1020): a commit was interrupted");
        else if (h_.commit_marker != 0)
            problem(-1, -1, fmt("commit marker holds 0x%04llX, neither 0 nor 0x33BD", h_.commit_marker));
        // From byte 214 to the end of the header block every byte must be zero, except the two
        // 2-byte markers at 1010 and 1020. Only the first nonzero byte is reported.
        for (int i = 214; i < block_size; ++i) {
            if (i == 1010 || i == 1011 || i == 1020 || i == 1021) continue;
            if (h_.block[i] != 0) {
                problem(-1, -1, fmt("header block byte %lld is not zero", i));
                break;
            }
        }
        if (h_.stamp == 0) problem(-1, -1, "change stamp 0, which is never written");
        if (h_.key_type[lock_key] != 2)
            problem(-1, -1, fmt("key type of key 20 (record locks) is %lld, not 2", h_.key_type[lock_key]));
        for (int k : {free_key, data_key})
            if (h_.key_type[k] != 0) problem(-1, -1, fmt("key type of key %lld is %lld, not 0", k, h_.key_type[k]));
        for (int k = 0; k < bf::key_slots; ++k)
            if (h_.key_type[k] > 20)
                problem(-1, -1, fmt("key type of key %lld is %lld, out of range (above 20)", k, h_.key_type[k]));
        if (h_.user_len < 0 || h_.user_len > 100)
            problem(-1, -1, fmt("user area length %lld outside 0..100", h_.user_len));
        if (h_.rec_count < 0) problem(-1, -1, fmt("record count %lld below 0", h_.rec_count));
        if (h_.free_count < 0) problem(-1, -1, fmt("free-address count %lld below 0", h_.free_count));
        if (h_.next_rec < 1) problem(-1, -1, fmt("next record address %lld below 1", h_.next_rec));

        // Only the height and the root decide whether the tree can be walked. The other header
        // faults are reported and the walk still goes on.
        bool sound = true;
        if (h_.height < 1 || h_.height > bf::max_levels) {
            problem(-1, -1, fmt("tree height %lld outside 1..%lld", h_.height, bf::max_levels));
            sound = false;
        }
        if (h_.next_block < 1 || h_.next_block > h_.blocks_present) {
            problem(-1, -1, fmt("next unused block %lld outside 1..blocks present (%lld)", h_.next_block,
                                h_.blocks_present));
        }
        // Missing blocks are a problem; blocks beyond the count are only a note.
        if (h_.blocks_present > r_.blocks_in_file) {
            problem(-1, -1, fmt("truncated: the header counts %lld blocks, the file holds %lld", h_.blocks_present,
                                r_.blocks_in_file));
        } else if (h_.blocks_present < r_.blocks_in_file) {
            r_.notes.push_back(fmt("the file holds %lld blocks beyond the %lld the header counts",
                                   (long long)r_.blocks_in_file - h_.blocks_present, h_.blocks_present));
        }
        if (file_.size() % block_size != 0)
            r_.notes.push_back(fmt("the file ends %lld bytes into a block", (long long)(file_.size() % block_size)));
        if (h_.root < 0 || h_.root >= limit()) {
            problem(-1, -1, fmt("root block %lld outside the blocks handed out and present (0..%lld)", h_.root,
                                limit() - 1));
            sound = false;
        }
        return sound;
    }

    // Blocks an index node may be in: handed out and present in the file.
    int32_t limit() const {
        // The lesser of the blocks handed out and the blocks present, never below 0. With
        // next_block 50 and a 40-block file it is 40.
        int32_t n = std::min(h_.next_block, r_.blocks_in_file);
        return n < 0 ? 0 : n;
    }

    bool valid_block(int32_t b, int32_t from_block, int from_entry, const char* what) {
        if (b >= 0 && b < limit()) return true;
        // Picks the reason: a negative number, past the end of the file, or past the blocks handed
        // out. It is reported against the block and entry that named it.
        const std::string why = b < 0                    ? fmt(" %lld: no block", b)
                                : b >= r_.blocks_in_file ? fmt(" %lld beyond the end of the file (%lld blocks)", b,
                                                               r_.blocks_in_file)
                                                         : fmt(" %lld beyond the blocks handed out (next unused %lld)",
                                                               b, h_.next_block);
        problem(from_block, from_entry, what + why);
        return false;
    }

    // ---- the tree, level by level ----

    void walk_tree() {
        r_.levels.assign(size_t(h_.height), LevelStats{});
        // The root has no referrer and no bounds. Each level produces the refs of the level below
        // it, and the walk ends early when a level yields none.
        std::vector<Ref> refs{{h_.root, -1, -1, -1, -1}};
        progress_ = std::make_unique<Progress>("check", h_.rec_count, progress_wanted(o_.progress, h_.rec_count));
        for (int lvl = h_.height - 1; lvl >= 0 && !refs.empty(); --lvl) {
            std::vector<Ref> below;
            walk_level(lvl, refs, &below);
            refs.swap(below);
        }
        progress_->finish(r_.records);
        // A chunk sequence still open after the last leaf never got its last-chunk flag.
        finish_chunks();
    }

    void walk_level(int lvl, const std::vector<Ref>& refs, std::vector<Ref>* below) {
        uint8_t block[block_size];
        // prev is reset to -1 after any skipped node, so the next node's left link is not compared
        // against a wrong neighbour.
        int32_t prev = -1;          // the previous node of this level read in order
        int32_t expect_leftmost = -1, expect_from = -1;
        Tuple last_sep;             // the greatest separator of the level so far
        bool have_sep = false;
        for (size_t i = 0; i < refs.size(); ++i) {
            const Ref& ref = refs[i];
            const int32_t b = ref.block;
            if (!valid_block(b, ref.from_block, ref.from_entry, lvl + 1 == h_.height ? "root" : "child block")) {
                prev = -1;
                continue;
            }
            // A block reached twice is neither read nor descended again, which keeps a shared or
            // cyclic child from being walked twice.
            if (seen_[size_t(b)] != unreached) {
                problem(ref.from_block, ref.from_entry, fmt("child block %lld is reached a second time", b));
                prev = -1;
                continue;
            }
            seen_[size_t(b)] = in_tree;
            // Stores level + 1 so that 0 means not read. The right-link check uses it to spot a
            // link back to a node already read on this level.
            on_level_[size_t(b)] = lvl + 1;
            ++r_.blocks_reached;
            if (!file_.read_block(b, block)) {
                problem(b, -1, "cannot be read");
                prev = -1;
                continue;
            }
            Node n;
            std::vector<std::string> issues;
            parse_node(h_, block, &n, &issues);
            for (std::string& s : issues) problem(b, -1, std::move(s));
            // A node at the wrong level is not descended, so its children are not walked.
            if (n.level != lvl) {
                problem(b, -1, fmt("level %lld, expected %lld", n.level, lvl));
                prev = -1;
                continue;
            }
            LevelStats& ls = r_.levels[size_t(lvl)];
            ++ls.nodes;
            ls.used += n.used_end - node_head;

            // Sibling links, both ways, against the order the level above gives.
            const int32_t want_left = i == 0 ? -1 : prev;
            const int32_t want_right = i + 1 < refs.size() ? refs[i + 1].block : -1;
            if ((i == 0 || prev != -1) && n.left != want_left)
                problem(b, -1, fmt("left sibling %lld, expected %lld", n.left, want_left));
            // Three cases, in order: a right link to the node itself, a link back to a node read
            // earlier on this level (a cycle), or a link that differs from the next ref.
            if (n.right == b)
                problem(b, -1, fmt("right sibling is the node itself, expected %lld (the next node of level %lld)",
                                   want_right, lvl));
            else if (n.right >= 0 && n.right < r_.blocks_in_file && on_level_[size_t(n.right)] == lvl + 1)
                problem(b, -1, fmt("right sibling %lld leads back to a node before it on level %lld: a cycle, "
                                   "expected %lld", n.right, lvl, want_right));
            else if (n.right != want_right)
                problem(b, -1, fmt("right sibling %lld, expected %lld (the next node of level %lld)", n.right,
                                   want_right, lvl));
            if (lvl == 0 && n.leftmost != 0) problem(b, -1, fmt("leaf with leftmost child %lld, not 0", n.leftmost));
            // The previous node's high key named a child, and that child must be this sibling's
            // leftmost child.
            if (lvl > 0 && expect_leftmost != -1 && n.leftmost != expect_leftmost)
                problem(b, -1, fmt("leftmost child %lld, but the high key of block %lld points to %lld", n.leftmost,
                                   expect_from, expect_leftmost));
            expect_leftmost = -1;
            prev = b;

            // Bounds from the level above: first entry above the lower, last not above the upper.
            if (!n.entries.empty()) {
                const Entry& first = n.entries.front();
                const Entry& last = n.entries.back();
                // The first entry must be strictly above the lower separator (1). The last may
                // equal the upper one, and only -1 (above it) is reported.
                if (ref.lo >= 0 && ordered(bounds_[size_t(ref.lo)].view(), first) != 1)
                    problem(b, 0, "not above the separator that bounds the node (" +
                                      where(bounds_[size_t(ref.lo)]) + ")");
                if (ref.hi >= 0 && ordered(last, bounds_[size_t(ref.hi)].view()) == -1)
                    problem(b, int(n.entries.size()) - 1,
                            "above the separator that bounds the node (" + where(bounds_[size_t(ref.hi)]) + ")");
            }

            if (lvl == 0) {
                leaf(b, n);
                continue;
            }
            // Separators in order, across the whole level.
            for (size_t e = 0; e < n.entries.size(); ++e) {
                const Entry& s = n.entries[e];
                // Separators are checked across node boundaries. Equal neighbours pass; only a
                // step down is reported.
                if (have_sep && ordered(last_sep.view(), s) == -1)
                    problem(b, int(e), "separator out of order (after " + where(last_sep) + ")");
                last_sep.take(s, b, int(e));
                have_sep = true;
            }
            // The children, each bounded by the separators on either side of it.
            // With a right sibling the last separator is the node's high key: its
            // child is the sibling's leftmost child, reached from there.
            const int count = int(n.entries.size());
            // Example: 3 entries with a right sibling give children leftmost, e0 and e1. The child
            // of e2, the high key, is the sibling's leftmost child. Without a right sibling there
            // are 4 children.
            const bool high_key = n.right != -1 && count > 0;
            const int children = high_key ? count : count + 1;
            // bounds_ only grows, so these indexes stay valid for the level below. With 3 entries
            // at index fb, child 0 gets (ref.lo, fb), child 1 (fb, fb+1) and child 2 (fb+1, fb+2).
            // A fourth child would get (fb+2, ref.hi).
            const int32_t first_bound = int32_t(bounds_.size());
            for (int e = 0; e < count; ++e) {
                Tuple t;
                t.take(n.entries[size_t(e)], b, e);
                bounds_.push_back(std::move(t));
            }
            for (int c = 0; c < children; ++c) {
                const int32_t child = c == 0 ? n.leftmost : child_of(n.entries[size_t(c - 1)], b, c - 1);
                const int32_t lo = c == 0 ? ref.lo : first_bound + c - 1;
                const int32_t hi = c < count ? first_bound + c : ref.hi;
                below->push_back({child, b, c - 1, lo, hi});
            }
            if (high_key) {
                expect_leftmost = child_of(n.entries.back(), b, count - 1);
                expect_from = b;
            }
            if (count == 0 && n.right != -1)
                problem(b, -1, "interior node without entries that has a right sibling");
        }
    }

    int32_t child_of(const Entry& e, int32_t b, int i) {
        // A pointer with the top bit set is reported once here. Returning -1 makes valid_block
        // later reject it as no block.
        if (e.child < 0) problem(b, i, fmt("child pointer 0x%08llX has its top bit set", uint32_t(e.child)));
        return e.child < 0 ? -1 : e.child;
    }

    // a before b: 1 when in order (a < b), 0 equal, -1 out of order; entries whose
    // key values cannot be ordered from the bytes count as in order.
    int ordered(const Entry& a, const Entry& b) const {
        const int c = compare_entries(h_, a, b);
        // compare_entries gives a negative value when a is below b, 0 when they are equal, and 2
        // when the bytes cannot be ordered. Only 1 (a above b) counts as out of order.
        return c == 2 || c < 0 ? 1 : (c == 0 ? 0 : -1);
    }

    std::string where(const Tuple& t) const { return fmt("block %lld entry %lld", t.block, t.entry); }

    // ---- the leaves: every entry of the file in order ----

    void leaf(int32_t b, const Node& n) {
        // The leaves in key order, for the second pass to re-read.
        leaves_.push_back(b);
        for (size_t i = 0; i < n.entries.size(); ++i) entry(b, int(i), n.entries[i]);
    }

    void entry(int32_t b, int i, const Entry& e) {
        // The order check runs across all leaves. Per key, entries counts only chunk 0, so an
        // entry split into chunks counts once, and leaves counts each leaf where the key appears.
        if (pass_ == 1) {
            if (have_prev_) {
                const int o = ordered(prev_.view(), e);
                if (o == 0) problem(b, i, "the same entry as " + where(prev_));
                else if (o < 0) problem(b, i, "out of order: below the entry before it (" + where(prev_) + ")");
            }
            prev_.take(e, b, i);
            have_prev_ = true;
            KeyStats& ks = r_.keys[e.key_no];
            ++ks.leaf_entries;
            ks.bytes += e.size;
            if (e.chunk_no() == 0) ++ks.entries;
            if (ks.last_leaf != b) {
                ++ks.leaves;
                ks.last_leaf = b;
            }
        }
        // Chunks are followed in both passes, because pass 2 needs whole records to collect their
        // key values again.
        chunk(b, i, e);
        if (e.key_no <= 15) user_key_entry(b, i, e);
        else if (e.key_no == free_key) free_entry(b, i, e);
    }

    // The empty key value is a single zero byte.
    bool empty_key(const Entry& e) const { return e.key_len == 1 && e.key[0] == 0; }

    void user_key_entry(int32_t b, int i, const Entry& e) {
        if (pass_ == 1) {
            // User-key entries carry no data: chunk byte 0x80 and no data bytes.
            if (e.data_len != 0 || e.chunk != 0x80)
                problem(b, i, fmt("key %lld entry carries data (chunk byte 0x%02llX, %lld bytes)", e.key_no, e.chunk,
                                  e.data_len));
            key_refs_.push_back({e.rec, b, int16_t(i), uint8_t(e.key_no)});
            if (o_.layout != nullptr) {
                tree_sum_[e.key_no] += key_hash(e.key_no, e.rec, e.key, size_t(e.key_len));
                ++tree_count_[e.key_no];
                unique_value(b, i, e);
            }
        } else if (second_keys_.count(e.key_no) != 0) {
            tree_keys_.insert({e.key_no, std::string(reinterpret_cast<const char*>(e.key), size_t(e.key_len)), e.rec,
                               b, i});
        }
    }

    // With a layout: a unique key holds each value once.
    void unique_value(int32_t b, int i, const Entry& e) {
        const bool unique = key_flag(e.key_no) == 'U';
        // Leaf order keeps equal values of one key next to each other, so comparing with the
        // previous user-key entry is enough to find a repeat.
        if (unique && have_key_ && last_key_.key_no == e.key_no &&
            compare_values(h_.key_type[e.key_no], reinterpret_cast<const uint8_t*>(last_key_.key.data()),
                           int(last_key_.key.size()), e.key, e.key_len) == 0)
            problem(b, i, fmt("key %lld is unique, but record %lld and record %lld hold the value ", e.key_no,
                              last_key_.rec, e.rec) +
                              show_key(h_.key_type[e.key_no], e.key, e.key_len));
        last_key_.take(e, b, i);
        have_key_ = true;
    }

    // The key flag the layout gives a key number ('U' unless its field allows duplicates).
    char key_flag(int key_no) const {
        // The first field with that key number (low byte) decides. A key no field names counts as
        // 'D' and is never checked for repeats.
        for (const eng::FieldDesc* d = o_.layout->fields; d->type != 'E'; ++d)
            if (d->key_type != 'N' && (d->key_no & 0xFF) == key_no) return d->key_flag == 'D' ? 'D' : 'U';
        return 'D';
    }

    void free_entry(int32_t b, int i, const Entry& e) {
        if (pass_ != 1) return;
        ++r_.free_addresses;
        if (!empty_key(e) || e.data_len != 0 || e.chunk != 0x80)
            problem(b, i, "free-address entry with a key value or data");
        // A free address must be below next_rec, as record addresses must.
        if (e.rec < 1 || e.rec >= h_.next_rec)
            problem(b, i, fmt("free address %lld outside 1..next record address - 1 (%lld)", e.rec,
                              (long long)h_.next_rec - 1));
        free_addrs_.push_back(e.rec);
    }

    // Chunk sequences: chunk 0, 1, 2, ... with the last-chunk flag on the last
    // only, every chunk but the last full; then the whole data is looked at.
    void chunk(int32_t b, int i, const Entry& e) {
        // An entry continues the open run only when its key number, record and key bytes all match
        // the run's first chunk.
        const bool continues = open_ && e.key_no == run_.key_no && e.rec == run_.rec &&
                               size_t(e.key_len) == run_.key.size() &&
                               std::memcmp(e.key, run_.key.data(), run_.key.size()) == 0;
        // Another entry while a run is open means the run ended without its flag. The new entry is
        // then checked as a fresh start.
        if (open_ && !continues) {
            problem(run_.block, run_.entry, fmt("the entry's chunks end at chunk %lld without the last-chunk flag",
                                                next_chunk_ - 1));
            open_ = false;
        }
        if (open_) {
            // A wrong chunk number abandons the run, and this entry does not start a new one.
            if (e.chunk_no() != next_chunk_) {
                problem(b, i, fmt("chunk %lld where chunk %lld of the entry was due", e.chunk_no(), next_chunk_));
                open_ = false;
                return;
            }
        } else if (e.chunk_no() != 0) {
            problem(b, i, fmt("chunk %lld without the chunks before it", e.chunk_no()));
            return;
        } else {
            run_.take(e, b, i);
            data_.clear();
            next_chunk_ = 0;
            open_ = true;
        }
        // Only the last chunk may be short; every other holds chunk_base less the key's length.
        if (!e.last() && e.data_len != chunk_base - e.key_len)
            problem(b, i, fmt("chunk %lld holds %lld bytes; every chunk but the last holds %lld", e.chunk_no(),
                              e.data_len, chunk_base - e.key_len));
        // Once the total would pass max_data, the chunk's data is dropped, so whole() receives at
        // most max_data bytes.
        if (data_.size() + size_t(e.data_len) <= size_t(max_data))
            data_.append(reinterpret_cast<const char*>(e.data), size_t(e.data_len));
        ++next_chunk_;
        if (e.last()) {
            open_ = false;
            whole(run_, reinterpret_cast<const uint8_t*>(data_.data()), data_.size());
        }
    }

    void finish_chunks() {
        if (open_)
            problem(run_.block, run_.entry, fmt("the entry's chunks end at chunk %lld without the last-chunk flag",
                                                next_chunk_ - 1));
        open_ = false;
    }

    // The data of a whole entry.
    void whole(const Tuple& t, const uint8_t* d, size_t n) {
        // Lock entries are looked at only in pass 1; records in both passes, for their key values.
        if (t.key_no == data_key) record(t, d, n);
        else if (t.key_no == lock_key && pass_ == 1) lock_entry(t, d, n);
    }

    void record(const Tuple& t, const uint8_t* d, size_t n) {
        if (pass_ == 1) {
            ++r_.records;
            progress_->tick(r_.records);
            const Entry e = t.view();
            if (!empty_key(e)) problem(t.block, t.entry, "data-key entry with a key value");
            if (t.rec < 1 || t.rec >= h_.next_rec)
                problem(t.block, t.entry, fmt("record address %lld outside 1..next record address - 1 (%lld)", t.rec,
                                              (long long)h_.next_rec - 1));
            records_.push_back(t.rec);
            // The length is checked before the stored checksum at bytes 2 and 3 is read. A record
            // that fails either check is not decoded.
            if (n < eng::packed_head + 2) {
                problem(t.block, t.entry, fmt("record %lld: %lld bytes, too short for a record", t.rec, (long long)n));
                return;
            }
            const uint16_t stored = plat::get_u16le(d + 2), sum = eng::data_checksum(d, n);
            if (stored != sum) {
                problem(t.block, t.entry, fmt("record %lld: data checksum 0x%04llX, the bytes give 0x%04llX (damaged)",
                                              t.rec, stored, sum));
                return;
            }
        }
        if (o_.layout == nullptr || layout_refused_) return;
        std::vector<Value> values;
        const int s = decode_record(*o_.layout, d, n, &values);
        // The first two bytes hold the field list checksum. Once 20 or more records have
        // mismatched and every record so far did, the layout is refused: records are no longer
        // decoded and check_user_keys is skipped.
        if (s == st::list_mismatch) {
            problem(t.block, t.entry, fmt("record %lld: written with another field list (checksum 0x%04llX)", t.rec,
                                          plat::get_u16le(d)) +
                                          ", not layout " + o_.layout->name);
            if (++mismatched_ >= 20 && r_.records == mismatched_) layout_refused_ = true;
            return;
        }
        if (s != 0) {
            problem(t.block, t.entry, fmt("record %lld: its fields run past its end", t.rec));
            return;
        }
        std::vector<KeyValue> keys;
        // A record whose key values cannot be formed adds nothing to the wanted sums.
        if (record_keys(*o_.layout, d, n, &keys) != 0) return;
        for (const KeyValue& k : keys) {
            const auto* v = reinterpret_cast<const uint8_t*>(k.value.data());
            if (pass_ == 1) {
                want_sum_[k.key_no] += key_hash(k.key_no, t.rec, v, k.value.size());
                ++want_count_[k.key_no];
            } else if (second_keys_.count(k.key_no) != 0) {
                want_keys_.insert({k.key_no, k.value, t.rec, t.block, t.entry});
            }
        }
    }

    void lock_entry(const Tuple& t, const uint8_t* d, size_t n) {
        ++r_.locks;
        const auto* key = reinterpret_cast<const uint8_t*>(t.key.data());
        // The key's second byte must name a key number from 1 to 20. The 2 data bytes hold the
        // slot in the file's byte order, and a live user must hold that slot.
        if (t.key.size() < 2 || key[1] < 1 || key[1] > 20)
            problem(t.block, t.entry, "record lock entry whose value names no key number");
        if (n != 2) {
            problem(t.block, t.entry, fmt("record lock entry with %lld bytes of data, not 2", (long long)n));
            return;
        }
        const int16_t slot = plat::get_i16(d, h_.msb_first);
        if (slot < 0 || slot >= 128)
            problem(t.block, t.entry, fmt("record lock held by slot %lld, outside 0..127", slot));
        else if (!file_.slot_alive(uint16_t(slot)))
            problem(t.block, t.entry, fmt("record lock of record %lld held by slot %lld, which no user holds (stale)",
                                          t.rec, slot));
    }

    // ---- what the tree does not reach ----

    void walk_free_list() {
        uint8_t block[block_size];
        int32_t prev = -1;
        // Follows right links from free_head until -1. It stops at an invalid block, at a block
        // already marked (in the tree, or a cycle), or at a read failure.
        for (int32_t b = h_.free_head; b != -1;) {
            if (!valid_block(b, prev, -1, prev == -1 ? "free node list head" : "next free node")) break;
            if (seen_[size_t(b)] != unreached) {
                problem(prev, -1, fmt("free node list reaches block %lld, which is in the tree or already on the list",
                                      b));
                break;
            }
            seen_[size_t(b)] = on_free_list;
            ++r_.free_nodes;
            if (!file_.read_block(b, block)) break;
            Node n;
            std::vector<std::string> issues;
            parse_node(h_, block, &n, &issues);
            if (n.level != -1) problem(b, -1, fmt("on the free node list, but level %lld, not -1", n.level));
            prev = b;
            b = n.right;
        }
    }

    void look_at_the_rest() {
        uint8_t block[block_size];
        // Unmarked blocks below next_block are reported whether blank or not. Past both next_block
        // and blocks_present the scan stops. Spare blocks in between must be all zero.
        for (int32_t b = 0; b < r_.blocks_in_file; ++b) {
            if (seen_[size_t(b)] != unreached) continue;
            const bool handed_out = b < h_.next_block;
            if (!handed_out && b >= h_.blocks_present) break;
            if (!file_.read_block(b, block)) break;
            bool zero = true;
            for (int i = 0; i < block_size && zero; ++i) zero = block[i] == 0;
            if (handed_out) {
                Node n;
                std::vector<std::string> issues;
                parse_node(h_, block, &n, &issues);
                problem(b, -1, zero ? std::string("handed out, never written, and not in the tree")
                                    : fmt("not reached from the root (level %lld, %lld entries)", n.level, n.count));
            } else if (!zero) {
                problem(b, -1, "spare block beyond the blocks handed out, but not zero");
            }
        }
    }

    // ---- counters and cross references ----

    void check_counts() {
        if (r_.records != h_.rec_count)
            problem(-1, -1, fmt("record count %lld in the header, but the tree holds %lld records", h_.rec_count,
                                r_.records));
        if (r_.free_addresses != h_.free_count)
            problem(-1, -1, fmt("free-address count %lld in the header, but the tree holds %lld", h_.free_count,
                                r_.free_addresses));
        // Records come in address order (their key values are all empty).
        std::sort(records_.begin(), records_.end());
        std::sort(free_addrs_.begin(), free_addrs_.end());
        std::vector<int32_t> both;
        std::set_intersection(records_.begin(), records_.end(), free_addrs_.begin(), free_addrs_.end(),
                              std::back_inserter(both));
        for (int32_t a : both) problem(-1, -1, fmt("address %lld is both a record and on the free-address list", a));
        for (const KeyRef& k : key_refs_) {
            if (!std::binary_search(records_.begin(), records_.end(), k.rec))
                problem(k.block, k.entry, fmt("key %lld entry names record %lld, which the file does not hold",
                                              k.key_no, k.rec));
        }
    }

    // With a layout, each user key holds exactly the values of the stored
    // records. The sums tell whether it does; where they differ, a second walk
    // names the entries.
    void check_user_keys() {
        // Equal sums do not prove equal contents, but a difference proves one. Only keys 1 to 15
        // are compared.
        for (int k = 1; k <= 15; ++k)
            if (tree_sum_[k] != want_sum_[k] || tree_count_[k] != want_count_[k]) second_keys_.insert(k);
        if (second_keys_.empty()) return;
        // Resetting open_ keeps pass 1's chunk state out of pass 2. pass_ goes back to 1
        // afterwards so the differences found below are reported.
        pass_ = 2;
        open_ = false;
        uint8_t block[block_size];
        for (int32_t b : leaves_) {
            if (!file_.read_block(b, block)) continue;
            Node n;
            std::vector<std::string> issues;
            parse_node(h_, block, &n, &issues);
            for (size_t i = 0; i < n.entries.size(); ++i) entry(b, int(i), n.entries[i]);
        }
        open_ = false;
        pass_ = 1;
        // A value a record holds with no entry means a missing entry. An entry no record holds
        // means an extra one.
        for (const KeyEntry& w : want_keys_) {
            if (tree_keys_.count(w) == 0)
                problem(w.block, w.entry, fmt("record %lld: no key %lld entry for its value ", w.rec, w.key_no) +
                                              show(w));
        }
        for (const KeyEntry& t : tree_keys_) {
            if (want_keys_.count(t) == 0)
                problem(t.block, t.entry, fmt("key %lld entry for record %lld, value ", t.key_no, t.rec) + show(t) +
                                              ", which the record does not hold");
        }
    }

    // The ordering ignores block and entry, so a tree entry matches a record's value by key
    // number, record and value alone.
    struct KeyEntry {
        int key_no;
        std::string value;
        int32_t rec;
        int32_t block;
        int entry;
        bool operator<(const KeyEntry& o) const {
            if (key_no != o.key_no) return key_no < o.key_no;
            if (rec != o.rec) return rec < o.rec;
            return value < o.value;
        }
    };

    std::string show(const KeyEntry& k) const {
        return show_key(h_.key_type[k.key_no], reinterpret_cast<const uint8_t*>(k.value.data()),
                        int(k.value.size()));
    }

    const CheckOptions& o_;
    Report& r_;
    // Bound to the report's header, so whatever is read lands in the report.
    Header& h_;
    RawFile file_;
    int pass_ = 1;
    std::vector<uint8_t> seen_;
    std::vector<int> on_level_;   // level + 1 of the blocks the walk has read, 0 for the others
    // Separators of every interior level, named by index from Ref.
    std::vector<Tuple> bounds_;
    std::vector<int32_t> leaves_;
    std::unique_ptr<Progress> progress_;

    Tuple prev_;
    bool have_prev_ = false;
    Tuple last_key_;
    bool have_key_ = false;

    bool open_ = false;
    Tuple run_;
    int next_chunk_ = 0;
    std::string data_;

    std::vector<int32_t> records_, free_addrs_;
    std::vector<KeyRef> key_refs_;
    // Indexed by key number; index 0 is never compared.
    uint64_t tree_sum_[16] = {}, want_sum_[16] = {};
    int64_t tree_count_[16] = {}, want_count_[16] = {};
    int64_t mismatched_ = 0;
    bool layout_refused_ = false;
    std::set<int> second_keys_;
    std::set<KeyEntry> tree_keys_, want_keys_;
};

}  // namespace

// Starts from an empty report. Returns 0 when the report is clean, 1 otherwise.
int check(const std::string& path, const CheckOptions& options, Report* report) {
    *report = Report{};
    Checker c(options, *report);
    c.run(path);
    return report->clean() ? 0 : 1;
}

std::string describe(const Report& r, const Problem& p) {
    std::string out = r.file + ": ";
    if (p.block >= 0) out += "block " + std::to_string(p.block) + " ";
    if (p.entry >= 0) out += "entry " + std::to_string(p.entry) + " ";
    // The trailing space becomes ": ", giving "file: block 3 entry 2: text", or "file: text" when
    // there is neither.
    if (p.block >= 0 || p.entry >= 0) out.replace(out.size() - 1, 1, ": ");
    return out + p.text;
}

int check_file(const std::string& path, const char* layout, std::vector<std::string>* problems) {
    CheckOptions o;
    if (layout != nullptr) {
        o.layout = find_layout(layout);
        // An unknown layout name returns 1 before the file is touched.
        if (o.layout == nullptr) {
            if (problems != nullptr) problems->push_back(std::string("unknown layout ") + layout);
            return 1;
        }
    }
    Report r;
    const int result = check(path, o, &r);
    if (problems != nullptr) {
        for (const Problem& p : r.problems) problems->push_back(describe(r, p));
        if (r.problems_left_out > 0)
            problems->push_back(r.file + ": and " + std::to_string(r.problems_left_out) + " more problems");
    }
    return result;
}

}  // namespace rf
