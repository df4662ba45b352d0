// The node cache: least-recently-used replacement with dirty victims written
// first, cached images served over the disk, the write modes, files told apart
// by their control blocks, release and forget, and the byte order of node
// headers on disk; the store of clean blocks below the cache.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blockfile/block_store.h"
#include "blockfile/cache.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

using TempDir = tsup::TempDir;

// A file of zero blocks opened for the cache, without the engine.
class BlockFile {
public:
    // Writes one zero block more than asked for, because block n lives at byte 1024*(n+1). It then
    // opens the file and fills in the control block fields the cache reads, with blocks_present
    // bounding the valid block numbers.
    BlockFile(const std::string& path, int blocks, bool msb_first = false) : path_(path) {
        std::ofstream(path, std::ios::binary).write(std::string(1024 * size_t(blocks + 1), '\0').data(),
                                                    std::streamsize(1024 * (blocks + 1)));
        EXPECT_EQ(plat::files().open(path.c_str(), plat::read_write, plat::share_compat, &f.handle), plat::ok);
        // The four-byte order marker is {1,0,0,0} for low byte first and {0,0,0,1} when msb_first;
        // NodeHeadersAreInTheFilesByteOrderOnDiskOnly relies on the second one.
        const uint8_t order[4] = {uint8_t(msb_first ? 0 : 1), 0, 0, uint8_t(msb_first ? 1 : 0)};
        std::memcpy(f.byte_order, order, 4);
        f.blocks_present = blocks;
        f.share_mode = 'E';
        f.write_mode = 0;
        f.state = 'O';
    }
    // Forgets the file's cached blocks before its handle closes, so the cache keeps nothing that
    // names this control block.
    ~BlockFile() {
        bf::forget_blocks(f);
        plat::files().close(f.handle);
    }
    // Reads the file as it stands, bypassing the cache, and cuts out block n. For n = 2 that is
    // bytes 3072 to 4095.
    Bytes on_disk(int32_t n) const {
        std::ifstream in(path_, std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return Bytes(all.begin() + 1024 * (n + 1), all.begin() + 1024 * (n + 2));
    }
    // Overwrites block n behind the cache's back, so a test can tell a cached image from what the
    // disk holds.
    void put_on_disk(int32_t n, const Bytes& b) const {
        std::fstream io(path_, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(1024 * (n + 1));
        io.write(reinterpret_cast<const char*>(b.data()), 1024);
    }

    bf::Fcb f;

private:
    std::string path_;
};

// A node image in memory order: level `lvl`, no entries, `mark` in its entry area.
Bytes node(int16_t lvl, uint8_t mark) {
    // Byte 12 holds the level's low byte, and bytes 16 and 17 hold 1006 low byte first (0xEE,
    // 0x03). The 100 bytes from offset 18 carry the mark that tells the images apart.
    Bytes b(1024, 0);
    b[12] = uint8_t(lvl);
    b[16] = uint8_t(1006 & 0xFF);
    b[17] = uint8_t(1006 >> 8);
    std::memset(b.data() + 18, mark, 100);
    return b;
}

// Returns the buffer so the copy can be made inline in a write_node call.
bf::NodeBuffer& load(bf::NodeBuffer& buf, const Bytes& image) {
    std::memcpy(buf.image, image.data(), 1024);
    return buf;
}

// Only the first 1024 bytes; the buffer itself may be larger (node_buffer_size).
Bytes image_of(const bf::NodeBuffer& buf) { return Bytes(buf.image, buf.image + 1024); }

class Cache : public ::testing::Test {
protected:
    // Every test starts from a fresh cache_setup and requires it to succeed.
    void SetUp() override { ASSERT_EQ(bf::cache_setup(), 0); }
    TempDir dir;
};

// Ten mode-0 writes fill every slot with dirty nodes and touch the disk not at all. Node 10 then
// needs a slot, so node 0, used longest ago, is written and its slot reused.
TEST_F(Cache, EleventhNodeEvictsTheLeastRecentlyUsedWritingItFirst) {
    BlockFile a(dir.file("A.DAT"), 16);
    for (int n = 0; n < bf::cache_slots; ++n) {
        ASSERT_EQ(bf::write_node(a.f, load(bf::split_buffer(), node(0, uint8_t(n + 1))), n), 0);
    }
    for (int n = 0; n < bf::cache_slots; ++n) {
        bool dirty = false;
        EXPECT_TRUE(bf::cache_holds(a.f, n, &dirty)) << n;
        EXPECT_TRUE(dirty) << n;
        EXPECT_EQ(a.on_disk(n), Bytes(1024, 0)) << "write mode 0 keeps node " << n << " in the cache";
    }

    // Node 10 is the eleventh block, one more than the slots hold.
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 10), 0);
    EXPECT_FALSE(bf::cache_holds(a.f, 0)) << "node 0 was used longest ago";
    EXPECT_EQ(a.on_disk(0), node(0, 1)) << "and was written before its slot was reused";
    EXPECT_TRUE(bf::cache_holds(a.f, 10));
    EXPECT_EQ(a.on_disk(1), Bytes(1024, 0));

    // Using node 1 again makes node 2 the oldest.
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 1), 0);
    // Node 1 was written with mark 2 (n + 1), and reading it makes it the most recently used.
    EXPECT_EQ(image_of(bf::split_buffer()), node(0, 2));
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 11), 0);
    EXPECT_TRUE(bf::cache_holds(a.f, 1));
    EXPECT_FALSE(bf::cache_holds(a.f, 2));
    EXPECT_EQ(a.on_disk(2), node(0, 3));
    EXPECT_EQ(a.on_disk(1), Bytes(1024, 0));

    // Release writes the rest and lets go of every slot of the file.
    ASSERT_EQ(bf::release_blocks(a.f), 0);
    // Starts at 1 because node 0 went to disk as the first victim; release writes the still-dirty
    // rest.
    for (int n = 1; n < bf::cache_slots; ++n) EXPECT_EQ(a.on_disk(n), node(0, uint8_t(n + 1))) << n;
    // Twelve covers nodes 10 and 11, which were read in last.
    for (int n = 0; n < 12; ++n) EXPECT_FALSE(bf::cache_holds(a.f, n)) << n;
    EXPECT_EQ(bf::split_buffer().owner, nullptr) << "the buffers no longer name the file";
}

TEST_F(Cache, ACachedImageWinsOverTheDiskUntilForgotten) {
    BlockFile a(dir.file("A.DAT"), 8);
    a.put_on_disk(5, node(0, 0x11));
    // The first read caches the 0x11 image. The 0x22 written behind it is not seen until
    // forget_blocks drops the slot.
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 5), 0);
    a.put_on_disk(5, node(0, 0x22));
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 5), 0);
    EXPECT_EQ(image_of(bf::split_buffer()), node(0, 0x11));

    const bf::CacheStats before = bf::cache_stats();
    ASSERT_EQ(bf::read_node(a.f, bf::main_buffer(), 5), 0);
    ASSERT_EQ(bf::read_node(a.f, bf::main_buffer(), 5), 0);
    EXPECT_EQ(bf::cache_stats().disk_reads, before.disk_reads) << "served from the cache";

    bf::forget_blocks(a.f);
    EXPECT_EQ(bf::main_buffer().owner, nullptr) << "the buffers forget the file too";
    ASSERT_EQ(bf::read_node(a.f, bf::main_buffer(), 5), 0);
    EXPECT_EQ(image_of(bf::main_buffer()), node(0, 0x22));
    EXPECT_EQ(bf::cache_stats().disk_reads, before.disk_reads + 1);
}

// For each mode and level, whether write_node puts the node on disk at once: modes 0 and 1, and
// mode 4 at level 1, keep it dirty. Mode 2 writes level 0 at once but keeps level 1 dirty, and
// mode 3 writes both levels.
TEST_F(Cache, WriteModes) {
    BlockFile a(dir.file("A.DAT"), 8);
    struct Case {
        uint16_t mode;
        int16_t level;
        bool at_once;
    } cases[] = {{0, 0, false}, {1, 0, false}, {4, 1, false}, {2, 0, true}, {2, 1, false}, {3, 1, true}, {3, 0, true}};
    int32_t n = 0;
    for (const Case& c : cases) {
        a.f.write_mode = c.mode;
        // Cleared so that each case shows its own write setting the flag.
        a.f.header_dirty = 0;
        const Bytes image = node(c.level, uint8_t(0x40 + n));
        ASSERT_EQ(bf::write_node(a.f, load(bf::main_buffer(), image), n), 0);
        EXPECT_EQ(a.f.header_dirty, 1) << "a node write marks the header";
        bool dirty = false;
        ASSERT_TRUE(bf::cache_holds(a.f, n, &dirty));
        EXPECT_EQ(dirty, !c.at_once) << "mode " << c.mode << " level " << c.level;
        EXPECT_EQ(a.on_disk(n), c.at_once ? image : Bytes(1024, 0)) << "mode " << c.mode << " level " << c.level;
        ++n;
    }
    // The flush writes every dirty node of the five kept back, keeps all seven slots, and leaves
    // them clean.
    ASSERT_EQ(bf::flush_blocks(a.f), 0);
    for (int32_t i = 0; i < n; ++i) {
        bool dirty = true;
        EXPECT_TRUE(bf::cache_holds(a.f, i, &dirty)) << "a flush keeps the slots";
        EXPECT_FALSE(dirty);
        EXPECT_EQ(a.on_disk(i), node(cases[i].level, uint8_t(0x40 + i)));
    }
}

// Both files write block 3. Releasing A writes only A's node; B's stays cached and dirty, and its
// disk block is still zero.
TEST_F(Cache, TwoFilesWithTheSameBlockNumbersUseTheirOwnSlots) {
    BlockFile a(dir.file("A.DAT"), 4), b(dir.file("B.DAT"), 4);
    ASSERT_EQ(bf::write_node(a.f, load(bf::main_buffer(), node(0, 'A')), 3), 0);
    ASSERT_EQ(bf::write_node(b.f, load(bf::main_buffer(), node(0, 'B')), 3), 0);
    ASSERT_EQ(bf::read_node(a.f, bf::main_buffer(), 3), 0);
    EXPECT_EQ(image_of(bf::main_buffer()), node(0, 'A'));
    ASSERT_EQ(bf::read_node(b.f, bf::split_buffer(), 3), 0);
    EXPECT_EQ(image_of(bf::split_buffer()), node(0, 'B'));
    ASSERT_EQ(bf::release_blocks(a.f), 0);
    EXPECT_TRUE(bf::cache_holds(b.f, 3)) << "releasing one file leaves the other's nodes";
    EXPECT_EQ(a.on_disk(3), node(0, 'A'));
    EXPECT_EQ(b.on_disk(3), Bytes(1024, 0));
}

// A file that is high byte first: on disk the three 4-byte fields at offsets 0 to 11 and the three
// 2-byte fields at offsets 12 to 17 are reversed. For example, -3 as FD FF FF FF becomes FF FF FF
// FD, and free 1006 as EE 03 becomes 03 EE; the entries stay as they are.
TEST_F(Cache, NodeHeadersAreInTheFilesByteOrderOnDiskOnly) {
    BlockFile a(dir.file("A.DAT"), 4, true);
    a.f.write_mode = 3;
    Bytes image = node(1, 0x5A);
    const uint8_t header[18] = {1, 0, 0, 0, 2, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 1, 0, 3, 0, 0xEE, 0x03};
    std::memcpy(image.data(), header, 18);   // leftmost 1, right 2, left -3, level 1, count 3, free 1006
    ASSERT_EQ(bf::write_node(a.f, load(bf::main_buffer(), image), 2), 0);
    const Bytes disk = a.on_disk(2);
    const uint8_t reversed[18] = {0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFD, 0, 1, 0, 3, 0x03, 0xEE};
    EXPECT_EQ(Bytes(disk.begin(), disk.begin() + 18), Bytes(reversed, reversed + 18));
    EXPECT_EQ(Bytes(disk.begin() + 18, disk.end()), Bytes(image.begin() + 18, image.end())) << "entries unchanged";
    EXPECT_EQ(image_of(bf::main_buffer()), image) << "the buffer stays in memory order";

    bf::forget_blocks(a.f);
    // After the forget, the read comes from disk and is turned back into memory order.
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 2), 0);
    EXPECT_EQ(image_of(bf::split_buffer()), image);
    // A read from disk leaves the bytes of the buffer past the 1024-byte block zero.
    for (size_t i = 1024; i < bf::node_buffer_size; ++i) ASSERT_EQ(bf::split_buffer().image[i], 0) << i;
}

TEST_F(Cache, RefusedWritesAndFailedVictims) {
    BlockFile a(dir.file("A.DAT"), 4);
    // 0xFFFB read low byte first is -5 free bytes, which write_node refuses with -30 and does not
    // cache.
    Bytes overflowing = node(0, 1);
    overflowing[16] = 0xFB;   // free bytes -5
    overflowing[17] = 0xFF;
    EXPECT_EQ(bf::write_node(a.f, load(bf::main_buffer(), overflowing), 1), -30);
    EXPECT_FALSE(bf::cache_holds(a.f, 1));
    // Blocks 0 to 3 are present, so block 5 is refused as well.
    EXPECT_EQ(bf::write_node(a.f, load(bf::main_buffer(), node(0, 1)), 5), -30) << "beyond the blocks present";
    EXPECT_FALSE(bf::cache_holds(a.f, 5));
    EXPECT_EQ(a.on_disk(1), Bytes(1024, 0));

    // Fill every slot with dirty nodes, then make the disk full.
    BlockFile b(dir.file("B.DAT"), 16);
    for (int n = 0; n < bf::cache_slots; ++n)
        ASSERT_EQ(bf::write_node(b.f, load(bf::split_buffer(), node(0, uint8_t(n + 1))), n), 0);
    // With every slot dirty, reading node 12 must first write the oldest victim, node 0. The fault
    // makes that first write fail as disk full, so the read returns -8 and node 0 stays dirty.
    // Once the real files are back, release writes it.
    plat::FaultFiles ff;
    plat::Files* previous = plat::set_files(&ff);
    ff.disk_full(plat::FaultFiles::nth(1));
    EXPECT_EQ(bf::read_node(b.f, bf::main_buffer(), 12), -8);
    EXPECT_EQ(bf::main_buffer().owner, nullptr) << "a failed read leaves no identity";
    plat::set_files(previous);
    bool dirty = false;
    EXPECT_TRUE(bf::cache_holds(b.f, 0, &dirty));
    EXPECT_TRUE(dirty) << "the victim that could not be written stays";
    ASSERT_EQ(bf::release_blocks(b.f), 0);
    EXPECT_EQ(b.on_disk(0), node(0, 1));
}

// The store of clean blocks: what this program wrote or read comes back from
// memory once the ten slots have let it go, within its bound, oldest out first.
class CleanStore : public Cache {
protected:
    // Restores the default bound and sets the cache up again, so later tests do not inherit a
    // bound a test changed.
    void TearDown() override {
        bf::set_clean_store_bytes(bf::default_clean_store_bytes);
        ASSERT_EQ(bf::cache_setup(), 0);
    }
    static uint64_t disk_reads() { return bf::cache_stats().disk_reads; }
};

// In mode 3 all twenty nodes reach the disk at once, but only ten slots exist. Reading them all
// back costs no disk reads, because the clean store kept each block as it was written.
TEST_F(CleanStore, BlocksTheSlotsLetGoAreReadFromMemoryAsWritten) {
    BlockFile a(dir.file("A.DAT"), 24);
    a.f.write_mode = 3;   // every node written at once
    for (int n = 0; n < 20; ++n)
        ASSERT_EQ(bf::write_node(a.f, load(bf::main_buffer(), node(0, uint8_t(n + 1))), n), 0);
    ASSERT_FALSE(bf::cache_holds(a.f, 0)) << "twenty nodes do not fit the slots";
    const uint64_t before = disk_reads();
    for (int n = 0; n < 20; ++n) {
        ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), n), 0);
        EXPECT_EQ(image_of(bf::split_buffer()), node(0, uint8_t(n + 1))) << n;
        EXPECT_EQ(a.on_disk(n), node(0, uint8_t(n + 1))) << n;
    }
    EXPECT_EQ(disk_reads(), before) << "no block read again from the disk";

    // Dirty nodes written as victims and at the flush are kept as written too.
    a.f.write_mode = 0;
    // In mode 0 the nodes are dirty; the ones written as victims and the ones written at the flush
    // all land in the store with their new images.
    for (int n = 0; n < 20; ++n)
        ASSERT_EQ(bf::write_node(a.f, load(bf::main_buffer(), node(0, uint8_t(0x80 + n))), n), 0);
    ASSERT_EQ(bf::flush_blocks(a.f), 0);
    for (int n = 0; n < 20; ++n) {
        ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), n), 0);
        EXPECT_EQ(image_of(bf::split_buffer()), node(0, uint8_t(0x80 + n))) << n;
        EXPECT_EQ(a.on_disk(n), node(0, uint8_t(0x80 + n))) << n;
    }
    EXPECT_EQ(disk_reads(), before);
}

// A bound of 4 * 1024 bytes holds four blocks. After reading blocks 0 to 5, blocks 0 and 1 are
// gone and 2 to 5 hit; rereading 0 misses once. With the store off, the three reads of block 5
// miss three more times, for after_first + 4.
TEST_F(CleanStore, TheBoundHoldsAndTheOldestGoFirst) {
    bf::set_clean_store_bytes(4 * 1024);
    ASSERT_EQ(bf::cache_setup(), 0);
    BlockFile a(dir.file("A.DAT"), 24);
    for (int n = 0; n < 24; ++n) a.put_on_disk(n, node(0, uint8_t(n + 1)));
    uint8_t block[1024];
    auto misses = [] { return bf::store_stats().misses; };
    for (int n = 0; n < 6; ++n) ASSERT_EQ(bf::read_kept_block(a.f, n, block), 0);
    const uint64_t after_first = misses();
    for (int n = 2; n < 6; ++n) {
        ASSERT_EQ(bf::read_kept_block(a.f, n, block), 0);
        EXPECT_EQ(Bytes(block, block + 1024), node(0, uint8_t(n + 1))) << n;
    }
    EXPECT_EQ(misses(), after_first) << "the last four are kept";
    ASSERT_EQ(bf::read_kept_block(a.f, 0, block), 0);
    EXPECT_EQ(misses(), after_first + 1) << "the first was let go";
    EXPECT_EQ(Bytes(block, block + 1024), node(0, 1));

    // Off: every read goes to the disk.
    bf::set_clean_store_bytes(0);
    ASSERT_EQ(bf::cache_setup(), 0);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(bf::read_kept_block(a.f, 5, block), 0);
    EXPECT_EQ(misses(), after_first + 4);
}

TEST_F(CleanStore, AFailedWriteIsNotServedAndForgettingDropsTheFile) {
    BlockFile a(dir.file("A.DAT"), 24);
    a.f.write_mode = 3;
    ASSERT_EQ(bf::write_node(a.f, load(bf::main_buffer(), node(0, 0x11)), 3), 0);
    // An update whose write of block 3 fails is taken back: its slot is
    // dropped, and what the failed write left on disk is unknown.
    a.f.op_id = bf::begin_update();
    // Inside an update the write only waits for the update's end, so the flush is what meets the
    // disk-full fault.
    a.f.update_nest = 1;
    {
        plat::FaultFiles ff;
        plat::Files* previous = plat::set_files(&ff);
        ff.disk_full(plat::FaultFiles::nth(1));
        EXPECT_EQ(bf::write_node(a.f, load(bf::main_buffer(), node(0, 0x22)), 3), 0) << "waits for the update's end";
        EXPECT_EQ(bf::flush_blocks(a.f), -8);
        plat::set_files(previous);
    }
    // Dropping the update discards block 3's slot, and the store must not serve the image whose
    // write failed.
    EXPECT_TRUE(bf::drop_update(a.f));
    bf::end_update(a.f.op_id);
    a.f.op_id = 0;
    a.f.update_nest = 0;
    // Resets the update and error fields the failed flush left, before block 3 is read again.
    a.f.write_error = a.f.op_error = st::ok;
    a.put_on_disk(3, node(0, 0x33));   // the torn write, as the disk has it
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 3), 0);
    EXPECT_EQ(image_of(bf::split_buffer()), node(0, 0x33)) << "what the disk holds, not a kept image";

    // Blocks changed on disk by someone else are read again once forgotten.
    ASSERT_EQ(bf::write_node(a.f, load(bf::main_buffer(), node(0, 0x44)), 4), 0);
    // Forgetting drops the file from the store too, so the 0x55 put on disk afterwards is what the
    // read returns.
    bf::forget_blocks(a.f);
    a.put_on_disk(4, node(0, 0x55));
    ASSERT_EQ(bf::read_node(a.f, bf::split_buffer(), 4), 0);
    EXPECT_EQ(image_of(bf::split_buffer()), node(0, 0x55));
}

}  // namespace
