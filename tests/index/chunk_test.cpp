// Data cut into chunks: how many chunks an entry takes, their chunk bytes in the
// file, the limits of a put, reading data back across chunks and leaves,
// replacing data by a shorter or a longer one, a leaf filled to its last byte,
// and chunks found out of sequence.
#include <algorithm>
#include <numeric>

#include "platform/faults.h"

#include "fixture.h"

namespace ixt {
namespace {

// Every put of this key in the file uses the empty string as its key value, so the record address
// alone tells its entries apart.
constexpr int16_t data_key = 19;   // key value "" (type 0): chunks of 243 bytes
const char* const none = "";

// Each byte depends on the seed and on its position, so a chunk written in the wrong place shows
// in a comparison; for seed 1, byte 0 is 1, byte 1 is 8, and byte 251 is (1 + 1757 + 1) mod 256 =
// 223.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
    return b;
}

// Each test starts from a newly created file with these key descriptions.
class Chunks : public IndexTest {
protected:
    void SetUp() override { ASSERT_EQ(create(f, path(), keys), 0); }
    // Closes the file so the raw leaves on disk can be read, then reopens it; the caller must have
    // the file open, and a failed close or open is reported without stopping the test.
    std::vector<RawEntry> entries_on_disk() {
        EXPECT_EQ(eng::Mclose(&f), 0);
        std::vector<RawEntry> all = leaf_entries(RawFile(path()));
        EXPECT_EQ(open(f, path(), keys), 0);
        return all;
    }
    // Gathers the chunk bytes of the entries for one key and record, in the order the raw leaf
    // walk returns them.
    static std::vector<int> chunk_bytes(const std::vector<RawEntry>& all, int key_no, int32_t rec) {
        std::vector<int> c;
        for (const RawEntry& e : all)
            if (e.key_no == key_no && e.rec == rec) c.push_back(e.chunk);
        return c;
    }
    const eng::KeyDesc keys[2] = {{1, 0, nullptr}, {0, 0, nullptr}};
};

TEST_F(Chunks, ChunkCountsAndChunkBytes) {
    // Key lengths 1 (the data key) and 10 (a string key): chunks of 243 and 234 bytes.
    struct Case {
        int16_t key_no;
        const char* key;
        int capacity;
    } cases[] = {{data_key, none, 243}, {1, "abcdefghi", 234}};
    int32_t rec = 1;
    for (const Case& c : cases) {
        // Two full chunks end with chunk byte 0x81 (0x01 with the top bit as the last-chunk mark);
        // 2 * 243 + 100 bytes take a third chunk of 100 bytes, marked 0x82.
        const Bytes two_full = pattern(size_t(2 * c.capacity), 1);
        const Bytes three = pattern(size_t(2 * c.capacity + 100), 2);
        const Bytes one_byte = pattern(1, 3);
        ASSERT_EQ(idx::idx_insert(f, c.key_no, c.key, rec, two_full.data(), int16_t(two_full.size())), 0);
        ASSERT_EQ(idx::idx_insert(f, c.key_no, c.key, rec + 1, three.data(), int16_t(three.size())), 0);
        ASSERT_EQ(idx::idx_insert(f, c.key_no, c.key, rec + 2, one_byte.data(), 1), 0);
        // A put of zero bytes still stores one chunk, marked 0x80 like the one-byte put.
        ASSERT_EQ(idx::idx_insert(f, c.key_no, c.key, rec + 3, nullptr, 0), 0);

        const std::vector<RawEntry> all = entries_on_disk();
        EXPECT_EQ(chunk_bytes(all, c.key_no, rec), (std::vector<int>{0x00, 0x81})) << c.key;
        EXPECT_EQ(chunk_bytes(all, c.key_no, rec + 1), (std::vector<int>{0x00, 0x01, 0x82})) << c.key;
        EXPECT_EQ(chunk_bytes(all, c.key_no, rec + 2), (std::vector<int>{0x80})) << c.key;
        EXPECT_EQ(chunk_bytes(all, c.key_no, rec + 3), (std::vector<int>{0x80})) << c.key;
        for (const RawEntry& e : all) {
            if (e.key_no != c.key_no || e.rec != rec) continue;
            EXPECT_EQ(e.data.size(), size_t(c.capacity)) << "both chunks are full";
        }
        // Moves the second case to records 11 to 14, so its entries never match the first case's
        // records.
        rec += 10;
    }
}

TEST_F(Chunks, LimitsOfAPut) {
    // 128 * 243 = 31104 bytes still fits the int16_t length, and one byte more needs a 129th
    // chunk, which the put refuses.
    const Bytes most = pattern(128 * 243, 5);
    const Bytes too_much = pattern(128 * 243 + 1, 5);
    const std::string long_key(242, 'x');   // 243 bytes with its terminator
    // 241 characters plus the terminator make 242 bytes, the longest key this test sees accepted.
    const std::string longest_key(241, 'x');
    struct Case {
        const char* what;
        int16_t key_no;
        const char* key;
        const Bytes* data;
        int16_t len;
        // The status the put must return; only the last two cases store anything.
        int expected;
    } cases[] = {
        {"one byte over 128 chunks", data_key, none, &too_much, int16_t(too_much.size()), -2},
        {"key number 0", 0, none, nullptr, 0, -2},
        {"key number 21", 21, none, nullptr, 0, -2},
        {"negative length", data_key, none, &most, -1, -2},
        {"key of 243 bytes", 1, long_key.c_str(), nullptr, 0, -2},
        {"key of 242 bytes", 1, longest_key.c_str(), nullptr, 0, 0},
        {"exactly 128 chunks", data_key, none, &most, int16_t(most.size()), 0},
    };
    for (const Case& c : cases) {
        // Cases without data pass a null pointer with their length.
        const void* data = c.data ? c.data->data() : nullptr;
        EXPECT_EQ(idx::idx_insert(f, c.key_no, c.key, 7, data, c.len), c.expected) << c.what;
    }
    const std::vector<RawEntry> all = entries_on_disk();
    std::vector<int> expected(128);
    std::iota(expected.begin(), expected.end(), 0);
    // The chunk bytes run 0 to 127, and the last one carries the last-chunk mark: 127 | 0x80 =
    // 0xFF.
    expected.back() |= 0x80;
    EXPECT_EQ(chunk_bytes(all, data_key, 7), expected);
    // 129 entries are the 128 chunks of record 7 plus the single entry with the 242-byte key.
    EXPECT_EQ(all.size(), 129u) << "nothing of the refused puts is stored";

    // The buffer is 10 bytes larger than the data, so data_len and data_total must come out as the
    // stored length and not as the buffer size.
    Bytes back(most.size() + 10);
    ASSERT_EQ(idx::idx_find(f, data_key, none, 7, back.data(), uint16_t(back.size())), 0);
    EXPECT_EQ(f.data_total, most.size());
    EXPECT_EQ(f.data_len, most.size());
    back.resize(most.size());
    EXPECT_EQ(back, most) << "read back across the leaves it spans";
}

TEST_F(Chunks, ReadingStepsOverChunksAndCutsShort) {
    const Bytes a = pattern(600, 9), b = pattern(30, 4);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 1, a.data(), 600), 0);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 2, b.data(), 30), 0);

    uint8_t small[100];
    // A 100-byte buffer takes only the start of the 600-byte entry: data_len reports what was
    // copied, and data_total the whole length.
    ASSERT_EQ(idx::idx_first(f, data_key, small, sizeof small), 0);
    EXPECT_EQ(f.rec_addr, 1);
    EXPECT_EQ(f.data_len, 100);
    EXPECT_EQ(f.data_total, 600);
    EXPECT_EQ(Bytes(small, small + 100), Bytes(a.begin(), a.begin() + 100));

    uint8_t buf[700];
    ASSERT_EQ(idx::idx_next(f, data_key, buf, sizeof buf), 0);
    EXPECT_EQ(f.rec_addr, 2) << "next lands on the following entry, not on the second chunk";
    EXPECT_EQ(f.data_total, 30);
    EXPECT_EQ(Bytes(buf, buf + 30), b);
    ASSERT_EQ(idx::idx_prev(f, data_key, buf, sizeof buf), 0);
    EXPECT_EQ(f.rec_addr, 1) << "previous lands on chunk 0";
    EXPECT_EQ(f.chunk_no, 0x00);
    EXPECT_EQ(Bytes(buf, buf + 600), a);
    ASSERT_EQ(idx::idx_last(f, data_key, buf, sizeof buf), 0);
    EXPECT_EQ(f.rec_addr, 2);
    // With a buffer length of zero, reading the current entry gives a data_total of 0.
    ASSERT_EQ(idx::idx_read_current(f, data_key, buf, 0), 0);
    EXPECT_EQ(f.data_total, 0) << "no buffer, no data";
}

TEST_F(Chunks, StoreAndReplaceLeaveExactlyTheNewChunks) {
    // big takes 21 chunks (20 full ones plus 5 bytes), three takes 3 (243 + 243 + 114), two takes
    // 2, and one takes 1.
    const Bytes big = pattern(20 * 243 + 5, 1), three = pattern(600, 2), two = pattern(300, 3), one = pattern(50, 4);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 1, one.data(), 50), 0);
    ASSERT_EQ(idx::idx_store(f, data_key, none, 2, big.data(), int16_t(big.size())), 0) << "store inserts";
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 3, one.data(), 50), 0);

    struct Step {
        const char* what;
        // idx_store and idx_replace share this signature, so one table can hold both.
        eng::Status (*op)(bf::Fcb&, int16_t, const void*, int32_t, const void*, int16_t);
        const Bytes* data;
        size_t chunks;
    } steps[] = {
        {"store shorter over 21 chunks", idx::idx_store, &three, 3},
        {"replace shorter", idx::idx_replace, &two, 2},
        {"replace longer", idx::idx_replace, &big, 21},
        {"store without data", idx::idx_store, nullptr, 1},
    };
    // Every step rewrites record 2, which starts with 21 chunks and lies between the one-chunk
    // records 1 and 3.
    for (const Step& s : steps) {
        const int16_t len = s.data ? int16_t(s.data->size()) : 0;
        ASSERT_EQ(s.op(f, data_key, none, 2, s.data ? s.data->data() : nullptr, len), 0) << s.what;
        EXPECT_EQ(f.cursor[data_key]->saved_rec, 2) << s.what;
        // Masking with 0x7F drops the last-chunk mark, so a single chunk marked 0x80 also counts
        // as chunk 0.
        EXPECT_EQ(f.cursor[data_key]->saved_chunk & 0x7F, 0) << "the cursor stands on chunk 0: " << s.what;

        const std::vector<RawEntry> all = entries_on_disk();
        EXPECT_EQ(chunk_bytes(all, data_key, 2).size(), s.chunks) << s.what;
        // Besides record 2's chunks, only the one chunk each of records 1 and 3 remains.
        EXPECT_EQ(all.size(), s.chunks + 2) << s.what;
        Bytes buf(big.size());
        ASSERT_EQ(idx::idx_find(f, data_key, none, 2, buf.data(), uint16_t(buf.size())), 0) << s.what;
        EXPECT_EQ(f.data_total, len) << s.what;
        if (s.data) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), *s.data) << s.what;
        }
        // A step forward from record 2 must reach record 3, so no leftover chunk of the old data
        // lies between them.
        ASSERT_EQ(idx::idx_next(f, data_key, buf.data(), uint16_t(buf.size())), 0) << s.what;
        EXPECT_EQ(f.rec_addr, 3) << s.what;
    }
    EXPECT_EQ(idx::idx_replace(f, data_key, none, 9, one.data(), 50), -1) << "replace needs the entry";
    // The failed replace adds nothing: records 1 and 3 and the single chunk left for record 2.
    EXPECT_EQ(entries_on_disk().size(), 3u);
}

TEST_F(Chunks, DiskFullTakesThePartOfTheEntryThatWentInOutAgain) {
    const Bytes a = pattern(600, 1), keep = pattern(20, 2);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 1, keep.data(), 20), 0);
    plat::FaultFiles ff;
    // The previous file layer is kept so it can be restored right after the failing insert, before
    // the close and reopen.
    plat::Files* previous = plat::set_files(&ff);
    // The insertion's leaf, holding every chunk, is written once at its end,
    // and finds the disk full.
    ff.disk_full(plat::FaultFiles::nth(1));
    const eng::Status s = idx::idx_insert(f, data_key, none, 2, a.data(), 600);
    plat::set_files(previous);
    // The disk-full status comes back to the caller, and the entry cannot be found afterwards.
    EXPECT_EQ(s, -8);
    EXPECT_EQ(ff.fired(plat::FaultFiles::disk_full_kind), 1u);
    EXPECT_EQ(idx::idx_find(f, data_key, none, 2, nullptr, 0), -1);
    const std::vector<RawEntry> all = entries_on_disk();
    EXPECT_EQ(chunk_bytes(all, data_key, 2), std::vector<int>{}) << "no chunk of the refused entry stays";
    EXPECT_EQ(all.size(), 1u);
    // After a close and reopen the same insert succeeds, so the failure left the file usable.
    ASSERT_EQ(eng::Mclose(&f), 0);
    ASSERT_EQ(open(f, path(), keys), 0);
    EXPECT_EQ(idx::idx_insert(f, data_key, none, 2, a.data(), 600), 0) << "and it can be stored later";
}

TEST_F(Chunks, LeafFilledToItsLastByte) {
    // Three entries of 251 bytes (key length 1, 243 data bytes) and two of 126
    // and 127 fill all 1006 bytes of the root leaf: no zero byte follows the
    // last entry on disk, and every entry still reads back.
    const int16_t sizes[] = {243, 243, 243, 118, 119};
    std::vector<Bytes> data;
    for (int32_t rec = 1; rec <= 5; ++rec) {
        data.push_back(pattern(size_t(sizes[rec - 1]), uint8_t(rec)));
        ASSERT_EQ(idx::idx_insert(f, data_key, none, rec, data.back().data(), sizes[rec - 1]), 0);
    }
    ASSERT_EQ(eng::Mclose(&f), 0);
    {
        const RawFile file(path());
        EXPECT_EQ(file.height(), 1);
        const RawNode leaf = file.node(0);
        EXPECT_EQ(leaf.count, 5);
        EXPECT_EQ(leaf.free, 0);
        // The 18-byte node header plus 1006 bytes of entries end exactly at 1024.
        EXPECT_EQ(leaf.used_end, 1024);
        EXPECT_NE(file.block(0)[1023], 0) << "the last data byte ends the block";
    }
    ASSERT_EQ(open(f, path(), keys), 0);
    uint8_t buf[300];
    int32_t rec = 0;
    // Steps from the first entry to the last; rec counts the entries reached and must match each
    // one's record address in turn.
    for (eng::Status s = idx::idx_first(f, data_key, buf, sizeof buf); s == 0;
         s = idx::idx_next(f, data_key, buf, sizeof buf)) {
        ++rec;
        ASSERT_EQ(f.rec_addr, rec);
        ASSERT_EQ(f.data_total, sizes[rec - 1]);
        EXPECT_EQ(Bytes(buf, buf + sizes[rec - 1]), data[size_t(rec - 1)]) << rec;
    }
    EXPECT_EQ(rec, 5);
}

TEST_F(Chunks, ChunksOutOfSequenceGiveMinus12) {
    const Bytes a = pattern(600, 6);
    ASSERT_EQ(idx::idx_insert(f, data_key, none, 1, a.data(), 600), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    // The second chunk of three renumbered: chunk bytes 0x00, 0x02, 0x82.
    Bytes file = slurp(path());
    // The start of the second chunk's entry as it lies in the file; byte 2 is its chunk byte, here
    // 0x01.
    const Bytes second = {250, data_key, 0x01, 1, 0, 0, 0, 0};
    // Takes the first place where these bytes occur; the test stops if they are not found.
    auto at = std::search(file.begin(), file.end(), second.begin(), second.end());
    ASSERT_NE(at, file.end());
    at[2] = 0x02;
    spill(path(), file);

    ASSERT_EQ(open(f, path(), keys), 0);
    Bytes buf(700);
    // The read stops at the out-of-sequence chunk with -12, yet the buffer holds all 600 bytes.
    EXPECT_EQ(idx::idx_find(f, data_key, none, 1, buf.data(), uint16_t(buf.size())), -12);
    EXPECT_EQ(f.data_total, 600) << "what could be read is there";
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 600), a);
}

}  // namespace
}  // namespace ixt
