// The record operations on real files: the packed record as stored, reading
// through other lists, finding and stepping, adding and rewriting with their
// refusals and undo, typed keys and compound keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../index/fixture.h"
#include "blockfile/cache.h"
#include "dictionary/dictionary.h"
#include "engine/engine.h"

namespace {

using ixt::Bytes;
using ixt::entries_of;
using ixt::RawEntry;
using ixt::RawFile;

// The documented checksums, computed here without the engine: each byte as a
// signed 8-bit number is added, then the sum is shifted left, in 16 bits.
uint16_t documented_sum(const std::vector<uint8_t>& bytes) {
    uint16_t sum = 0;
    // Each byte is converted to int8_t before the add, so bytes of 0x80 and up subtract.
    for (uint8_t b : bytes) sum = uint16_t((sum + int8_t(b)) << 1);
    return sum;
}

// A record with a unique string key (1), a duplicate string key (2) and two
// non-key fields.
struct Rec {
    char code[8] = {};
    char group[6] = {};
    char note[31] = {};
    int16_t qty = 0;
};

// Each test starts with a fresh T.DAT created for exclusive use; TearDown closes it only if the
// test left it open, since a second Mclose returns -3.
class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(create(f, path()), 0); }
    void TearDown() override {
        if (bf::is_open(f)) {
            EXPECT_EQ(eng::Mclose(&f), 0);
        }
    }
    // Every file here goes through the 512-byte rec_buf unless a test passes its own buffer to
    // Mopen.
    eng::Status create(bf::Fcb& fcb, const std::string& p, const eng::KeyDesc* keys = nullptr) {
        return eng::Mcreate(&fcb, p.c_str(), rec_buf, sizeof rec_buf, 'E', 1, keys);
    }
    eng::Status open(bf::Fcb& fcb, const std::string& p) {
        return eng::Mopen(&fcb, p.c_str(), rec_buf, sizeof rec_buf, 'E', 2, nullptr);
    }
    std::string path(const char* name = "T.DAT") const { return dir.file(name); }

    // Resets the whole of r first, so no bytes of an earlier, longer value stay behind a new
    // terminator.
    void set(const char* code, const char* group, const char* note = "", int16_t qty = 0) {
        r = Rec{};
        std::strcpy(r.code, code);
        std::strcpy(r.group, group);
        std::strcpy(r.note, note);
        r.qty = qty;
    }
    int16_t add(const char* code, const char* group, const char* note = "", int16_t qty = 0) {
        set(code, group, note, qty);
        return eng::Madd(&f, list);
    }
    // Key 1 of the current record, or "-" when there is none.
    std::string current() {
        // Mread fills r through list, so r is saved and put back afterwards; any failing read
        // shows as "-".
        Rec keep = r;
        const int16_t s = eng::Mread(&f, list);
        std::string out = s == 0 ? std::string(r.code) : "-";
        r = keep;
        return out;
    }
    void reopen() {
        ASSERT_EQ(eng::Mclose(&f), 0);
        ASSERT_EQ(open(f, path()), 0);
    }

    ixt::TempDir dir;
    uint8_t rec_buf[512] = {};
    bf::Fcb f;
    Rec r;
    // The descriptors point into r, so whatever set() writes there is what Madd stores. Key 1
    // (code) is unique with key type 0; key 2 (group) is a duplicate key of type 'S'.
    eng::FieldDesc list[5] = {
        {'S', 0, 'U', 0, 8, 1, r.code},
        {'S', 'S', 'D', 0, 6, 2, r.group},
        {'S', 'N', 'N', 0, 31, 0, r.note},
        {'I', 'N', 'N', 0, 1, 0, &r.qty},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
};

TEST_F(RecordsTest, TwelveByteRecordAsStoredAndReadThroughOtherLists) {
    char key[6] = "A1", text[31] = "";
    // A 6-byte unique key 1 and a text field that stays empty, so only the key is stored.
    eng::FieldDesc two[3] = {{'S', 0, 'U', 0, 6, 1, key}, {'S', 'N', 'N', 0, 31, 0, text}, {'E', 0, 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(eng::Madd(&f, two), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);

    // Bytes from the documented format: list checksum over (type, key type,
    // flag, key number) of each descriptor, data checksum over bytes 4 on.
    const uint16_t list_sum = documented_sum({'S', 0, 'U', 1, 'S', 'N', 'N', 0});
    // After the sums: tag 0, the 2-byte index 0, "A1" and its zero byte, then the 0xFF 0xFF end;
    // the empty text leaves nothing.
    Bytes tail = {0x00, 0x00, 0x00, 'A', '1', 0x00, 0xFF, 0xFF};
    const uint16_t data_sum = documented_sum(tail);
    Bytes expected = {uint8_t(list_sum), uint8_t(list_sum >> 8), uint8_t(data_sum), uint8_t(data_sum >> 8)};
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Entries under number 19 are the data entries, and the record got address 1; key 1 holds the
    // value with its zero byte.
    const std::vector<RawEntry> data = entries_of(path(), 19);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].rec, 1);
    EXPECT_EQ(data[0].data, expected);
    const std::vector<RawEntry> keys = entries_of(path(), 1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key, (Bytes{'A', '1', 0}));

    // Another length, same shape: readable; the absent field reads back empty.
    ASSERT_EQ(open(f, path()), 0);
    char wide[20] = "left over";
    eng::FieldDesc other[3] = {{'S', 0, 'U', 0, 6, 1, key}, {'S', 'N', 'N', 0, 20, 0, wide}, {'E', 0, 0, 0, 0, 0, nullptr}};
    // Overwritten so that the read has to bring "A1" back.
    std::strcpy(key, "zz");
    ASSERT_EQ(eng::Mfind(&f, 1, "A1", 'S', 1), 0);
    EXPECT_EQ(eng::Mread(&f, other), 0);
    EXPECT_STREQ(key, "A1");
    EXPECT_STREQ(wide, "");

    // Another shape (a duplicate key instead of a unique one): -20.
    eng::FieldDesc shape[3] = {{'S', 0, 'D', 0, 6, 1, key}, {'S', 'N', 'N', 0, 31, 0, text}, {'E', 0, 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(eng::Mread(&f, shape), -20);
    ASSERT_EQ(eng::Mclose(&f), 0);

    // One byte of the stored value changed ('1' becomes '2'): -21.
    Bytes file = ixt::slurp(path());
    // The value, its zero byte and the 0xFF 0xFF end, laid out as in the data entry above.
    const Bytes needle = {'A', '1', 0x00, 0xFF, 0xFF};
    auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
    ASSERT_NE(at, file.end());
    at[1] = '2';
    ixt::spill(path(), file);
    ASSERT_EQ(open(f, path()), 0);
    // Steps to the first entry of number 19, reaching the record through its data entry.
    ASSERT_EQ(eng::Mstep(&f, 19, 3), 0);
    EXPECT_EQ(eng::Mread(&f, two), -21);
}

TEST_F(RecordsTest, StoredValuesComeBackCutAndEmptyFieldsAreCleared) {
    ASSERT_EQ(add("K1", "g", "ABCDEFGH", 7), 0);
    ASSERT_EQ(add("K2", "g"), 0);
    // The note read through a field of length 6 keeps its first 5 characters.
    char code[8], group[6], note[6];
    int16_t qty = 0;
    // Same shape as list (types, key types, flags and key numbers), so the list sum matches; only
    // the note's length differs.
    eng::FieldDesc narrow[5] = {{'S', 0, 'U', 0, 8, 1, code}, {'S', 'S', 'D', 0, 6, 2, group},
                                {'S', 'N', 'N', 0, 6, 0, note}, {'I', 'N', 'N', 0, 1, 0, &qty},
                                {'E', 0, 0, 0, 0, 0, nullptr}};
    ASSERT_EQ(eng::Mfind(&f, 1, "K1", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&f, narrow), 0);
    EXPECT_STREQ(note, "ABCDE");
    EXPECT_EQ(qty, 7);
    // K2 has neither note nor quantity stored: both come back empty.
    ASSERT_EQ(eng::Mfind(&f, 1, "K2", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&f, narrow), 0);
    EXPECT_STREQ(note, "");
    EXPECT_EQ(qty, 0);
}

TEST_F(RecordsTest, RecordLongerThanTheReadersBufferIsRefused) {
    ASSERT_EQ(add("K1", "g", "a note of some thirty characte", 1), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    // The record of K1 packs to 53 bytes: head 5, index plus value for code (5), group (4), note
    // (33) and qty (4), and a 2-byte end; a 16-byte buffer cannot hold it, so reading gives -21.
    uint8_t small[16];
    ASSERT_EQ(eng::Mopen(&f, path().c_str(), small, sizeof small, 'E', 2, nullptr), 0);
    ASSERT_EQ(eng::Mstep(&f, 1, 3), 0);
    EXPECT_EQ(eng::Mread(&f, list), -21);
    // And an add that does not fit this buffer: -28, nothing stored.
    EXPECT_EQ(add("K2", "g", "another long note for the file"), -28);
    EXPECT_EQ(eng::Mfind(&f, 1, "K2", 'S', 1), -1);
}

TEST_F(RecordsTest, FindModes) {
    ASSERT_EQ(add("B", "x"), 0);
    ASSERT_EQ(add("D", "x"), 0);
    ASSERT_EQ(add("F", "y"), 0);
    struct Case {
        int16_t mode;
        const char* value;
        int16_t status;
        const char* record;
    };
    // Modes as these cases show: 1 equal, 2 greater, 3 greater or equal, 4 less, 5 less or equal.
    // Modes 3 and 5 return 2 and 3 when the record found is not equal; for example, mode 3 on "C"
    // lands on "D" and returns 2. A failure leaves no current record.
    const Case cases[] = {
        {1, "D", 0, "D"},  {1, "C", -1, "-"}, {2, "D", 0, "F"}, {2, "C", 0, "D"}, {2, "F", -1, "-"},
        {3, "C", 2, "D"},  {3, "D", 0, "D"},  {3, "G", -1, "-"}, {4, "D", 0, "B"}, {4, "B", -1, "-"},
        {4, "Z", 0, "F"},  {5, "C", 3, "B"},  {5, "F", 0, "F"},  {5, "A", -1, "-"}, {5, "Z", 3, "F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) + " value " + c.value);
        EXPECT_EQ(eng::Mfind(&f, 1, c.value, 'S', c.mode), c.status);
        EXPECT_EQ(current(), c.record);
        if (c.status < 0) {
            EXPECT_EQ(f.cur_rec, -1);
            EXPECT_EQ(eng::Mread(&f, list), -16);
        }
    }
    // Mode 2 on a duplicate key: the second of the equal entries.
    EXPECT_EQ(eng::Mfind(&f, 2, "x", 'S', 2), 0);
    EXPECT_EQ(current(), "D");
    // Equal duplicates come back in address order.
    EXPECT_EQ(eng::Mfind(&f, 2, "x", 'S', 1), 0);
    EXPECT_EQ(current(), "B");
    EXPECT_EQ(eng::Mstep(&f, 2, 1), 0);
    EXPECT_EQ(current(), "D");
    EXPECT_EQ(eng::Mstep(&f, 2, 1), 0);
    EXPECT_EQ(current(), "F");
    // Stepping past the last entry fails and drops the current record, as the read then shows.
    EXPECT_EQ(eng::Mstep(&f, 2, 1), -1);
    EXPECT_EQ(eng::Mread(&f, list), -16);
}

TEST_F(RecordsTest, StepAndNoCurrentRecord) {
    // On an empty file, first and last fail with -1 and mode 5 with -2.
    EXPECT_EQ(eng::Mstep(&f, 1, 3), -1);
    EXPECT_EQ(eng::Mstep(&f, 1, 4), -1);
    EXPECT_EQ(eng::Mstep(&f, 1, 5), -2);
    ASSERT_EQ(add("A", "x"), 0);
    ASSERT_EQ(add("B", "x"), 0);
    reopen();
    // A freshly opened file has no current record, so read and update both give -16.
    EXPECT_EQ(eng::Mread(&f, list), -16);
    EXPECT_EQ(eng::Mupdate(&f, list), -16);
    // Mode 4 goes to the last entry, 2 to the previous, 3 to the first and 1 to the next; moving
    // past either end gives -1.
    EXPECT_EQ(eng::Mstep(&f, 1, 4), 0);
    EXPECT_EQ(current(), "B");
    EXPECT_EQ(eng::Mstep(&f, 1, 2), 0);
    EXPECT_EQ(current(), "A");
    EXPECT_EQ(eng::Mstep(&f, 1, 2), -1);
    EXPECT_EQ(eng::Mstep(&f, 1, 3), 0);
    EXPECT_EQ(eng::Mstep(&f, 1, 1), 0);
    EXPECT_EQ(eng::Mstep(&f, 1, 1), -1);
    EXPECT_EQ(eng::Mread(&f, list), -16);
    ASSERT_EQ(eng::Mclose(&f), 0);
    // After Mclose the Fcb is no longer open, so stepping and closing again give -3.
    EXPECT_EQ(eng::Mstep(&f, 1, 3), -3);
    EXPECT_EQ(eng::Mclose(&f), -3);
}

TEST_F(RecordsTest, RepeatedUniqueValueLeavesNothingAndItsAddressIsReused) {
    ASSERT_EQ(add("A", "x"), 0);
    ASSERT_EQ(add("B", "x"), 0);
    // A repeated unique value is refused with -1 and leaves no key or data entry, but the address
    // it took (3) ends up under number 18, as the counts below show.
    EXPECT_EQ(add("A", "y"), -1);
    EXPECT_EQ(current(), "B");  // the current record is unchanged
    ASSERT_EQ(eng::Mclose(&f), 0);
    EXPECT_EQ(entries_of(path(), 1).size(), 2u);
    EXPECT_EQ(entries_of(path(), 2).size(), 2u);
    EXPECT_EQ(entries_of(path(), 19).size(), 2u);
    const std::vector<RawEntry> freed = entries_of(path(), 18);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].rec, 3);
    EXPECT_EQ(RawFile(path()).header(64), 1);  // free-address count
    EXPECT_EQ(RawFile(path()).header(68), 2);  // record count

    // Freed addresses come back first: C takes 3 from number 18, then D gets the next new address,
    // 4, and number 18 empties.
    ASSERT_EQ(open(f, path()), 0);
    ASSERT_EQ(add("C", "y"), 0);
    EXPECT_EQ(f.cur_rec, 3);
    ASSERT_EQ(add("D", "y"), 0);
    EXPECT_EQ(f.cur_rec, 4);
    ASSERT_EQ(eng::Mclose(&f), 0);
    EXPECT_TRUE(entries_of(path(), 18).empty());
    EXPECT_EQ(RawFile(path()).header(64), 0);
    EXPECT_EQ(RawFile(path()).header(68), 4);
}

TEST_F(RecordsTest, OverlongValuesAreRefusedWithoutEntries) {
    // Six characters in an S 6 field.
    char key[6];
    // Six characters and no zero byte in a 6-byte field are refused with -26 before any entry is
    // made.
    std::memcpy(key, "ABCDEF", 6);
    eng::FieldDesc s6[2] = {{'S', 0, 'U', 0, 6, 1, key}, {'E', 0, 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(eng::Madd(&f, s6), -26);
    ASSERT_EQ(eng::Mclose(&f), 0);
    EXPECT_EQ(ixt::leaf_entries(RawFile(path())).size(), 0u);

    // A counted key of 242 bytes.
    const eng::KeyDesc counted[] = {{1, 2, nullptr}, {0, 0, nullptr}};
    ASSERT_EQ(create(f, path("B.DAT"), counted), 0);
    uint8_t bytes[242];
    std::memset(bytes, 'b', sizeof bytes);
    eng::FieldDesc b[2] = {{'B', 2, 'U', 0, 242, 1, bytes}, {'E', 0, 0, 0, 0, 0, nullptr}};
    uint8_t big[600];
    ASSERT_EQ(eng::Mclose(&f), 0);
    ASSERT_EQ(eng::Mopen(&f, path("B.DAT").c_str(), big, sizeof big, 'E', 2, counted), 0);
    // The stored key is 242 bytes for a 241-byte value, so 241 is the longest length accepted.
    EXPECT_EQ(eng::Madd(&f, b), -26);
    b[0].length = 241;
    EXPECT_EQ(eng::Madd(&f, b), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    EXPECT_EQ(entries_of(path("B.DAT"), 1).size(), 1u);
    for (const RawEntry& e : entries_of(path("B.DAT"), 19)) EXPECT_EQ(e.rec, 1);  // chunks of one record
    EXPECT_EQ(entries_of(path("B.DAT"), 1)[0].key.size(), 242u);
}

TEST(DataEntry, NotStoredTakesTheKeysBackOut) {
    // A record the buffer holds but the index cannot carry as one entry.
    ixt::TempDir dir;
    // Static storage, so the two large arrays are not on the test's stack.
    static uint8_t buf[32000];
    static uint8_t blob[31200];
    char key[8] = "K1";
    eng::FieldDesc l[3] = {{'S', 0, 'U', 0, 8, 1, key}, {'B', 'N', 'N', 0, 31200, 0, blob},
                           {'E', 0, 0, 0, 0, 0, nullptr}};
    bf::Fcb f;
    const std::string path = dir.file("D.DAT");
    ASSERT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', 1, nullptr), 0);
    // The record fits buf, but the index refuses it with -18, and the key 1 entry made for it is
    // taken out again.
    EXPECT_EQ(eng::Madd(&f, l), -18);
    EXPECT_EQ(eng::Mfind(&f, 1, "K1", 'S', 1), -1);
    // A 100-byte blob is accepted and takes address 1 again; nothing stays under number 18.
    l[1].length = 100;
    ASSERT_EQ(eng::Madd(&f, l), 0);
    EXPECT_EQ(f.cur_rec, 1);  // the refused record's address came back
    ASSERT_EQ(eng::Mclose(&f), 0);
    EXPECT_EQ(entries_of(path, 1).size(), 1u);
    EXPECT_TRUE(entries_of(path, 18).empty());
}

TEST_F(RecordsTest, FieldListChecks) {
    struct Case {
        eng::FieldDesc d;
        int16_t add, read;
    };
    char s[8] = "x";
    int16_t n = 1;
    // In order: an unknown type gives -22, an integer key type the file was not created with -23,
    // an unknown key flag -24, a length of -1 or 31233 -25, and the last case -27. Every add
    // fails, so there is never a current record; the read returns the list error in every case
    // except the two length cases, which give -16 instead.
    const Case cases[] = {
        {{'Q', 'N', 'N', 0, 1, 0, &n}, -22, -22},
        {{'I', 3, 'D', 0, 1, 3, &n}, -23, -23},
        {{'S', 0, 'X', 0, 8, 3, s}, -24, -24},
        {{'S', 'N', 'N', 0, -1, 0, s}, -25, -16},
        {{'S', 'N', 'N', 0, 31233, 0, s}, -25, -16},
        {{'S', 0, 'U', 0, 16, 16, s}, -27, -27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.add);
        // The fixture's key 1 descriptor first, then the case under test.
        eng::FieldDesc l[3] = {list[0], c.d, {'E', 0, 0, 0, 0, 0, nullptr}};
        std::strcpy(r.code, "K");
        EXPECT_EQ(eng::Madd(&f, l), c.add);
        EXPECT_EQ(eng::Mread(&f, l), c.read);
    }
    // A string filling its field without a terminator.
    std::memcpy(r.code, "ABCDEFGH", 8);
    EXPECT_EQ(eng::Madd(&f, list), -26);
    EXPECT_EQ(eng::Mstep(&f, 1, 3), -1);
}

TEST_F(RecordsTest, UpdateThatWouldRepeatAUniqueValueChangesNoKey) {
    // Key 2 comes first in this list, so its change is made and then undone.
    eng::FieldDesc swapped[5] = {list[1], list[0], list[2], list[3], list[4]};
    set("A", "g1", "first");
    ASSERT_EQ(eng::Madd(&f, swapped), 0);
    set("B", "g2", "second");
    ASSERT_EQ(eng::Madd(&f, swapped), 0);
    ASSERT_EQ(eng::Mfind(&f, 1, "B", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&f, swapped), 0);
    // B's code is changed to A, a value key 1 already holds, and its group and note change as
    // well.
    std::strcpy(r.code, "A");
    std::strcpy(r.group, "g9");
    std::strcpy(r.note, "changed");
    // Refused with -1: the key 2 change to g9 is undone and the note is not rewritten, both before
    // and after a reopen.
    EXPECT_EQ(eng::Mupdate(&f, swapped), -1);
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened);
        EXPECT_EQ(eng::Mfind(&f, 2, "g9", 'S', 1), -1);
        EXPECT_EQ(eng::Mfind(&f, 2, "g2", 'S', 1), 0);
        ASSERT_EQ(eng::Mread(&f, swapped), 0);
        EXPECT_STREQ(r.code, "B");
        EXPECT_STREQ(r.note, "second");
        // A keeps g1, and stepping forward on key 1 from A still reaches B.
        EXPECT_EQ(eng::Mfind(&f, 1, "A", 'S', 1), 0);
        ASSERT_EQ(eng::Mread(&f, swapped), 0);
        EXPECT_STREQ(r.group, "g1");
        EXPECT_EQ(eng::Mstep(&f, 1, 1), 0);
        ASSERT_EQ(eng::Mread(&f, swapped), 0);
        EXPECT_STREQ(r.code, "B");
        if (!reopened) reopen();
    }
    ASSERT_EQ(eng::Mclose(&f), 0);
    // Still one entry per record in each key.
    EXPECT_EQ(entries_of(path(), 1).size(), 2u);
    EXPECT_EQ(entries_of(path(), 2).size(), 2u);
}

TEST_F(RecordsTest, UpdateMovesChangedKeysAndKeepsTheAddress) {
    ASSERT_EQ(add("A", "g1", "first", 1), 0);
    ASSERT_EQ(add("B", "g1", "second", 2), 0);
    ASSERT_EQ(eng::Mfind(&f, 1, "A", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&f, list), 0);
    std::strcpy(r.code, "C");
    // Zero, so the rewrite leaves qty out; the read after the reopen starts from 99 to show that
    // it comes back as 0.
    r.qty = 0;
    ASSERT_EQ(eng::Mupdate(&f, list), 0);
    // Only key 1 moved; the record keeps address 1.
    EXPECT_EQ(f.cur_rec, 1);
    reopen();
    EXPECT_EQ(eng::Mfind(&f, 1, "A", 'S', 1), -1);
    ASSERT_EQ(eng::Mfind(&f, 1, "C", 'S', 1), 0);
    EXPECT_EQ(f.cur_rec, 1);
    r.qty = 99;
    ASSERT_EQ(eng::Mread(&f, list), 0);
    EXPECT_STREQ(r.note, "first");
    EXPECT_EQ(r.qty, 0);
    // The duplicate key still lists both, in address order.
    ASSERT_EQ(eng::Mfind(&f, 2, "g1", 'S', 1), 0);
    // C has address 1, lower than B's 2, so it comes first.
    EXPECT_EQ(current(), "C");
    // A rewrite that does not fit the record buffer changes nothing.
    std::memset(r.note, 'n', 30);
    uint8_t small[40];
    ASSERT_EQ(eng::Mclose(&f), 0);
    ASSERT_EQ(eng::Mopen(&f, path().c_str(), small, sizeof small, 'E', 2, nullptr), 0);
    ASSERT_EQ(eng::Mfind(&f, 1, "C", 'S', 1), 0);
    // keep holds the 30-character note. The read through the 40-byte buffer brings back C's short
    // record, then the long note is put back. With code D this rewrite packs to 49 bytes (head 5,
    // code 4, group 5, note 33, end 2; qty 0 left out), more than 40, so Mupdate gives -28 and key
    // 1 still holds C.
    Rec keep = r;
    ASSERT_EQ(eng::Mread(&f, list), 0);
    std::strcpy(r.code, "D");
    std::memcpy(r.note, keep.note, sizeof r.note);
    EXPECT_EQ(eng::Mupdate(&f, list), -28);
    EXPECT_EQ(eng::Mfind(&f, 1, "D", 'S', 1), -1);
    EXPECT_EQ(eng::Mfind(&f, 1, "C", 'S', 1), 0);
}

TEST_F(RecordsTest, UpdateOfNonKeyFieldsWritesNoKeyLeaf) {
    // Records big enough that the data entries fill leaves of their own.
    for (int i = 0; i < 40; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "K%03d", i);
        ASSERT_EQ(add(code, "g", "a note long enough to fill up ", int16_t(i + 1)), 0);
    }
    ASSERT_EQ(eng::Mclose(&f), 0);
    // The leaves that hold entries of keys 1 and 2, read from the file.
    RawFile file(path());
    std::vector<int32_t> key_leaves;
    int32_t data_leaf = -1;
    // Scans every block of the closed file for level-0 nodes, keeping those with key 1 or 2
    // entries and the one that holds record 40's data entry.
    for (int32_t b = 0; b < int32_t(file.blocks()); ++b) {
        const ixt::RawNode n = file.node(b);
        if (n.level != 0) continue;
        for (const RawEntry& e : n.entries) {
            if (e.key_no == 1 || e.key_no == 2) key_leaves.push_back(b);
            if (e.key_no == 19 && e.rec == 40) data_leaf = b;
        }
    }
    ASSERT_FALSE(key_leaves.empty());
    ASSERT_NE(data_leaf, -1);
    // Each key leaf must differ from the data leaf for the cache check below to tell them apart.
    for (int32_t b : key_leaves) ASSERT_NE(b, data_leaf);

    ASSERT_EQ(open(f, path()), 0);
    ASSERT_EQ(eng::Mmode(&f, 0), 0);  // changed nodes stay in the cache
    // K039 was the 40th add and none was refused, so it has address 40.
    ASSERT_EQ(eng::Mfind(&f, 1, "K039", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&f, list), 0);
    r.qty = 500;
    std::strcpy(r.note, "rewritten");
    ASSERT_EQ(eng::Mupdate(&f, list), 0);
    bool dirty = false;
    // Only the data leaf is dirty in the cache; a key leaf may be cached but must not be dirty.
    EXPECT_TRUE(bf::cache_holds(f, data_leaf, &dirty) && dirty);
    for (int32_t b : key_leaves) {
        dirty = false;
        EXPECT_FALSE(bf::cache_holds(f, b, &dirty) && dirty) << "leaf " << b;
    }
    // The close writes the cached leaf out, and the read after reopening shows that the rewrite
    // was stored.
    reopen();
    ASSERT_EQ(eng::Mfind(&f, 1, "K039", 'S', 1), 0);
    ASSERT_EQ(eng::Mread(&f, list), 0);
    EXPECT_EQ(r.qty, 500);
    EXPECT_STREQ(r.note, "rewritten");
}

TEST(IntegerKeys, NeedAFileCreatedWithTheirKeyType) {
    ixt::TempDir dir;
    uint8_t buf[256];
    int16_t number = 0;
    char name[20] = "";
    eng::FieldDesc list[3] = {{'I', 3, 'D', 0, 1, 1, &number}, {'S', 'N', 'N', 0, 20, 0, name},
                              {'E', 0, 0, 0, 0, 0, nullptr}};
    bf::Fcb f;
    ASSERT_EQ(eng::Mcreate(&f, dir.file("PLAIN.DAT").c_str(), buf, sizeof buf, 'E', 1, nullptr), 0);
    // With key type 3 in a file created without key descriptors, add, read and find all give -23.
    EXPECT_EQ(eng::Madd(&f, list), -23);
    EXPECT_EQ(eng::Mread(&f, list), -23);
    EXPECT_EQ(eng::Mfind(&f, 1, &number, 3, 1), -23);
    ASSERT_EQ(eng::Mclose(&f), 0);

    // With dict::journal_keys, the same list, with key type 3 on key 1, is accepted.
    ASSERT_EQ(eng::Mcreate(&f, dir.file("JOURNAL.DAT").c_str(), buf, sizeof buf, 'E', 1, dict::journal_keys), 0);
    for (int16_t v : {300, -2, 7, 300, 45}) {
        number = v;
        std::snprintf(name, sizeof name, "n%d", v);
        ASSERT_EQ(eng::Madd(&f, list), 0);
    }
    // Signed order, duplicates by address.
    std::vector<int16_t> seen;
    // Steps from the first entry forward on key 1 until a step fails.
    for (int16_t s = eng::Mstep(&f, 1, 3); s == 0; s = eng::Mstep(&f, 1, 1)) {
        ASSERT_EQ(eng::Mread(&f, list), 0);
        seen.push_back(number);
    }
    EXPECT_EQ(seen, (std::vector<int16_t>{-2, 7, 45, 300, 300}));
    const int16_t probe = 8;
    // Finding this integer key with 'S' as the value type gives -23 and leaves no current record.
    EXPECT_EQ(eng::Mfind(&f, 1, &probe, 'S', 1), -23);
    EXPECT_EQ(eng::Mread(&f, list), -16);
    // Mode 3 on 8 finds no equal value and lands on the next one, 45, returning 2.
    EXPECT_EQ(eng::Mfind(&f, 1, &probe, 3, 3), 2);
    ASSERT_EQ(eng::Mread(&f, list), 0);
    EXPECT_EQ(number, 45);
    ASSERT_EQ(eng::Mclose(&f), 0);
}

TEST(CompoundKeys, BuiltFromTheFieldsInComponentOrder) {
    ixt::TempDir dir;
    uint8_t buf[256];
    char name[10] = "";
    int16_t branch = 0;
    // The components in key order: the branch first, then the name.
    const eng::KeyComponent parts[] = {
        {3, 0, 1, 0, 0, {}},   // the branch number, 2 bytes
        {0, 0, 0, 4, 0, {}},   // the name, at most 4 characters
        {eng::component_end, 0, 0, 0, 0, {}},
    };
    // Key 2 is built from parts, with key type 8 as in the X descriptor.
    const eng::KeyDesc keys[] = {{2, 8, parts}, {0, 0, nullptr}};
    // The X descriptor has no variable; its key value is built from the name and branch fields.
    eng::FieldDesc list[4] = {{'S', 'N', 'N', 0, 10, 0, name}, {'I', 'N', 'N', 0, 1, 0, &branch},
                              {'X', 8, 'U', 0, 0, 2, nullptr}, {'E', 0, 0, 0, 0, 0, nullptr}};
    bf::Fcb f;
    const std::string path = dir.file("C.DAT");
    ASSERT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', 1, keys), 0);
    std::strcpy(name, "Smithers");
    branch = 2;
    ASSERT_EQ(eng::Madd(&f, list), 0);
    std::strcpy(name, "Jones");
    branch = 1;
    ASSERT_EQ(eng::Madd(&f, list), 0);
    // Same first four characters and branch: a repeated unique value.
    std::strcpy(name, "Smith");
    branch = 2;
    // Smith and Smithers share the cut name Smit, and both have branch 2.
    EXPECT_EQ(eng::Madd(&f, list), -1);
    // A rewrite that changes a component moves the entry.
    std::strcpy(name, "Jones");
    branch = 1;
    // Jones has branch 1, whose bytes come first in the key, so it is the first entry of key 2.
    ASSERT_EQ(eng::Mstep(&f, 2, 3), 0);
    ASSERT_EQ(eng::Mread(&f, list), 0);
    EXPECT_STREQ(name, "Jones");
    branch = 3;
    ASSERT_EQ(eng::Mupdate(&f, list), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);

    // Key values as documented: total length, then 2 bytes of branch, then the
    // cut name and its zero byte.
    std::vector<Bytes> stored;
    for (const RawEntry& e : entries_of(path, 2)) stored.push_back(e.key);
    // The first byte, 7, counts what follows: 2 branch bytes, 4 name characters and the zero byte.
    // Branch 2 sorts before the moved Jones with branch 3.
    const std::vector<Bytes> expected = {
        {7, 2, 0, 'S', 'm', 'i', 't', 0},
        {7, 3, 0, 'J', 'o', 'n', 'e', 0},
    };
    EXPECT_EQ(stored, expected);
}

}  // namespace
