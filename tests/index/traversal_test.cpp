// Positioned access and the key cursors: find results, the ends of a key,
// refusals, cursors of other keys kept on their entries across insertions and
// splits, and shared use, where another user's change sends a cursor back to
// its saved tuple.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fixture.h"

namespace ixt {
namespace {

// Every test starts from a file that the fixture's create has just made for f at path(); any
// nonzero result stops the test.
class Traversal : public IndexTest {
protected:
    void SetUp() override { ASSERT_EQ(create(f, path()), 0); }
    // Inserts with no data (nullptr, 0) and asserts status 0, through g when one is given and
    // through f otherwise. The failure message names the key number, key and address, so a failing
    // step of a loop can be told apart.
    void insert(int16_t key_no, const char* key, int32_t rec, bf::Fcb* g = nullptr) {
        ASSERT_EQ(idx::idx_insert(g ? *g : f, key_no, key, rec, nullptr, 0), 0) << key_no << " " << key << " " << rec;
    }
    // Reads f.key_buf as a NUL-terminated string. It holds the key that the last positioned call
    // on f left there, which is enough for the string keys these tests use.
    std::string key() const { return reinterpret_cast<const char*>(f.key_buf); }
};

// An empty file answers -1 to first, last and find alike. After one insertion, first lands on it
// with its address 3 in rec_addr, next runs off the end, and key 2, which has no entries, still
// answers -1.
TEST_F(Traversal, EmptyFileThenOneEntry) {
    EXPECT_EQ(idx::idx_first(f, 1, nullptr, 0), -1);
    EXPECT_EQ(idx::idx_last(f, 1, nullptr, 0), -1);
    EXPECT_EQ(idx::idx_find(f, 1, "a", 0, nullptr, 0), -1);
    insert(1, "only", 3);
    ASSERT_EQ(idx::idx_first(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "only");
    EXPECT_EQ(f.rec_addr, 3);
    EXPECT_EQ(idx::idx_next(f, 1, nullptr, 0), -1);
    EXPECT_EQ(idx::idx_first(f, 2, nullptr, 0), -1) << "another key has nothing";
}

TEST_F(Traversal, FindResults) {
    insert(1, "b", 5);
    insert(1, "b", 2);
    insert(1, "d", 1);
    insert(2, "a", 1);
    // Each row holds the searched value and address, the expected status, and the key and address
    // that find leaves in f. The statuses are 0 for the entry itself, 1 for the same value at the
    // lowest address not below the one asked for, 2 for the next greater value, and -1 when
    // nothing of key 1 follows.
    struct Case {
        const char* key;
        int32_t rec;
        int result;
        const char* found;
        int32_t found_rec;
    } cases[] = {
        {"b", 2, 0, "b", 2},   // the entry itself
        {"b", 0, 1, "b", 2},   // same value, lowest address
        {"b", 3, 1, "b", 5},
        {"c", 0, 2, "d", 1},   // between two values: the greater
        {"b", 6, 2, "d", 1},   // past the last address of "b"
        {"a", 9, 2, "b", 2},
        {"e", 0, -1, "", 0},   // greater than all of key 1 while key 2 has entries
    };
    // Trace of {"b", 3}: b at 2 lies below 3, so find lands on b at 5 with status 1. With {"b", 6}
    // no b is left at 6 or above, so find moves on to d at 1 with status 2. The miss leaves an
    // empty key and address 0.
    for (const Case& c : cases) {
        EXPECT_EQ(idx::idx_find(f, 1, c.key, c.rec, nullptr, 0), c.result) << c.key << c.rec;
        EXPECT_EQ(key(), c.found) << c.key << c.rec;
        EXPECT_EQ(f.rec_addr, c.found_rec) << c.key << c.rec;
    }
}

TEST_F(Traversal, StepsPastEitherEndAndBack) {
    for (const char* k : {"a", "b", "c"}) insert(1, k, 1);
    insert(2, "x", 1);
    // Key 1 holds a, b and c, and key 2 holds x, so stepping off the end of key 1 finds entries of
    // another key right behind it.
    ASSERT_EQ(idx::idx_last(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "c");
    EXPECT_EQ(idx::idx_next(f, 1, nullptr, 0), -1);
    // The entry under key 1's cursor now has key number 2, yet next still reports -1, and a second
    // next stays put. One prev brings back c rather than skipping it.
    EXPECT_EQ(f.cursor[1]->entry_key, 2) << "one key number beyond";
    EXPECT_EQ(idx::idx_next(f, 1, nullptr, 0), -1);
    ASSERT_EQ(idx::idx_prev(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "c");

    ASSERT_EQ(idx::idx_first(f, 1, nullptr, 0), 0);
    // Two steps back before the first entry both give -1, and the single next that follows returns
    // a, so the cursor does not drift further out with each failed step.
    EXPECT_EQ(idx::idx_prev(f, 1, nullptr, 0), -1);
    EXPECT_EQ(idx::idx_prev(f, 1, nullptr, 0), -1);
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "a") << "stepping back past the first entry, forward finds it again";
    ASSERT_EQ(idx::idx_first(f, 2, nullptr, 0), 0);
    // Key 2's first entry has key 1's entries before it in the file, yet prev for key 2 answers -1
    // instead of crossing into them.
    EXPECT_EQ(idx::idx_prev(f, 2, nullptr, 0), -1) << "key 1's entries lie before, not in key 2";
    ASSERT_EQ(idx::idx_next(f, 2, nullptr, 0), 0);
    EXPECT_EQ(key(), "x");
    // The moves on key 2 above left key 1's cursor where the earlier next put it, on a.
    ASSERT_EQ(idx::idx_read_current(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "a") << "each key keeps its own cursor";
}

TEST_F(Traversal, RefusedInsertionsChangeNothing) {
    insert(1, "dup", 4);
    ASSERT_EQ(eng::Mclose(&f), 0);
    const Bytes before = slurp(path());
    ASSERT_EQ(open(f, path()), 0);
    // Inserting the same value at the same address is refused with -1. Inserting with unique is
    // refused at any address once the value is present.
    EXPECT_EQ(idx::idx_insert(f, 1, "dup", 4, nullptr, 0), -1);
    EXPECT_EQ(idx::idx_insert_unique(f, 1, "dup", 9, nullptr, 0), -1) << "any address with this value";
    ASSERT_EQ(eng::Mclose(&f), 0);
    const Bytes after = slurp(path());
    // The bytes from offset 1024 on must be identical before and after the refused calls; the
    // first 1024 bytes are left out of the comparison.
    EXPECT_EQ(Bytes(after.begin() + 1024, after.end()), Bytes(before.begin() + 1024, before.end()));

    ASSERT_EQ(open(f, path()), 0);
    // A second address under the same value is accepted. Find at address 0 then lands on the lower
    // address 4 with status 1, and next goes to 5, so duplicates run in address order.
    EXPECT_EQ(idx::idx_insert(f, 1, "dup", 5, nullptr, 0), 0) << "duplicates differ by address";
    EXPECT_EQ(idx::idx_insert_unique(f, 1, "new", 9, nullptr, 0), 0);
    EXPECT_EQ(idx::idx_find(f, 1, "dup", 0, nullptr, 0), 1);
    EXPECT_EQ(f.rec_addr, 4) << "the smaller address first";
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
    EXPECT_EQ(f.rec_addr, 5);
}

TEST_F(Traversal, StatusesOfBadCalls) {
    uint8_t buf[8];
    // Key numbers 0 and 21 answer -2, while key 20 is accepted by the Shared tests below.
    EXPECT_EQ(idx::idx_find(f, 0, "a", 0, buf, 8), -2);
    EXPECT_EQ(idx::idx_next(f, 21, buf, 8), -2);
    EXPECT_EQ(idx::idx_insert(f, 21, "a", 1, nullptr, 0), -2);
    EXPECT_EQ(idx::idx_replace_current(f, 1, nullptr, 0), -1) << "no entry under the cursor";
    ASSERT_EQ(eng::Mclose(&f), 0);
    // After Mclose, every call on f answers -3, reads and insertions alike.
    EXPECT_EQ(idx::idx_first(f, 1, buf, 8), -3);
    EXPECT_EQ(idx::idx_insert(f, 1, "a", 1, nullptr, 0), -3);
    EXPECT_EQ(idx::idx_read_current(f, 1, buf, 8), -3);
    // Reopened with mode 'E', the file refuses an insertion with -33. First, which only reads,
    // still gives -1 because every insertion above failed and the file is still empty.
    ASSERT_EQ(eng::Mopen(&f, path().c_str(), rec_buf, sizeof rec_buf, 'E', 1, nullptr), 0);
    EXPECT_EQ(idx::idx_insert(f, 1, "a", 1, nullptr, 0), -33);
    EXPECT_EQ(idx::idx_first(f, 1, buf, 8), -1);
}

TEST_F(Traversal, ReplaceCurrentInExclusiveUse) {
    insert(1, "k", 1);
    const char data[] = "new data";
    ASSERT_EQ(idx::idx_find(f, 1, "k", 1, nullptr, 0), 0);
    // Here replace_current succeeds without any lock setting, whereas the Shared fixture's file
    // answers -107. Afterwards data_total is the 9 bytes of data, terminator included.
    ASSERT_EQ(idx::idx_replace_current(f, 1, data, sizeof data), 0);
    char buf[32] = {};
    ASSERT_EQ(idx::idx_read_current(f, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, data);
    EXPECT_EQ(f.data_total, sizeof data);
}

// Entries of keys 1, 2 and 3 in one leaf; the cursors of keys 2 and 3 must stay
// on their entries while key 1 grows in front of them.
TEST_F(Traversal, OtherCursorsStayOnTheirEntries) {
    // Leaf order after these inserts is a, c and e of key 1 at indexes 0 to 2, x and y of key 2 at
    // 3 and 4, and z of key 3 at 5.
    for (const char* k : {"a", "c", "e"}) insert(1, k, 1);
    insert(2, "x", 1);
    insert(2, "y", 1);
    insert(3, "z", 1);
    ASSERT_EQ(idx::idx_find(f, 2, "x", 1, nullptr, 0), 0);   // index 3
    ASSERT_EQ(idx::idx_last(f, 3, nullptr, 0), 0);            // index 5
    // f sorts after e, so it takes index 3, the slot key 2's cursor holds. That cursor moves to 4
    // because its key number is higher, and key 3's cursor moves from 5 to 6.
    insert(1, "f", 1);                                          // goes in at index 3
    EXPECT_EQ(f.cursor[2]->index, 4) << "at the insertion index, on a higher key number: moves";
    EXPECT_EQ(f.cursor[3]->index, 6) << "above the insertion index: moves";
    EXPECT_EQ(f.cursor[1]->index, 3) << "the inserting key's cursor stands on the new entry";

    ASSERT_EQ(idx::idx_read_current(f, 3, nullptr, 0), 0);
    EXPECT_EQ(key(), "z");
    ASSERT_EQ(idx::idx_read_current(f, 2, nullptr, 0), 0);
    EXPECT_EQ(key(), "x");

    // Enough entries of key 1 to split the leaf several times.
    for (int n = 0; n < 300; ++n) {
        // The values b0000 to b0299 all sort between a and c, so every one lands in front of the
        // cursors of keys 2 and 3 while the leaf splits beneath them.
        char k[16];
        std::snprintf(k, sizeof k, "b%04d", n);
        insert(1, k, 1);
    }
    // After the splits the other cursors still read their own entries, and next on key 2 still
    // reaches y.
    ASSERT_EQ(idx::idx_read_current(f, 3, nullptr, 0), 0);
    EXPECT_EQ(key(), "z");
    ASSERT_EQ(idx::idx_read_current(f, 2, nullptr, 0), 0);
    EXPECT_EQ(key(), "x");
    ASSERT_EQ(idx::idx_next(f, 2, nullptr, 0), 0);
    EXPECT_EQ(key(), "y");
    // Key 1's cursor stands on b0299, the greatest of the inserted b values, so next reaches c.
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0) << "key 1's cursor stands on the last insertion";
    EXPECT_EQ(key(), "c");
}

// Two users of one file: f creates it in mode 'S' and g opens it a second time in the same mode.
// Both must report share_mode 'S' before a test runs.
class Shared : public IndexTest {
protected:
    void SetUp() override {
        ASSERT_EQ(eng::Mcreate(&f, path().c_str(), rec_buf, sizeof rec_buf, 'S', 1, nullptr), 0);
        ASSERT_EQ(open(g, path(), nullptr, 'S'), 0);
        ASSERT_EQ(f.share_mode, 'S');
        ASSERT_EQ(g.share_mode, 'S');
    }
    // g belongs to this fixture, so it is closed here before the base TearDown does its part.
    void TearDown() override {
        EXPECT_EQ(eng::Mclose(&g), 0);
        IndexTest::TearDown();
    }
    std::string key() const { return reinterpret_cast<const char*>(f.key_buf); }
    bf::Fcb g;
};

TEST_F(Shared, ACursorFindsItsPlaceAfterAnotherUsersChanges) {
    // f's cursor ends on c below. Every later change goes through g, so f has to find its place
    // again from the entry it last read.
    for (const char* k : {"a", "c", "e"}) ASSERT_EQ(idx::idx_insert(f, 1, k, 1, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_first(f, 1, nullptr, 0), 0);
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "c");

    // The other user fills the file in front of and behind the cursor, splitting
    // its leaf many times, and adds "d".
    for (int n = 0; n < 400; ++n) {
        char k[16];
        // Odd n give b0001, b0003 and so on, which sort between a and c; even n give f0000, f0002
        // and so on, which sort after e. That puts 200 entries on each side of f's cursor.
        std::snprintf(k, sizeof k, "%c%04d", n % 2 ? 'b' : 'f', n);
        ASSERT_EQ(idx::idx_insert(g, 1, k, 1, nullptr, 0), 0);
    }
    ASSERT_EQ(idx::idx_insert(g, 1, "d", 1, nullptr, 0), 0);

    // f's cursor is found again on c despite the splits, and next reaches d, which g added after f
    // last moved.
    ASSERT_EQ(idx::idx_read_current(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "c");
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "d") << "the entry another user added";
    ASSERT_EQ(idx::idx_insert(g, 1, "c", 2, nullptr, 0), 0);
    // g's c at address 2 sorts after c at 1 and before d, so prev from d lands on it.
    ASSERT_EQ(idx::idx_prev(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "c");
    EXPECT_EQ(f.rec_addr, 2);
    ASSERT_EQ(idx::idx_insert(g, 1, "e", 0, nullptr, 0), 0);
    // g's e at address 0 sorts before e at 1. f goes back to d and then reaches the new e first,
    // with rec_addr 0.
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "d");
    ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
    EXPECT_EQ(key(), "e");
    EXPECT_EQ(f.rec_addr, 0);

    int count = 0;
    for (eng::Status s = idx::idx_first(f, 1, nullptr, 0); s == 0; s = idx::idx_next(f, 1, nullptr, 0)) ++count;
    // The total is 3 first entries, 400 from the loop, plus d, c at 2 and e at 0: 406, so no entry
    // is lost or counted twice.
    EXPECT_EQ(count, 3 + 400 + 3);
}

TEST_F(Shared, ReplacingUnderACursorNeedsARecordLock) {
    ASSERT_EQ(idx::idx_insert(f, 1, "k", 1, nullptr, 0), 0);
    // An entry of key 20 with two bytes of data; its key value is passed as raw bytes.
    ASSERT_EQ(idx::idx_insert(f, 20, "\x02\x01k", 1, "\0\0", 2), 0);
    ASSERT_EQ(idx::idx_find(f, 1, "k", 1, nullptr, 0), 0);
    // In the shared file, replacing under key 1's cursor without a record lock answers -107.
    EXPECT_EQ(idx::idx_replace_current(f, 1, "x", 1), -107);
    ASSERT_EQ(idx::idx_first(f, 20, nullptr, 0), 0);
    EXPECT_EQ(idx::idx_replace_current(f, 20, "\1\0", 2), 0) << "the lock key needs no lock";
    // With lock_optional set, the same replace succeeds, and g reading the entry gets 'x' as its
    // first data byte.
    f.lock_optional = 1;
    ASSERT_EQ(idx::idx_find(f, 1, "k", 1, nullptr, 0), 0);
    EXPECT_EQ(idx::idx_replace_current(f, 1, "x", 1), 0);
    char buf[4] = {};
    ASSERT_EQ(idx::idx_find(g, 1, "k", 1, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 'x') << "the other user sees the change";
}

// A cursor on an entry at the largest record address, found again after another
// user's change, goes on to the very next key value, for every kind of key.
TEST_F(IndexTest, RefindPastTheLargestAddressGoesToTheNextValue) {
    // Stored values: low byte first.
    auto le = [](uint64_t bits, int n) {
        // le(bits, n) yields the low n bytes of bits, lowest first: le(0x0102, 2) gives {0x02,
        // 0x01}.
        Bytes b;
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(bits >> (8 * i)));
        return b;
    };
    // Floats and doubles are stored as their raw bit patterns in that byte order.
    auto f32 = [&](float v) { return le(std::bit_cast<uint32_t>(v), 4); };
    auto f64 = [&](double v) { return le(std::bit_cast<uint64_t>(v), 8); };
    // The cast to uint16_t keeps a negative value's two's-complement bits in the two bytes.
    auto i16 = [&](int16_t v) { return le(uint16_t(v), 2); };
    // A string key includes its terminating NUL, so str("ab") is three bytes.
    auto str = [](const char* v) { return Bytes(v, v + std::strlen(v) + 1); };
    // cursor is the value f stands on at address INT32_MAX, next is the value g inserts
    // afterwards, and far is a greater value already present. next must lie strictly between
    // cursor and far.
    struct Case {
        const char* what;
        uint8_t type;
        Bytes cursor, next, far;
    } cases[] = {
        {"single precision", 6, f32(1.5f), f32(2.0f), f32(9.0f)},
        {"single precision, adjacent", 6, f32(1.5f), f32(std::nextafter(1.5f, 2.0f)), f32(2.0f)},
        {"double precision", 7, f64(1.5), f64(1.75), f64(9.0)},
        {"16-bit integer", 3, i16(5), i16(6), i16(100)},
        {"string", 0, str("a"), str("ab"), str("b")},
    };
    // Each case builds a new shared file whose key 1 has the case's type, with f and g as two
    // users. The adjacent case uses the smallest float above 1.5 as next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const eng::KeyDesc keys[] = {{1, c.type, nullptr}, {0, 0, nullptr}};
        // The previous case's file is removed first, so Mcreate starts from nothing.
        std::remove(path().c_str());
        ASSERT_EQ(eng::Mcreate(&f, path().c_str(), rec_buf, sizeof rec_buf, 'S', 1, keys), 0);
        bf::Fcb g;
        ASSERT_EQ(open(g, path(), keys, 'S'), 0);
        ASSERT_EQ(idx::idx_insert(f, 1, c.cursor.data(), INT32_MAX, nullptr, 0), 0);
        ASSERT_EQ(idx::idx_insert(f, 1, c.far.data(), 1, nullptr, 0), 0);
        // f's cursor ends on cursor at INT32_MAX, the largest address, and g then adds next at
        // address 1. f's next must return next at 1 rather than far.
        ASSERT_EQ(idx::idx_find(f, 1, c.cursor.data(), INT32_MAX, nullptr, 0), 0);
        ASSERT_EQ(idx::idx_insert(g, 1, c.next.data(), 1, nullptr, 0), 0);  // the other user's change
        ASSERT_EQ(idx::idx_next(f, 1, nullptr, 0), 0);
        // Only the first next.size() bytes of key_buf are compared, the length of the stored
        // value.
        EXPECT_EQ(Bytes(f.key_buf, f.key_buf + c.next.size()), c.next);
        EXPECT_EQ(f.rec_addr, 1);
        EXPECT_EQ(eng::Mclose(&g), 0);
        EXPECT_EQ(eng::Mclose(&f), 0);
    }
}

}  // namespace
}  // namespace ixt
