// recfile check: clean on every kind of file the engine leaves (deleted
// records, emptied leaves, multi-chunk records, most significant byte first,
// integer keys, record locks of live users); names the problem for a table of
// deliberate corruptions; and survives thousands of mutated files.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fixture.h"
#include "dictionary/dictionary.h"
#include "engine/rebuild.h"
#include "recfile/dump.h"
#include "recfile/salvage.h"

namespace rft {
namespace {

using ixt::RawFile;
using ixt::RawNode;

// Block n starts at 1024 * (n + 1), so the first 1024 bytes of the file come before block 0. For
// example, block 2 starts at offset 3072.
size_t at_block(int32_t n) { return 1024 * (size_t(n) + 1); }

// Offset of entry i of block n, from the entry sizes.
size_t entry_offset(const RawNode& node, int32_t n, size_t i) {
    // Entries start 18 bytes into the block and lie back to back. For example, entry 2 after
    // entries of sizes 20 and 24 starts at at_block(n) + 18 + 44.
    size_t at = at_block(n) + 18;
    // Only the entry sizes the RawNode parsed from the clean file are used, so the offset is right
    // for the bytes before they are mutated.
    for (size_t k = 0; k < i; ++k) at += size_t(node.entries[k].size);
    return at;
}

// Writes v least significant byte first. For example, 0x01020304 becomes 04 03 02 01 at
// b[at..at+3]. There is no bounds check, so at + 3 must lie inside b.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Each test gets its own temporary directory, so the files one test writes are never seen by
// another.
struct CheckTest : ::testing::Test {
    tsup::TempDir dir;
};

// ---- clean files ----

struct CleanCase {
    const char* name;
    // A value of 2 gives the file whose byte 8 is 0 (the msb_first case); any other value gives 1
    // there.
    int16_t byte_order;
    bool churn;
    char write_mode;
};

// Lets gtest print a parameter by its name, not by its raw bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanFiles : public CheckTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(CleanFiles, PassCheckWithAndWithoutTheLayout) {
    const CleanCase c = GetParam();
    const std::string path = dir.file("Invent.dat");
    const Made m = make_inventory(path, c.byte_order, 11, 1500, c.churn, c.write_mode);
    const Bytes bytes = slurp(path);
    ASSERT_EQ(bytes[8], c.byte_order == 2 ? 0 : 1);
    ASSERT_GE(RawFile(path).height(), 3) << "the file should have interior levels";

    std::vector<std::string> problems;
    // The file is checked once without a layout and once with the inventory layout; any problems
    // are joined into the failure message.
    EXPECT_EQ(rf::check_file(path, nullptr, &problems), 0) << joined(problems);
    EXPECT_EQ(rf::check_file(path, "inventory", &problems), 0) << joined(problems);

    rf::Report r;
    rf::CheckOptions o;
    ASSERT_EQ(rf::check(path, o, &r), 0);
    EXPECT_EQ(r.records, int64_t(m.items.size()));
    EXPECT_EQ(r.keys[1].entries, int64_t(m.items.size()));
    // Key 19 holds two leaf entries for each live record, so a record missing one of its chunks
    // would change this count.
    EXPECT_EQ(r.keys[19].leaf_entries, 2 * int64_t(m.items.size())) << "every record takes two chunks";
    // Only the churned files, with their deletions, are expected to count level-0 nodes in
    // r.levels.
    if (c.churn) {
        EXPECT_GT(r.levels[0].nodes, 0);
        const ToolRun info = recfile({"info", path});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("record count         " + std::to_string(m.items.size())), std::string::npos)
            << info.out;
    }
}

// The cached case differs from churned only in write mode 0 instead of 3. The lambda names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(Kinds, CleanFiles,
                         ::testing::Values(CleanCase{"appended", 1, false, 3}, CleanCase{"churned", 1, true, 3},
                                           CleanCase{"msb_first", 2, true, 3}, CleanCase{"cached", 1, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, IntegerKeysAndALiveLockAreClean_AStaleLockIsNamed) {
    const std::string path = dir.file("Purchase.dat");
    bf::Fcb f;
    uint8_t buf[1024];
    ASSERT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'S', 1, dict::purchase_keys), 0);
    for (int i = 0; i < 400; ++i) {
        dict::po_header_rec = dict::PurchaseOrderRecord{};
        // Since 7 and 400 have no common factor, i * 7 % 400 visits each of 0..399 exactly once,
        // out of order. For example, i = 1 gives "00007" and i = 58 gives "00006".
        std::snprintf(dict::po_header_rec.po_number, sizeof dict::po_header_rec.po_number, "%05d", i * 7 % 400);
        // f2 ranges from -45 to 44, so the integer key holds negative values as well as positive
        // ones.
        dict::po_header_rec.f2 = int16_t((i * 37) % 90 - 45);
        ASSERT_EQ(eng::Madd(&f, dict::po_header_fields), 0);
    }
    // Finding "00017" and locking it through this still-open handle makes a live lock, which the
    // check below must not report.
    ASSERT_EQ(eng::Mfind(&f, 1, "00017", 0, 1), 0);
    ASSERT_EQ(eng::Msetrec(&f), 0);
    std::vector<std::string> problems;
    EXPECT_EQ(rf::check_file(path, "po-header", &problems), 0) << joined(problems);
    // Closing releases the live lock before the child runs, so the only lock left afterwards is
    // the child's.
    ASSERT_EQ(eng::Mclose(&f), 0);

    // A user that ends while it holds a record lock leaves the lock entry behind.
    const pid_t child = fork();
    // The child takes a lock on "00123" and leaves through _exit without Mclose. Its lock entry
    // stays in the file, and _exit skips the gtest teardown inherited from the parent.
    if (child == 0) {
        bf::Fcb g;
        uint8_t b2[1024];
        const bool ok = eng::Mopen(&g, path.c_str(), b2, sizeof b2, 'S', 2, dict::purchase_keys) == 0 &&
                        eng::Mfind(&g, 1, "00123", 0, 1) == 0 && eng::Msetrec(&g) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failed open, find or lock in the child shows up here as exit status 1.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    problems.clear();
    // Exactly one problem is expected, the stale lock, and it must give the block it is in.
    EXPECT_EQ(rf::check_file(path, "po-header", &problems), 1);
    ASSERT_EQ(problems.size(), 1u) << joined(problems);
    EXPECT_NE(problems[0].find("stale"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("block "), std::string::npos) << problems[0];
}

// ---- deliberate corruptions ----

struct Corruption {
    const char* name;
    // Gets a fresh copy of the clean bytes together with the RawFile parsed from the clean file.
    // Offsets therefore come from the unmutated layout.
    std::function<void(Bytes&, const RawFile&)> apply;
    // A null value means the file is checked with no layout. A named layout is passed both to
    // check_file and to the command line's --layout.
    const char* layout;
    const char* expect;
};

// The first leaf (in block order) that satisfies `want`, with the index of the entry.
bool find_leaf(const RawFile& raw, const std::function<bool(const RawNode&, size_t)>& want, int32_t* block,
               size_t* entry) {
    // Blocks are scanned in ascending order, skipping interior nodes and nodes that did not parse.
    // On false, *block and *entry are left untouched.
    for (int32_t n = 0; n < int32_t(raw.blocks()); ++n) {
        const RawNode node = raw.node(n);
        if (node.level != 0 || !node.parsed) continue;
        for (size_t i = 0; i < node.entries.size(); ++i) {
            if (want(node, i)) {
                *block = n;
                *entry = i;
                return true;
            }
        }
    }
    return false;
}

// Each entry is applied to its own copy of one clean file. The checker must return 1 and report
// the expect text.
const Corruption corruptions[] = {
    {"checksum",
     [](Bytes& b, const RawFile& raw) {
         int32_t n = -1;
         size_t i = 0;
         ASSERT_TRUE(find_leaf(raw, [](const RawNode& nd, size_t k) {
             // Picks a key 19 entry whose chunk byte has its top bit set and whose data is longer
             // than 4 bytes. The flipped byte, 3 before the entry's end, then lies inside the
             // entry.
             return nd.entries[k].key_no == 19 && (nd.entries[k].chunk & 0x80) && nd.entries[k].data.size() > 4;
         }, &n, &i));
         const RawNode node = raw.node(n);
         // XOR with 0x5A always changes the byte, whatever it held.
         b[entry_offset(node, n, i) + size_t(node.entries[i].size) - 3] ^= 0x5A;
     },
     nullptr, "data checksum"},
    {"sibling_link",
     [](Bytes& b, const RawFile& raw) {
         int32_t n = -1;
         size_t i = 0;
         ASSERT_TRUE(find_leaf(raw, [](const RawNode& nd, size_t) { return nd.right != -1; }, &n, &i));
         // The leaf's right sibling link is made to point at the leaf itself.
         put32(b, at_block(n) + 4, uint32_t(n));
     },
     nullptr, "right sibling"},
    {"swapped_entries",
     [](Bytes& b, const RawFile& raw) {
         int32_t n = -1;
         size_t i = 0;
         ASSERT_TRUE(find_leaf(raw, [](const RawNode& nd, size_t k) {
             // Two neighbouring key 1 entries are needed, so the swap moves bytes only within one
             // leaf.
             return k + 1 < nd.entries.size() && nd.entries[k].key_no == 1 && nd.entries[k + 1].key_no == 1;
         }, &n, &i));
         const RawNode node = raw.node(n);
         const size_t a = entry_offset(node, n, i);
         const size_t sa = size_t(node.entries[i].size), sb = size_t(node.entries[i + 1].size);
         // Both entries are copied out before writing, because the two copies overlap the same
         // span. For example, with sa = 20 and sb = 24, the second entry goes to a..a+24 and the
         // first to a+24..a+44.
         Bytes first(b.begin() + long(a), b.begin() + long(a + sa));
         Bytes second(b.begin() + long(a + sa), b.begin() + long(a + sa + sb));
         std::copy(second.begin(), second.end(), b.begin() + long(a));
         std::copy(first.begin(), first.end(), b.begin() + long(a + sb));
     },
     nullptr, "out of order"},
    {"record_count", [](Bytes& b, const RawFile&) { ++b[68]; }, nullptr, "record count"},
    {"child_beyond_file",
     [](Bytes& b, const RawFile& raw) {
         const RawNode root = raw.node(raw.root());
         // The root must be interior for its first entry to end in a child block number. That
         // number is the last 4 bytes of the entry, and here it is set far beyond the file's
         // blocks.
         ASSERT_GT(root.level, 0);
         ASSERT_FALSE(root.entries.empty());
         const size_t at = entry_offset(root, raw.root(), 0) + size_t(root.entries[0].size) - 4;
         put32(b, at, 99999);
     },
     nullptr, "beyond the end of the file"},
    {"user_key_missing",
     [](Bytes& b, const RawFile& raw) {
         int32_t n = -1;
         size_t i = 0;
         ASSERT_TRUE(find_leaf(raw, [](const RawNode& nd, size_t k) { return nd.entries[k].key_no == 1; }, &n, &i));
         const RawNode node = raw.node(n);
         const size_t at = entry_offset(node, n, i), size = size_t(node.entries[i].size);
         const size_t end = at_block(n) + 1024;
         // The first key 1 entry is removed by sliding the rest of the block down over it. The
         // freed tail is then zeroed.
         std::copy(b.begin() + long(at + size), b.begin() + long(end), b.begin() + long(at));
         std::fill(b.begin() + long(end - size), b.begin() + long(end), 0);
         // The entry count at +14 is one byte, and the free size at +16..17 is written low byte
         // first. For example, free 100 plus a 30-byte entry becomes 130, written as 0x82 0x00.
         b[at_block(n) + 14] = uint8_t(node.count - 1);
         const int free = node.free + int(size);
         b[at_block(n) + 16] = uint8_t(free);
         b[at_block(n) + 17] = uint8_t(free >> 8);
     },
     "inventory", "no key 1 entry"},
    {"truncated", [](Bytes& b, const RawFile&) { b.resize(b.size() - 3 * 1024); }, nullptr, "truncated"},
    {"blocks_present_negative", [](Bytes& b, const RawFile&) { put32(b, 52, 0x80000003u); }, nullptr,
     "outside 1..blocks present (-2147483645)"},
    {"update_marker",
     [](Bytes& b, const RawFile&) {
         // These two bytes are set to fixed values, and the checker must report the update marker
         // as set.
         b[1010] = 0xBD;
         b[1011] = 0x33;
     },
     nullptr, "update marker set"},
};

TEST_F(CheckTest, NamesEachDeliberateCorruption) {
    const std::string base = dir.file("base.dat");
    // Seed 5 and 300 adds with churn give a small file that has deletions and emptied leaves.
    make_inventory(base, 1, 5, 300, true);
    const Bytes clean = slurp(base);
    const RawFile raw(base);
    for (const Corruption& c : corruptions) {
        SCOPED_TRACE(c.name);
        Bytes b = clean;
        c.apply(b, raw);
        const std::string path = dir.file(std::string(c.name) + ".dat");
        spill(path, b);
        std::vector<std::string> problems;
        // The status must be 1 for every corruption, and the problem list must contain the
        // expected text and the file's path.
        EXPECT_EQ(rf::check_file(path, c.layout, &problems), 1);
        const std::string all = joined(problems);
        EXPECT_NE(all.find(c.expect), std::string::npos) << all;
        EXPECT_NE(all.find(path), std::string::npos) << "problems name the file";
        // The command line gets --layout only when the table names one, and must print the same
        // text on its error stream.
        const ToolRun cli = recfile(c.layout ? std::vector<std::string>{"check", path, "--layout", c.layout}
                                         : std::vector<std::string>{"check", path});
        EXPECT_EQ(cli.status, 1);
        EXPECT_NE(cli.err.find(c.expect), std::string::npos) << cli.err;
    }
    // The problems name where they are.
    Bytes b = clean;
    // The checksum corruption is reused because its problem points into an entry. This checks that
    // problems name both a block and an entry.
    corruptions[0].apply(b, raw);
    spill(dir.file("where.dat"), b);
    std::vector<std::string> problems;
    rf::check_file(dir.file("where.dat"), nullptr, &problems);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find(": block "), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find(" entry "), std::string::npos) << problems[0];
}

// ---- mutated files ----

TEST_F(CheckTest, MutatedFilesNeitherCrashNorLoop) {
    const std::string base = dir.file("base.dat");
    make_inventory(base, 1, 9, 60, true);
    const Bytes clean = slurp(base);
    // Minus one because the first 1024 bytes come before block 0, as in at_block.
    const size_t blocks = clean.size() / 1024 - 1;
    // A fixed seed makes every run try the same 3000 mutations.
    std::mt19937 rng(2024);
    int found = 0;
    constexpr int rounds = 3000;
    for (int round = 0; round < rounds; ++round) {
        Bytes b = clean;
        switch (rng() % 6) {
            case 0:   // a few bytes anywhere
                for (int k = 1 + int(rng() % 4); k > 0; --k) b[rng() % b.size()] ^= uint8_t(1 + rng() % 255);
                break;
            case 1: {  // a node header number set to a telling value
                // Picks an even offset from 0 to 16 within a block and writes 4 bytes there. The
                // values include 0, all ones, the block count and one below it.
                const size_t at = at_block(int32_t(rng() % blocks)) + 2 * (rng() % 9);
                const uint32_t values[] = {0, 0xFFFFFFFFu, uint32_t(blocks), uint32_t(blocks - 1), 0x7FFF, 143, 144,
                                           uint32_t(rng())};
                put32(b, at, values[rng() % 8]);
                break;
            }
            case 2:   // cut short anywhere
                // The new size is below the original and can be 0.
                b.resize(rng() % b.size());
                break;
            case 3: {  // one block written over another
                const size_t from = at_block(int32_t(rng() % blocks)), to = at_block(int32_t(rng() % blocks));
                // Copies from the clean bytes, so the block written over carries an intact block
                // from elsewhere.
                std::copy(clean.begin() + long(from), clean.begin() + long(from + 1024), b.begin() + long(to));
                break;
            }
            case 4: {  // a block of garbage
                const size_t at = at_block(int32_t(rng() % blocks));
                for (size_t i = 0; i < 1024; ++i) b[at + i] = uint8_t(rng());
                break;
            }
            default:   // a header number
                // Writes at a multiple of 4 from 0 to 72. Two times in three the value lies in
                // 0..blocks+2, so it stays near valid block numbers.
                put32(b, 4 * (rng() % 19), rng() % 3 == 0 ? uint32_t(rng()) : uint32_t(rng() % (blocks + 3)));
        }
        const std::string path = dir.file("m.dat");
        spill(path, b);
        std::vector<std::string> problems;
        // Odd rounds check with the inventory layout and even rounds without one.
        const int s = rf::check_file(path, (round & 1) ? "inventory" : nullptr, &problems);
        // Any status other than 0 or 1 fails. A crash or a hang would stop the test before this
        // line.
        ASSERT_TRUE(s == 0 || s == 1);
        found += s;
        if (round % 40 == 0) {
            // The readers that write files must come through the same files.
            std::ostringstream out, err;
            rf::DumpOptions o;
            o.layout = rf::find_layout("inventory");
            // Rounds that are multiples of 80 dump by key 2, and the other multiples of 40 dump by
            // key 19.
            o.key = round % 80 == 0 ? 2 : 19;
            const int d = rf::dump(path, o, out, err);
            EXPECT_TRUE(d == 0 || d == 1);
            const std::string rebuilt = dir.file("r.dat");
            const eng::Status cb = eng::cbuild(path.c_str(), rebuilt.c_str(), nullptr);
            // Both cbuild and salvage may fail on a damaged file, but must return no positive
            // status.
            EXPECT_LE(cb, 0);
            std::remove(rebuilt.c_str());
            rf::SalvageResult sr;
            const int sv = rf::salvage(path, rebuilt, o.layout, &sr);
            EXPECT_LE(sv, 0);
            std::remove(rebuilt.c_str());
            // Salvage may also leave a ".lost" file next to its output. It is removed too, so no
            // file is left over to the next round.
            std::remove((rebuilt + ".lost").c_str());
        }
    }
    // Most mutations are found; some land where nothing is read (a spare block's
    // zeros flipped to zeros, a byte of a stale separator's copy of an entry).
    EXPECT_GT(found, rounds * 3 / 4);
}

// ---- a whole data set ----

// The line of `name` in check-set's report and the lines under it.
std::string set_entry(const std::string& report, const std::string& name) {
    // Matching needs a newline before the name, so the report's first line is never found. The
    // trailing space keeps one name from matching a longer one.
    const size_t at = report.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    size_t end = report.find('\n', at + 1);
    while (end != std::string::npos && report.compare(end + 1, 4, "    ") == 0) end = report.find('\n', end + 1);
    // Drops the leading newline and the one that ends the entry, or runs to the end of the report
    // if none follows.
    return report.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

TEST_F(CheckTest, CheckSetNamesEachDamagedFileOfADataSetWithItsRepair) {
    // A data set as newbase makes it for a script.
    const std::string store = dir.file("store");
    std::filesystem::create_directories(store + "/sys");
    std::ofstream(store + "/sys/TILO.exe") << "stand-in\n";
    // The --yes flag and input from /dev/null keep newbase from waiting for answers. Its output is
    // discarded, and only the exit status is checked.
    const std::string make = "cd '" + store + "' && '" NEWBASE_BIN "' --yes --system-dir sys I < /dev/null > /dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);

    const ToolRun sound = recfile({"check-set", store});
    EXPECT_EQ(sound.status, 0) << sound.out;
    EXPECT_NE(sound.out.find("0 missing, 0 with problems: the data set is sound"), std::string::npos) << sound.out;
    // Position 24 checks that the text after the file name starts in a fixed column.
    EXPECT_EQ(set_entry(sound.out, "Accounts.dat").find("77 records, sound"), 24u) << sound.out;
    EXPECT_EQ(set_entry(sound.out, "Ret_sys.dat").find("609 bytes, sound"), 24u) << sound.out;
    EXPECT_NE(recfile({"check-set", store, "--json"}).out.find("\"sound\":true"), std::string::npos);

    // One file missing, one cut short, one with a right sibling link that points back at its own leaf.
    std::filesystem::remove(store + "/Apsup.dat");
    // Cutting Customer.dat to 3000 bytes leaves it shorter than its header says.
    std::filesystem::resize_file(store + "/Customer.dat", 3000);
    const std::string accounts = store + "/Accounts.dat";
    {
        const RawFile raw(accounts);
        int32_t n = -1;
        size_t i = 0;
        // This is the same self-pointing sibling link as the sibling_link corruption, applied here
        // to the data set's own file.
        ASSERT_TRUE(find_leaf(raw, [](const RawNode& nd, size_t) { return nd.right != -1; }, &n, &i));
        Bytes b = slurp(accounts);
        put32(b, at_block(n) + 4, uint32_t(n));
        spill(accounts, b);
    }
    const ToolRun bad = recfile({"check-set", store});
    EXPECT_EQ(bad.status, 1);
    // Each damaged file must name its problem and the command that repairs it.
    const struct {
        const char* name;
        const char* problem;
        const char* repair;
    } expected[] = {
        {"Apsup.dat", "missing", "repair: newbase"},
        {"Customer.dat", "Customer.dat", "repair: recfile rebuild " },
        {"Accounts.dat", "right sibling", "repair: recfile rebuild "},
    };
    for (const auto& e : expected) {
        const std::string entry = set_entry(bad.out, e.name);
        EXPECT_NE(entry.find(e.problem), std::string::npos) << entry;
        EXPECT_NE(entry.find(e.repair), std::string::npos) << entry;
    }
    // Apsup.dat is counted as missing, while Customer.dat and Accounts.dat are counted as having
    // problems.
    EXPECT_NE(bad.out.find(", 1 missing, 2 with problems\n"), std::string::npos) << bad.out;
    EXPECT_NE(recfile({"check-set", store, "--json"}).out.find("\"sound\":false"), std::string::npos);

    // Started elsewhere, with the data-location file naming the store: the
    // data files are found there, the quote files in the start directory.
    const std::string elsewhere = dir.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    // The data-location file holds a relative path with a backslash and a CRLF ending, which must
    // resolve to the store next to this directory.
    std::ofstream(elsewhere + "/FILELOCT.DAT") << "..\\store\r\n";
    const ToolRun located = recfile({"check-set", elsewhere});
    EXPECT_EQ(located.status, 1);
    EXPECT_NE(set_entry(located.out, "Accounts.dat").find("right sibling"), std::string::npos) << located.out;
    EXPECT_NE(set_entry(located.out, "Invent.dat").find("0 records, sound"), std::string::npos) << located.out;
    // Quote files are looked for in the start directory, so Quotes.dat is missing there.
    EXPECT_NE(set_entry(located.out, "Quotes.dat").find("missing"), std::string::npos) << located.out;
    // Giving two directories is a usage error, status 2.
    EXPECT_EQ(recfile({"check-set", store, elsewhere}).status, 2);
}

}  // namespace
}  // namespace rft
