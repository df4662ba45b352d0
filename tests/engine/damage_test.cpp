// Damaged files: each kind of damage found in files used for years gives its
// status and recfile check names it; thousands of mutated files of three kinds
// and both byte orders only ever give statuses, every walk ends, and a file
// found damaged is not written to.
#include <map>
#include <random>

#include "../index/fixture.h"
#include "recfile/check.h"
#include "support/damage_exercise.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ixt::RawFile;
using ixt::RawNode;

// Block n starts after the 1024-byte header block. For example, block 0 starts at 1024 and block 2
// at 3072.
size_t at_block(int32_t n) { return 1024 * (size_t(n) + 1); }

void put32(Bytes& b, size_t at, uint32_t v, bool msb_first = false) {
    // Byte i of the value is written to position i, or to 3 - i when the high byte comes first.
    // For example, 0x01020304 in high-first order becomes 01 02 03 04.
    for (int i = 0; i < 4; ++i) b[at + size_t(msb_first ? 3 - i : i)] = uint8_t(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v, bool msb_first = false) {
    b[at + (msb_first ? 1 : 0)] = uint8_t(v);
    b[at + (msb_first ? 0 : 1)] = uint8_t(v >> 8);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The leaves in key order: down the leftmost children, then along the right siblings.
std::vector<int32_t> leaves_in_order(const RawFile& raw) {
    int32_t n = raw.root();
    // Starting at the root, follows the leftmost child until a node at level 0 is reached.
    for (RawNode node = raw.node(n); node.level > 0; node = raw.node(n)) n = node.leftmost;
    std::vector<int32_t> out;
    // Walks right-sibling links until the -1 end. The size bound stops the loop after at most
    // blocks + 1 leaves, so a sibling cycle cannot make it run forever.
    for (; n != -1 && out.size() <= raw.blocks(); n = raw.node(n).right) out.push_back(n);
    return out;
}

class Damage : public ::testing::Test {
protected:
    // An inventory file of two levels with several leaves of key 1, checked clean.
    void SetUp() override {
        base = dir.file("Invent.dat");
        // Builds a file of the first kind with order 1, 60 records and seed 5. It must check
        // clean, have at least two levels and at least four leaves, so that the damage kinds have
        // distinct nodes to work on.
        ASSERT_EQ(tsup::make_sound_file(base.c_str(), tsup::file_kinds()[0], 1, 60, 5), 0);
        std::vector<std::string> problems;
        ASSERT_EQ(rf::check_file(base, "inventory", &problems), 0) << joined(problems);
        good = ixt::slurp(base);
        const RawFile raw(base);
        ASSERT_GE(raw.height(), 2);
        ASSERT_GE(leaves_in_order(raw).size(), 4u);
    }

    eng::Status open(const std::string& path, char share = 'E') {
        return eng::Mopen(&f, path.c_str(), buf, sizeof buf, share, 2, nullptr);
    }
    void TearDown() override {
        // Some damage cases end with the block already closed or never opened, so a close is only
        // done, and expected to return 0, when the block is still open.
        if (bf::is_open(f)) {
            EXPECT_EQ(eng::Mclose(&f), 0);
        }
    }

    tsup::TempDir dir;
    std::string base;
    Bytes good;
    bf::Fcb f;
    // An 8192-byte record buffer that every open of the fixture uses.
    uint8_t buf[8192] = {};
};

// What an operation meets in the damaged file, and what it must answer.
enum class Meets { open_shared, walk_records, add, delete_first, open };

// One kind of damage: the change applied to a copy of the clean file, the operation that first
// runs into it, the status that operation must return, and a part of the message the checker must
// report.
struct Kind {
    const char* name;
    void (*damage)(Bytes&, const RawFile&);
    Meets meets;
    int status;
    const char* check_names;   // a part of the problem recfile check reports
};

const Kind kinds[] = {
    {"self-sibling interior node",
     [](Bytes& b, const RawFile& raw) { put32(b, at_block(raw.root()) + 4, uint32_t(raw.root())); },
     Meets::open_shared, -30, "right sibling is the node itself"},
    {"sibling cycle among leaves",
     [](Bytes& b, const RawFile& raw) {
         // The last leaf leads back to the first leaf that holds records, so
         // that a walk of the records goes round and round.
         int32_t first_of_records = -1, last = -1;
         // The first leaf that holds key 19 entries becomes the target. The last leaf that holds
         // any entries becomes the source of the link.
         for (int32_t n : leaves_in_order(raw)) {
             const RawNode node = raw.node(n);
             if (node.entries.empty()) continue;
             if (first_of_records == -1 && node.entries.front().key_no == 19) first_of_records = n;
             last = n;
         }
         ASSERT_NE(first_of_records, -1);
         ASSERT_NE(first_of_records, last);
         // The last leaf must end with key 19 entries, so that a walk of key 19 reaches it and
         // then follows the new link back.
         ASSERT_EQ(raw.node(last).entries.back().key_no, 19);
         put32(b, at_block(last) + 4, uint32_t(first_of_records));
     },
     Meets::walk_records, -30, "a cycle"},
    {"record count 0x7fffffff", [](Bytes& b, const RawFile&) { put32(b, 68, 0x7FFFFFFFu); }, Meets::add, -5,
     "record count 2147483647"},
    {"record count 0x80000000", [](Bytes& b, const RawFile&) { put32(b, 68, 0x80000000u); }, Meets::open, -5,
     "record count -2147483648 below 0"},
    {"free-address count 0x7fffffff", [](Bytes& b, const RawFile&) { put32(b, 64, 0x7FFFFFFFu); },
     Meets::delete_first, -5, "free-address count 2147483647"},
    {"free-address count 0x80000000", [](Bytes& b, const RawFile&) { put32(b, 64, 0x80000000u); }, Meets::open,
     -5, "free-address count -2147483648 below 0"},
    {"key type byte of the free-address key out of range", [](Bytes& b, const RawFile&) { b[192 + 18] = 0x23; },
     Meets::open, -5, "key type of key 18 is 35"},
    {"key type byte of a user key out of range", [](Bytes& b, const RawFile&) { b[192 + 3] = 21; }, Meets::open, -5,
     "key type of key 3 is 21, out of range"},
};

TEST_F(Damage, EachKindGivesItsStatusChangesNothingAndCheckNamesIt) {
    const RawFile raw(base);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // The previous kind may have left the block open, so it is closed before the next damaged
        // copy is written.
        if (bf::is_open(f)) {
            ASSERT_EQ(eng::Mclose(&f), 0);
        }
        Bytes bad = good;
        k.damage(bad, raw);
        const std::string path = dir.file("bad.dat");
        ixt::spill(path, bad);

        switch (k.meets) {
            case Meets::open_shared:
                EXPECT_EQ(open(path, 'S'), k.status);
                EXPECT_FALSE(bf::is_open(f));
                break;
            case Meets::open:
                EXPECT_EQ(open(path, 'E'), k.status);
                EXPECT_EQ(open(path, 'S'), k.status);
                EXPECT_FALSE(bf::is_open(f));
                break;
            case Meets::walk_records: {
                ASSERT_EQ(open(path), 0);
                // The walk starts with one call using code 3 and continues with code 1. It stops
                // at the first status that is not 0, or after 100000 steps.
                eng::Status s = eng::Mstep(&f, 19, 3);
                int steps = 0;
                while (s == 0 && steps < 100000) {
                    s = eng::Mstep(&f, 19, 1);
                    ++steps;
                }
                EXPECT_EQ(s, k.status) << "after " << steps << " steps";
                // The cycle must be found well before the bound of 60 * 143 steps.
                EXPECT_LT(steps, 60 * 143) << "the walk ends within the leaves the file can hold";
                // Found damaged: changes are refused before they write.
                tsup::file_kinds()[0].fill(999);
                // Once the walk has reported -30, an add is refused with the same status before it
                // writes anything.
                EXPECT_EQ(eng::Madd(&f, dict::inventory_fields), -30);
                ASSERT_EQ(eng::Mclose(&f), 0);
                break;
            }
            case Meets::add:
                ASSERT_EQ(open(path), 0);
                tsup::file_kinds()[0].fill(999);
                EXPECT_EQ(eng::Madd(&f, dict::inventory_fields), k.status);
                ASSERT_EQ(eng::Mclose(&f), 0);
                break;
            case Meets::delete_first:
                ASSERT_EQ(open(path), 0);
                ASSERT_EQ(eng::Mstep(&f, 1, 3), 0);
                EXPECT_EQ(eng::Mdelete(&f, dict::inventory_fields), k.status);
                ASSERT_EQ(eng::Mclose(&f), 0);
                break;
        }
        // No open, walk, add or delete may change a single byte of the damaged file.
        EXPECT_EQ(ixt::slurp(path), bad) << "nothing written";

        std::vector<std::string> problems;
        // The checker must return 1 for every damaged copy, and its problem list must include the
        // text named for that kind.
        EXPECT_EQ(rf::check_file(path, nullptr, &problems), 1);
        EXPECT_NE(joined(problems).find(k.check_names), std::string::npos) << joined(problems);
    }
}

// ---- mutated files ----

enum Mutation {
    bit_flips, truncation, zeroed_block, swapped_blocks, copied_block, header_extreme, node_extreme,
    key_type_byte, marker, entry_byte, leaf_cycle, mutation_count
};
const char* const mutation_names[] = {"bit flips",     "truncation",      "zeroed block", "swapped blocks",
                                      "copied block",  "header field",    "node field",   "key type byte",
                                      "marker",        "entry byte",      "leaf cycle"};

void mutate(Bytes& b, Mutation m, std::mt19937& rng) {
    // The number of blocks excludes the header block. The marker at byte 8 tells which byte order
    // the mutated fields must be written in.
    const size_t blocks = b.size() / 1024 - 1;
    const bool msb = b[8] != 1;
    auto block = [&] { return int32_t(rng() % blocks); };
    // Values at the edges: zero, all ones, the signed limits, the block count and its neighbours,
    // and the 16-bit sign boundary.
    const uint32_t extremes[] = {0, 0xFFFFFFFFu, 1, 0x7FFFFFFFu, 0x80000000u, uint32_t(blocks),
                                 uint32_t(blocks - 1), uint32_t(blocks + 1), 0x7FFF, 0x8000, 143, 144};
    auto extreme = [&] { return extremes[rng() % (sizeof extremes / sizeof extremes[0])]; };
    switch (m) {
        case bit_flips:
            for (int k = 1 + int(rng() % 4); k > 0; --k) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        // Half the time the file is cut at any length below its size. Otherwise it is cut after a
        // whole number of blocks, for example 1024 to 10240 bytes when there are 10 blocks.
        case truncation: b.resize(rng() % 2 ? rng() % b.size() : 1024 * (1 + rng() % blocks)); break;
        case zeroed_block: std::fill_n(b.begin() + long(at_block(block())), 1024, 0); break;
        case swapped_blocks: {
            const size_t x = at_block(block()), y = at_block(block());
            std::swap_ranges(b.begin() + long(x), b.begin() + long(x + 1024), b.begin() + long(y));
            break;
        }
        case copied_block: {
            const size_t from = at_block(block()), to = at_block(block());
            // The source block is copied into a temporary before the target is written, so the
            // copy is taken from the block as it was.
            std::copy_n(Bytes(b.begin() + long(from), b.begin() + long(from + 1024)).begin(), 1024,
                        b.begin() + long(to));
            break;
        }
        case header_extreme: {
            static const size_t fields[] = {0, 12, 28, 36, 44, 52, 60, 64, 68, 72};
            // Puts an edge value into one of ten 32-bit header fields, in the file's own byte
            // order.
            put32(b, fields[rng() % 10], extreme(), msb);
            break;
        }
        case node_extreme: {
            const int32_t n = block();
            const size_t field = rng() % 6;
            const uint32_t v = rng() % 4 == 0 ? uint32_t(n) : extreme();   // a link to itself, often
            // Fields 0 to 2 are the 32-bit words at offsets 0, 4 and 8 of the block. Fields 3 to 5
            // are the 16-bit words at 12, 14 and 16, which take only the low 16 bits of the value.
            if (field < 3) put32(b, at_block(n) + 4 * field, v, msb);
            else put16(b, at_block(n) + 12 + 2 * (field - 3), uint16_t(v), msb);
            break;
        }
        case key_type_byte: {
            static const uint8_t types[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 20, 21, 0x23, 0x80, 0xFF};
            // Sets the type byte of one of the keys 0 to 21 to a value chosen from a list that
            // includes both accepted and refused types.
            b[192 + rng() % 22] = types[rng() % sizeof types];
            break;
        }
        case marker: {
            const size_t at = rng() % 2 ? 1010 : 1020;
            // Written with the low byte first, 0x33BD gives the same two bytes that the open tests
            // set as a marker. In the other half of the cases the marker gets a random word.
            put16(b, at, rng() % 2 ? 0x33BD : uint16_t(rng()));
            break;
        }
        case entry_byte: {
            const int32_t n = block();
            b[at_block(n) + 18 + rng() % 240] = uint8_t(rng());
            break;
        }
        case leaf_cycle: {
            // A leaf's right sibling set to another leaf, often an earlier one.
            std::vector<int32_t> leaves;
            for (int32_t n = 0; n < int32_t(blocks); ++n)
                if (b[at_block(n) + 12] == 0 && b[at_block(n) + 13] == 0 && b[at_block(n) + 16] != 0) leaves.push_back(n);
            if (leaves.size() < 2) break;
            const int32_t from = leaves[rng() % leaves.size()], to = leaves[rng() % leaves.size()];
            // Points the chosen leaf's right-sibling word at another leaf, or at itself when both
            // picks fall on the same leaf.
            put32(b, at_block(from) + 4, uint32_t(to), msb);
            break;
        }
        case mutation_count: break;
    }
}

TEST(DamagedFiles, MutatedFilesOnlyEverGiveStatusesAndEveryWalkEnds) {
    tsup::TempDir dir;
    struct Base {
        const tsup::FileKind* kind;
        Bytes bytes;
    };
    std::vector<Base> bases;
    // Records per kind, one entry for each kind. Each kind is built once in each byte order, with
    // a seed taken from the kind and the order.
    const int records[] = {45, 160, 160};
    for (int k = 0; k < tsup::file_kind_count; ++k) {
        for (int16_t order : {int16_t(1), int16_t(2)}) {
            const tsup::FileKind& kind = tsup::file_kinds()[k];
            const std::string path = dir.file(std::string(kind.name) + std::to_string(order) + ".dat");
            ASSERT_EQ(tsup::make_sound_file(path.c_str(), kind, order, records[k], uint32_t(k * 100 + order)), 0);
            std::vector<std::string> problems;
            ASSERT_EQ(rf::check_file(path, nullptr, &problems), 0) << joined(problems);
            bases.push_back({&kind, ixt::slurp(path)});
            ASSERT_GE(RawFile(path).height(), 2) << kind.name;
        }
    }

    const char* name = "MUTANT.DAT";
    tsup::MemoryFile mem(name);
    // Every file call after this point goes to the in-memory file, which each variant overwrites
    // before use.
    plat::Files* before = plat::set_files(&mem);
    // A fixed seed makes every run produce the same mutations.
    std::mt19937 rng(1616);
    constexpr int variants = 3300;
    std::map<int, int> per_mutation, damage_found;
    int refused = 0, found_by_check_too = 0;
    for (int v = 0; v < variants; ++v) {
        // Mutations take turns: each of the 11 gets 300 of the 3300 variants. The base file
        // changes every 11 variants, and every fourth variant opens in shared use.
        const Mutation m = Mutation(v % mutation_count);
        const Base& base = bases[size_t(v / mutation_count) % bases.size()];
        mem.bytes() = base.bytes;
        mutate(mem.bytes(), m, rng);
        const Bytes mutated = mem.bytes();
        const tsup::Outcome out = tsup::exercise(mem, name, *base.kind, v % 4 == 3 ? 'S' : 'E', uint32_t(v));
        ASSERT_TRUE(out.fault.empty()) << "variant " << v << " (" << mutation_names[m] << ", " << base.kind->name
                                       << "): " << out.fault;
        ++per_mutation[m];
        // Damage counts as found when the exercise reports it or the open fails with -30, -5 or
        // -40.
        if (out.damage_found || out.open == -30 || out.open == -5 || out.open == -40) ++damage_found[m];
        if (out.open == -30 || out.open == -5) {
            // A file the engine refuses as damaged is one the check finds damaged.
            ++refused;
            // The exercise may have changed the in-memory file, so the mutated bytes are put back
            // before the checker runs.
            mem.bytes() = mutated;
            std::vector<std::string> problems;
            const int c = rf::check_file(name, nullptr, &problems);
            EXPECT_EQ(c, 1) << "variant " << v << " (" << mutation_names[m] << ") refused with " << out.open;
            found_by_check_too += c;
        }
    }
    // Puts back the file services that were in place before the in-memory file replaced them.
    plat::set_files(before);
    for (int m = 0; m < mutation_count; ++m) {
        EXPECT_GT(per_mutation[m], 200) << mutation_names[m];
        EXPECT_GT(damage_found[m], 0) << mutation_names[m] << ": the engine found some of them damaged";
    }
    // More than 1 variant in 20 must be refused as damaged, and the checker must have found every
    // one of those damaged as well.
    EXPECT_GT(refused, variants / 20);
    EXPECT_EQ(found_by_check_too, refused);
}

}  // namespace
