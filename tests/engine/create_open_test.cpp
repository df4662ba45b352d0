// Creating, opening and closing record files: the empty file byte for byte, the
// header checks of an open, the markers and the statuses of bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../index/fixture.h"
#include "engine/engine.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "recfile/check.h"
#include "support/kill_files.h"

namespace {

using ixt::Bytes;
using ixt::slurp;
using ixt::spill;
using ixt::TempDir;

// A file that exists but cannot be opened for reading counts here as absent, because only the
// state of the opened stream is tested.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Writes a 32-bit value as four bytes, least significant first or last.
void put32(Bytes& b, size_t at, uint32_t v, bool msb_first) {
    // Byte i takes the shift 24 - 8i when the most significant byte comes first, else 8i. For
    // example, 0x01020304 gives 01 02 03 04 in the first order and 04 03 02 01 in the second.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (msb_first ? 24 - 8 * i : 8 * i));
}
// Two-byte form of put32: the high byte goes first or second depending on msb_first.
void put16(Bytes& b, size_t at, uint16_t v, bool msb_first) {
    b[at] = uint8_t(msb_first ? v >> 8 : v);
    b[at + 1] = uint8_t(msb_first ? v : v >> 8);
}

// The empty file as the file format documents it, built without the engine.
Bytes documented_empty_file(bool msb_first, const std::vector<std::pair<int, uint8_t>>& key_types = {}) {
    // A whole empty file is 4096 bytes. The header block covers 0 to 1023 and block 0 starts at
    // 1024, which leaves two more zero blocks after the root leaf.
    Bytes b(4096, 0);
    put32(b, 0, 1, msb_first);            // change stamp
    put32(b, 4, 'V', msb_first);
    // Bytes 8 to 11 read as the value 1 in the file's own order: 01 00 00 00 when the low byte
    // comes first, 00 00 00 01 when the high byte does.
    b[8] = msb_first ? 0 : 1;              // byte order marker
    b[11] = msb_first ? 1 : 0;
    put32(b, 12, 0, msb_first);            // root block
    put32(b, 16, 'A', msb_first);
    put32(b, 20, 'L', msb_first);
    put32(b, 24, 'I', msb_first);
    put32(b, 28, 1, msb_first);            // tree height
    put32(b, 32, 'D', msb_first);
    put32(b, 36, 1, msb_first);            // next unused block
    put32(b, 40, 'A', msb_first);
    put32(b, 44, 1, msb_first);            // next record address
    put32(b, 48, 'T', msb_first);
    put32(b, 52, 3, msb_first);            // blocks present
    put32(b, 56, '1', msb_first);
    put32(b, 60, 0xFFFFFFFFu, msb_first);  // free node list: empty
    // The key type table starts at offset 192 and holds one byte per key number. Key 20 is set to
    // type 2 in every empty file; it is the same byte that open() later shows as key_type[20].
    b[192 + 20] = 2;                       // the lock key holds counted bytes
    // Each caller pair (key, type) writes its type into byte 192 + key. An empty list adds no
    // types beyond the one for key 20.
    for (auto [k, t] : key_types) b[192 + size_t(k)] = t;
    // Block 0: the empty root leaf.
    put32(b, 1024 + 4, 0xFFFFFFFFu, msb_first);
    put32(b, 1024 + 8, 0xFFFFFFFFu, msb_first);
    put16(b, 1024 + 16, 1006, msb_first);
    return b;
}

// The record buffer that every create and open in these tests passes to the engine; all of them
// share this one buffer.
uint8_t rec_buf[1024];

// The byte order code defaults to 1, which is the layout that documented_empty_file(false)
// describes. A null key table means the caller adds no key types.
eng::Status create(bf::Fcb& f, const std::string& path, int16_t order = 1, const eng::KeyDesc* keys = nullptr) {
    return eng::Mcreate(&f, path.c_str(), rec_buf, sizeof rec_buf, 'S', order, keys);
}
// The default share mode is 'S'. The byte order argument is left out because an open reads the
// order from the file's own marker.
eng::Status open(bf::Fcb& f, const std::string& path, char share = 'S', const eng::KeyDesc* keys = nullptr) {
    return eng::Mopen(&f, path.c_str(), rec_buf, sizeof rec_buf, share, 2, keys);
}

// A key table lists entries of {key number, type, component list} and ends with a zero entry. With
// this table, keys 1 and 2 are given type 3.
const eng::KeyDesc journal_like[] = {{1, 3, nullptr}, {2, 3, nullptr}, {0, 0, nullptr}};

TEST(Create, EmptyFileMatchesTheDocumentedImage) {
    TempDir dir;
    bf::Fcb f;
    ASSERT_EQ(create(f, dir.file("ACCOUNTS.DAT")), 0);
    EXPECT_EQ(eng::Mclose(&f), 0);
    // The bytes on disk must match the image built without the engine, exactly.
    EXPECT_EQ(slurp(dir.file("ACCOUNTS.DAT")), documented_empty_file(false));
}

TEST(Create, ByteOrderCodeThreeIsStoredLikeCodeOne) {
    TempDir dir;
    bf::Fcb f;
    // Order code 3 must yield the same low-byte-first image as code 1.
    ASSERT_EQ(create(f, dir.file("T.DAT"), 3), 0);
    EXPECT_EQ(eng::Mclose(&f), 0);
    EXPECT_EQ(slurp(dir.file("T.DAT")), documented_empty_file(false));
}

TEST(Create, MostSignificantFirstFileIsReversedAndOpensAgain) {
    TempDir dir;
    bf::Fcb f;
    ASSERT_EQ(create(f, dir.file("T.DAT"), 2), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    Bytes b = slurp(dir.file("T.DAT"));
    EXPECT_EQ(b, documented_empty_file(true));
    // In a high-byte-first file, the marker bytes and the next record address both appear reversed
    // compared with the default file.
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(Bytes(b.begin() + 44, b.begin() + 48), (Bytes{0, 0, 0, 1}));

    // Each share mode must read the reversed header back into the control block. The all-ones free
    // list word comes back as -1.
    for (char share : {'S', 'E'}) {
        bf::Fcb g;
        ASSERT_EQ(open(g, dir.file("T.DAT"), share), 0) << share;
        EXPECT_EQ(g.tree_height, 1);
        EXPECT_EQ(g.root_block, 0);
        EXPECT_EQ(g.next_block, 1);
        EXPECT_EQ(g.next_rec_addr, 1);
        EXPECT_EQ(g.blocks_present, 3);
        EXPECT_EQ(g.free_node_head, -1);
        EXPECT_EQ(g.key_type[20], 2);
        EXPECT_EQ(eng::Mclose(&g), 0);
    }
}

TEST(Create, KeyTableTypesAreRecordedAndRequiredAtOpen) {
    TempDir dir;
    const std::string path = dir.file("JOURNAL.DAT");
    bf::Fcb f;
    ASSERT_EQ(create(f, path, 1, journal_like), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    // Creating with a key table records the type of each of its keys in the header's type table.
    EXPECT_EQ(slurp(path), documented_empty_file(false, {{1, 3}, {2, 3}}));

    bf::Fcb g;
    // A file with recorded key types refuses any open that passes no table, returning -35.
    EXPECT_EQ(open(g, path), -35);
    // A refused open leaves the control block closed, so a later close finds nothing to close and
    // returns -3.
    EXPECT_EQ(eng::Mclose(&g), -3) << "a refused open leaves the block closed";
    ASSERT_EQ(open(g, path, 'S', journal_like), 0);
    EXPECT_EQ(eng::Mclose(&g), 0);

    // Key 2 is given type 4 here, but the file recorded type 3 for it, so the open is refused.
    const eng::KeyDesc wrong_type[] = {{1, 3, nullptr}, {2, 4, nullptr}, {0, 0, nullptr}};
    EXPECT_EQ(open(g, path, 'S', wrong_type), -35);
    EXPECT_EQ(eng::Mclose(&g), -3);
}

TEST(Create, BadKeyTableLeavesNoFile) {
    TempDir dir;
    struct Case {
        eng::KeyDesc keys[2];
        int expected;
    } cases[] = {
        {{{16, 3, nullptr}, {0, 0, nullptr}}, -27},
        {{{1, 21, nullptr}, {0, 0, nullptr}}, -35},
    };
    // Key number 16 is refused with -27, and type 21 with -35. In both cases no file may be left
    // behind and the control block stays closed.
    for (const Case& c : cases) {
        bf::Fcb f;
        EXPECT_EQ(create(f, dir.file("BAD.DAT"), 1, c.keys), c.expected);
        EXPECT_FALSE(exists(dir.file("BAD.DAT")));
        EXPECT_EQ(eng::Mclose(&f), -3);
    }
}

TEST(Open, ComponentListsOfCompoundKeysAreChecked) {
    TempDir dir;
    const std::string path = dir.file("C.DAT");
    const eng::KeyDesc table[] = {{1, 8, nullptr}, {0, 0, nullptr}};
    bf::Fcb f;
    ASSERT_EQ(create(f, path, 1, table), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);

    // An entry whose first field is 31 ends a component list. The good list holds two components
    // before that end entry.
    const eng::KeyComponent end{31, 0, 0, 0, 0, {}};
    const eng::KeyComponent good[] = {{0, 0, 0, 10, 0, {}}, {3, 0, 1, 0, 1, {}}, end};
    const eng::KeyComponent bad_type[] = {{21, 0, 0, 0, 0, {}}, end};
    const eng::KeyComponent empty[] = {end};
    // The largest accepted list has 243 components before its end entry. One more component,
    // making 244, is refused with -37, as are a list of type 21 and a list with no components at
    // all.
    std::vector<eng::KeyComponent> too_many(244, eng::KeyComponent{0, 0, 0, 0, 0, {}});
    too_many.push_back(end);
    std::vector<eng::KeyComponent> most(243, eng::KeyComponent{0, 0, 0, 0, 0, {}});
    most.push_back(end);

    struct Case {
        const eng::KeyComponent* list;
        int expected;
    } cases[] = {{good, 0}, {most.data(), 0}, {bad_type, -37}, {empty, -37}, {too_many.data(), -37}};
    for (const Case& c : cases) {
        const eng::KeyDesc keys[] = {{1, 8, c.list}, {0, 0, nullptr}};
        bf::Fcb g;
        EXPECT_EQ(open(g, path, 'S', keys), c.expected);
        if (c.expected == 0) {
            // On success the control block holds the caller's own list pointer, so the test
            // compares addresses rather than contents.
            EXPECT_EQ(g.compound_key[1], c.list);
            EXPECT_EQ(eng::Mclose(&g), 0);
        } else {
            EXPECT_EQ(eng::Mclose(&g), -3);
        }
    }
}

TEST(Create, ExistingFileIsRefusedAndLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("Invent.dat");
    const Bytes original = {'k', 'e', 'e', 'p'};
    spill(path, original);
    bf::Fcb f;
    EXPECT_EQ(create(f, path), -29);
    // A name that differs only in case and trailing spaces still refers to the existing file and
    // is refused in the same way.
    EXPECT_EQ(create(f, dir.file("INVENT.DAT  ")), -29) << "DOS names are one file whatever their case";
    EXPECT_EQ(slurp(path), original);
    // Both refused creates leave f closed.
    EXPECT_EQ(eng::Mclose(&f), -3);
}

TEST(Create, NameLongerThanTheControlBlockHoldsTouchesNothing) {
    TempDir dir;
    // The directory part plus a name that takes the whole past 100 characters.
    std::string path = dir.file("");
    // The path is padded to exactly 101 characters when the directory part is shorter. For
    // example, a 30-character directory part gets 71 'N's. Otherwise one 'N' is appended, which
    // keeps the total above 100.
    path += std::string(101 > path.size() ? 101 - path.size() : 1, 'N');
    ASSERT_GT(path.size(), 100u);
    bf::Fcb f;
    EXPECT_EQ(create(f, path), -1);
    // The check goes through the platform's file services rather than std::ifstream, so it asks
    // the same layer the engine itself uses.
    EXPECT_FALSE(plat::files().exists(path.c_str()));
    uint8_t buf[64];
    // An open of the same name is refused with -1 as well, even when it uses a separate buffer and
    // exclusive use.
    EXPECT_EQ(eng::Mopen(&f, path.c_str(), buf, sizeof buf, 'E', 2, nullptr), -1);
    EXPECT_EQ(eng::Mclose(&f), -3);
}

// Each test starts from a freshly created empty file, and `good` keeps its bytes so that damage
// can be written over a copy.
class OpenBadFile : public ::testing::Test {
protected:
    void SetUp() override {
        bf::Fcb f;
        ASSERT_EQ(create(f, path), 0);
        ASSERT_EQ(eng::Mclose(&f), 0);
        good = slurp(path);
    }
    TempDir dir;
    // This member is initialised from `dir`, so `dir` must stay declared before it; swapping the
    // two would call file() on a TempDir that has not been built yet.
    std::string path = dir.file("T.DAT");
    Bytes good;
};

TEST_F(OpenBadFile, StatusesOfDamagedAndForeignFiles) {
    Bytes damaged_guard = good;
    // Changes a byte of the first guard word that follows the change stamp.
    damaged_guard[4] = 'X';
    Bytes interrupted = good;
    // Writes the two marker bytes into the update marker at 1010. Both share modes then refuse the
    // file with -40.
    interrupted[1010] = 0xBD;
    interrupted[1011] = 0x33;
    Bytes text(4096, 'a');
    // A copy cut to 100 bytes ends inside the header, and a copy cut to 1000 bytes ends before the
    // markers at 1010 and 1020. Both, like an empty file, give -9.
    Bytes cut_in_header(good.begin(), good.begin() + 100);
    Bytes cut_before_markers(good.begin(), good.begin() + 1000);

    struct Case {
        const char* what;
        Bytes contents;
        int shared, exclusive;
    } cases[] = {
        {"damaged guard word", damaged_guard, -5, -5},
        {"update marker set", interrupted, -40, -40},
        {"not a record file", text, -5, -5},
        {"cut short in the header", cut_in_header, -9, -9},
        {"cut short before the markers", cut_before_markers, -9, -9},
        {"empty", Bytes{}, -9, -9},
    };
    for (const Case& c : cases) {
        spill(path, c.contents);
        for (char share : {'S', 'E'}) {
            bf::Fcb f;
            // Each damaged image is opened once in shared use and once in exclusive use, and each
            // has its own expected status.
            EXPECT_EQ(open(f, path, share), share == 'S' ? c.shared : c.exclusive) << c.what << " " << share;
            EXPECT_EQ(eng::Mclose(&f), -3) << c.what;
            // A refused open must leave no platform handle behind in the control block.
            EXPECT_EQ(f.handle, plat::no_handle) << c.what;
        }
        // Even after both refused opens, the file on disk must still hold exactly the bytes
        // written into it.
        EXPECT_EQ(slurp(path), c.contents) << "a refused open changes nothing: " << c.what;
    }
    bf::Fcb f;
    // Opening a name that does not exist returns -1.
    EXPECT_EQ(open(f, dir.file("MISSING.DAT")), -1);
}

TEST_F(OpenBadFile, CommitMarkerIsWaitedForThenCleared) {
    Bytes marked = good;
    // Sets the commit marker at 1020 to the same two bytes used for the update marker. Unlike the
    // update marker, this one lets a shared open go ahead.
    marked[1020] = 0xBD;
    marked[1021] = 0x33;
    spill(path, marked);
    bf::Fcb f;
    ASSERT_EQ(open(f, path, 'S'), 0);
    EXPECT_EQ(eng::Mclose(&f), 0);
    Bytes after = slurp(path);
    EXPECT_EQ(after[1020], 0);
    EXPECT_EQ(after[1021], 0);
    // After the open and close the marker is zero again, and nothing else in the file differs from
    // the clean file.
    EXPECT_EQ(after, good);
}

TEST(Close, ClosedOrNeverOpenedBlocksAreRefused) {
    TempDir dir;
    bf::Fcb never;
    EXPECT_EQ(eng::Mclose(&never), -3);
    // Mmode checks the block the same way Mclose does, so it also returns -3 for a block that was
    // never opened.
    EXPECT_EQ(eng::Mmode(&never, 1), -3);

    bf::Fcb f;
    ASSERT_EQ(create(f, dir.file("T.DAT")), 0);
    EXPECT_EQ(eng::Mclose(&f), 0);
    // A second close of the same block is refused. It also makes any later Mmode on the block
    // fail.
    EXPECT_EQ(eng::Mclose(&f), -3);
    EXPECT_EQ(eng::Mmode(&f, 1), -3);

    ASSERT_EQ(open(f, dir.file("T.DAT")), 0);
    // While the guard field holds a foreign value, close refuses the block. Restoring the field
    // lets the same close succeed, so the check on the guard comes before anything else close
    // does.
    f.guard_t = 'x';  // overwritten by a stray write
    EXPECT_EQ(eng::Mclose(&f), -3);
    f.guard_t = 'T';
    EXPECT_EQ(eng::Mclose(&f), 0);
}

TEST(Open, WriteModesAndTheirLimits) {
    TempDir dir;
    bf::Fcb f;
    ASSERT_EQ(create(f, dir.file("T.DAT")), 0);
    // create() asks for shared use, so the file starts in write mode 1.
    EXPECT_EQ(f.write_mode, 1) << "a shared open starts in mode 1";
    EXPECT_EQ(eng::Mmode(&f, 2), 0);
    EXPECT_EQ(f.write_mode, 1) << "shared use turns 2 into 1";
    // Mode 5 is refused with -1. Mode 0 is accepted and stored exactly as given.
    EXPECT_EQ(eng::Mmode(&f, 5), -1);
    EXPECT_EQ(eng::Mmode(&f, 0), 0);
    EXPECT_EQ(f.write_mode, 0);
    ASSERT_EQ(eng::Mclose(&f), 0);

    ASSERT_EQ(open(f, dir.file("T.DAT"), 'E'), 0);
    EXPECT_EQ(f.write_mode, 3) << "an exclusive open starts in mode 3";
    // In exclusive use, mode 2 is kept as 2 instead of being lowered to 1.
    EXPECT_EQ(eng::Mmode(&f, 2), 0);
    EXPECT_EQ(f.write_mode, 2);
    EXPECT_EQ(eng::Mclose(&f), 0);
}

TEST(Open, SharedOpensTakeLockSlotsInTurn) {
    TempDir dir;
    const std::string path = dir.file("T.DAT");
    bf::Fcb a, b, c;
    ASSERT_EQ(create(a, path), 0);
    ASSERT_EQ(open(b, path), 0);
    EXPECT_EQ(a.share_mode, 'S');
    // The first shared user takes lock slot 0 and the second takes slot 1.
    EXPECT_EQ(a.lock_slot, 0);
    EXPECT_EQ(b.lock_slot, 1);
    ASSERT_EQ(eng::Mclose(&a), 0);
    ASSERT_EQ(open(c, path), 0);
    // Once a is closed, slot 0 is the lowest free slot, so c takes it while b keeps slot 1.
    EXPECT_EQ(c.lock_slot, 0) << "the slot of a closed open is free again";
    EXPECT_EQ(eng::Mclose(&b), 0);
    EXPECT_EQ(eng::Mclose(&c), 0);
}

TEST(Open, ExclusiveUseKeepsOthersOut) {
    TempDir dir;
    const std::string path = dir.file("T.DAT");
    bf::Fcb a, b;
    ASSERT_EQ(create(a, path), 0);
    ASSERT_EQ(eng::Mclose(&a), 0);
    ASSERT_EQ(open(a, path, 'E'), 0);
    // While a holds the file exclusively, opens in both modes are refused with -1. After a closes,
    // a shared open succeeds again.
    EXPECT_EQ(open(b, path, 'S'), -1);
    EXPECT_EQ(open(b, path, 'E'), -1);
    ASSERT_EQ(eng::Mclose(&a), 0);
    EXPECT_EQ(open(b, path, 'S'), 0);
    EXPECT_EQ(eng::Mclose(&b), 0);
}

TEST(Open, OldDosOpensEverythingExclusively) {
    TempDir dir;
    const std::string path = dir.file("T.DAT");
    bf::Fcb f;
    // A DOS version of 300 makes even a shared create run in exclusive use. Resetting the version
    // to 0 before the comparison keeps it from affecting later tests.
    plat::set_dos_version(300);
    ASSERT_EQ(create(f, path), 0);
    EXPECT_EQ(f.share_mode, 'E');
    EXPECT_EQ(eng::Mclose(&f), 0);
    plat::set_dos_version(0);
    // The exclusive create writes the same bytes as a shared one.
    EXPECT_EQ(slurp(path), documented_empty_file(false));
}

}  // namespace

namespace {

// Puts a fault decorator in front of the host services for one test.
class Faults : public ::testing::Test {
protected:
    // Every file call made during the test goes through the fault decorator. TearDown puts back
    // the services that set_files returned here.
    void SetUp() override { previous = plat::set_files(&ff); }
    void TearDown() override { plat::set_files(previous); }
    plat::FaultFiles ff;
    plat::Files* previous = nullptr;
    TempDir dir;
};

// A create killed at any of its changes leaves no file under the name or a
// whole one that opens, never a half-made one; the next create of the name
// takes over what the killed one left behind.
TEST(CreateKilled, EveryCutLeavesNoFileOrAWholeOne) {
    TempDir dir;
    const std::string name = dir.file("T.DAT");
    // Any failure inside the run ends the process through _exit, with exit code 3 for the create
    // and 4 for the close, so those failures can be told apart from a planned kill.
    auto make = [&] {
        bf::Fcb f;
        uint8_t buf[64];
        if (eng::Mcreate(&f, name.c_str(), buf, sizeof buf, 'E', 1, nullptr) != st::ok) ::_exit(3);
        if (eng::Mclose(&f) != st::ok) ::_exit(4);
    };
    int cuts = 0, left_over = 0;
    // Each pass kills the create at its k-th change. The loop ends at the first pass that
    // completes unkilled, and the assertion on k stops a create that never finishes.
    for (uint32_t k = 1;; ++k) {
        ASSERT_LT(k, 100u) << "the create never ends";
        // Removes the file from the previous pass so each pass starts with the name free.
        std::remove(name.c_str());
        const bool killed = tsup::killed_at_change(k, make);
        bf::Fcb f;
        uint8_t buf[64];
        // If a file exists under the name after the cut, it must be the full 4096 bytes and must
        // open.
        if (exists(name)) {
            EXPECT_EQ(slurp(name).size(), 4096u) << "cut " << k;
            EXPECT_EQ(eng::Mopen(&f, name.c_str(), buf, sizeof buf, 'E', 2, nullptr), 0) << "cut " << k;
            EXPECT_EQ(eng::Mclose(&f), 0);
        } else {
            EXPECT_TRUE(killed) << "a create that ended left no file";
            size_t entries = 0;
            // The name is missing, but any other directory entry counts as a staging file left
            // behind by the cut.
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
            left_over += entries != 0;
            // The name is free: a new create takes over the staging file.
            EXPECT_EQ(eng::Mcreate(&f, name.c_str(), buf, sizeof buf, 'E', 1, nullptr), 0) << "cut " << k;
            EXPECT_EQ(eng::Mclose(&f), 0);
        }
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        // Whichever branch ran, the directory must end up holding only T.DAT.
        EXPECT_EQ(names, std::vector<std::string>{"T.DAT"}) << "cut " << k << ": nothing else stays behind";
        std::vector<std::string> problems;
        EXPECT_EQ(rf::check_file(name, nullptr, &problems), 0) << "cut " << k << ": " << problems.size() << " problems";
        // An unkilled run is the last pass, and only passes that were actually killed count as
        // cuts.
        if (!killed) break;
        ++cuts;
    }
    EXPECT_GE(cuts, 6) << "every write of a create is a cut";
    EXPECT_GT(left_over, 0) << "some cuts leave a staging file for the next create";
}

TEST_F(Faults, CreateThatCannotWriteLeavesNoFile) {
    // The writes of a create, in order: zero header block, header, the three
    // spare blocks in one transfer, then, when the new file is closed, the
    // header again and the root leaf held in the node cache.
    const int expected[] = {-4, -4, -8, -4, -4};
    // For each n the n-th write runs out of disk space. The third write, the spare blocks, reports
    // -8 and every other write reports -4.
    for (uint32_t n = 1; n <= std::size(expected); ++n) {
        ff.clear();
        ff.disk_full(plat::FaultFiles::nth(n));
        bf::Fcb f;
        EXPECT_EQ(create(f, dir.file("T.DAT")), expected[n - 1]) << "write " << n;
        EXPECT_FALSE(exists(dir.file("T.DAT"))) << "write " << n;
        EXPECT_EQ(eng::Mclose(&f), -3);
    }
    ff.clear();
    // The third write keeps only 1100 of its bytes; the create fails with -8 and no file is left.
    ff.short_write(plat::FaultFiles::nth(3).keeping(1100));
    bf::Fcb f;
    EXPECT_EQ(create(f, dir.file("T.DAT")), -8) << "a short spare block write";
    EXPECT_FALSE(exists(dir.file("T.DAT")));
}

TEST_F(Faults, OpenReportsTheStepThatFailed) {
    bf::Fcb f;
    ASSERT_EQ(create(f, dir.file("T.DAT")), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    const Bytes before = slurp(dir.file("T.DAT"));
    using FF = plat::FaultFiles;
    struct Case {
        const char* what;
        void (FF::*arm)(FF::Trigger);
        uint64_t offset;
        char share;
        int expected;
    } cases[] = {
        {"header seek", &FF::seek_fail, 0, 'E', -7},
        {"header short", &FF::short_read, 0, 'E', -9},
        {"update marker seek", &FF::seek_fail, 1010, 'E', -4},
        {"update marker short", &FF::short_read, 1010, 'E', -9},
        {"commit marker seek", &FF::seek_fail, 1020, 'S', -4},
        {"commit marker short", &FF::short_read, 1020, 'S', -9},
        {"header short in shared use", &FF::short_read, 0, 'S', -9},
    };
    for (const Case& c : cases) {
        ff.clear();
        (ff.*c.arm)(FF::at(c.offset).always());
        bf::Fcb g;
        EXPECT_EQ(open(g, dir.file("T.DAT"), c.share), c.expected) << c.what;
        EXPECT_EQ(g.handle, plat::no_handle) << c.what;
        EXPECT_EQ(eng::Mclose(&g), -3) << c.what;
    }
    ff.clear();
    // The decorator is cleared first so this read sees the real file, which no failed open may
    // have changed.
    EXPECT_EQ(slurp(dir.file("T.DAT")), before);
}

TEST_F(Faults, WithoutRegionLocksSharedOpenGoesOnAlone) {
    // Every request for a region lock is refused. The shared create then carries on in exclusive
    // use, write mode 3, and writes the ordinary empty file.
    ff.refuse_lock(plat::FaultFiles::nth(1).always());
    bf::Fcb f;
    ASSERT_EQ(create(f, dir.file("T.DAT")), 0);
    EXPECT_EQ(f.share_mode, 'E');
    EXPECT_EQ(f.write_mode, 3);
    EXPECT_EQ(eng::Mclose(&f), 0);
    ff.clear();
    EXPECT_EQ(slurp(dir.file("T.DAT")), documented_empty_file(false));
}

TEST_F(Faults, OpenFailuresOfDosAreMinusOne) {
    bf::Fcb f;
    ASSERT_EQ(create(f, dir.file("T.DAT")), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    // Each of the three DOS open errors turns into -1 for both open and create, and the new name
    // never appears on disk.
    for (plat::Err e : {plat::too_many_open, plat::sharing_violation, plat::access_denied}) {
        ff.clear();
        ff.fail_open(plat::FaultFiles::nth(1).always().answering(e));
        EXPECT_EQ(open(f, dir.file("T.DAT")), -1) << e;
        EXPECT_EQ(create(f, dir.file("NEW.DAT")), -1) << e;
        EXPECT_FALSE(exists(dir.file("NEW.DAT")));
    }
}

}  // namespace
