// The order of key values by key type, compound keys with descending components,
// the order the tree keeps, and the byte order of a file stored most significant
// byte first.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "fixture.h"
#include "index/keys.h"

namespace ixt {
namespace {

// Bytes of a C string including its terminating zero, the form that types 0 and 1 compare; "ab"
// gives {'a', 'b', 0}, three bytes.
Bytes str(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }
// A count byte followed by the characters with no terminator, so "ab" gives {2, 'a', 'b'}; the
// count is cut to 8 bits.
Bytes counted(const std::string& s) {
    Bytes b(s.size() + 1);
    b[0] = uint8_t(s.size());
    std::copy(s.begin(), s.end(), b.begin() + 1);
    return b;
}
// Low byte first whatever the host's order, so -3 gives {0xFD, 0xFF}.
Bytes i16(int16_t v) { return {uint8_t(v), uint8_t(uint16_t(v) >> 8)}; }
Bytes i32(int32_t v) {
    const uint32_t u = uint32_t(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// Copies the float's bit pattern and lays it out low byte first through i32, so 1.5f (0x3FC00000)
// gives {0x00, 0x00, 0xC0, 0x3F}.
Bytes f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return i32(int32_t(u));
}
// The low 32-bit half goes first and then the high half, each low byte first, so all eight bytes
// run least significant first.
Bytes f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    Bytes b = i32(int32_t(uint32_t(u)));
    Bytes hi = i32(int32_t(uint32_t(u >> 32)));
    b.insert(b.end(), hi.begin(), hi.end());
    return b;
}
// A compound value: a placeholder byte is patched afterwards with the length of the parts after
// it, so join({i16(1), i16(9)}) gives {4, 1, 0, 9, 0}.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes b{0};
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    b[0] = uint8_t(b.size() - 1);
    return b;
}

const bf::KeyComponent end_of_list{31, 0, 0, 0, 0, {}};
// (16-bit integer ascending, 16-bit integer descending)
const bf::KeyComponent int_then_desc[] = {{3, 0, 0, 0, 0, {}}, {3, 0, 1, 0, 1, {}}, end_of_list};
// (string descending, 32-bit integer ascending)
const bf::KeyComponent desc_text_then_int[] = {{0, 0, 0, 0, 1, {}}, {5, 0, 1, 0, 0, {}}, end_of_list};

// Each case expects the sign of stored against search as -1, 0 or 1. The '[' cases show the two
// string rules apart: '[' is 0x5B, above 'A' (0x41) by byte, but below 'a' (0x61) once type 1
// folds 'A' to 'a'.
TEST(KeyOrder, ValuesCompareByTheRuleOfTheirType) {
    struct Case {
        const char* what;
        uint8_t type;
        const bf::KeyComponent* components;
        Bytes stored, search;
        int expected;
    } cases[] = {
        {"type 0: upper case is smaller", 0, nullptr, str("ABC"), str("abc"), -1},
        {"type 0: equal", 0, nullptr, str("abc"), str("abc"), 0},
        {"type 0: a prefix is smaller", 0, nullptr, str("ab"), str("abc"), -1},
        {"type 0: bytes are unsigned", 0, nullptr, str("\xe9"), str("z"), 1},
        {"type 0: '[' after 'A'", 0, nullptr, str("["), str("A"), 1},
        {"type 1: case is ignored", 1, nullptr, str("ABC"), str("abc"), 0},
        {"type 1: ignoring case, then by byte", 1, nullptr, str("abc"), str("ABD"), -1},
        {"type 1: '[' before 'A' folded to 'a'", 1, nullptr, str("["), str("A"), -1},
        {"type 2: the shorter of equal prefixes is smaller", 2, nullptr, counted("ab"), counted("abc"), -1},
        {"type 2: first differing byte decides", 2, nullptr, counted("ac"), counted("abc"), 1},
        {"type 2: bytes are unsigned", 2, nullptr, counted("\xff"), counted("\x01"), 1},
        {"type 18 counts like type 2", 18, nullptr, counted("abc"), counted("ab"), 1},
        {"type 3: numeric", 3, nullptr, i16(5), i16(-3), 1},
        {"type 4: numeric", 4, nullptr, i16(-3), i16(5), -1},
        {"type 3: extremes in true order", 3, nullptr, i16(INT16_MIN), i16(INT16_MAX), -1},
        {"type 3: extremes in true order, reversed", 3, nullptr, i16(INT16_MAX), i16(-2), 1},
        {"type 3: equal", 3, nullptr, i16(100), i16(100), 0},
        {"type 5: numeric", 5, nullptr, i32(-70000), i32(70000), -1},
        {"type 5: extremes in true order", 5, nullptr, i32(INT32_MAX), i32(INT32_MIN), 1},
        {"type 6: float", 6, nullptr, f32(1.5f), f32(1.25f), 1},
        {"type 6: equal", 6, nullptr, f32(-0.5f), f32(-0.5f), 0},
        {"type 6: smallest step", 6, nullptr, f32(1.0f), f32(std::nextafter(1.0f, 2.0f)), -1},
        {"type 7: double", 7, nullptr, f64(2.0), f64(3.0), -1},
        {"type 7: tiny difference", 7, nullptr, f64(1.0 + DBL_EPSILON), f64(1.0), 1},
        {"type 8: (1, 9) before (1, 5) when the second descends", 8, int_then_desc,
         join({i16(1), i16(9)}), join({i16(1), i16(5)}), -1},
        {"type 8: first component ascends", 8, int_then_desc, join({i16(2), i16(0)}), join({i16(1), i16(9)}), 1},
        {"type 8: equal", 8, int_then_desc, join({i16(1), i16(5)}), join({i16(1), i16(5)}), 0},
        {"type 8: a descending string", 8, desc_text_then_int, join({str("b"), i32(1)}), join({str("a"), i32(1)}), -1},
        {"type 8: then an ascending integer", 8, desc_text_then_int, join({str("a"), i32(2)}),
         join({str("a"), i32(1)}), 1},
        {"type 8: ends equal when a value runs out", 8, int_then_desc, join({i16(1)}), join({i16(1), i16(5)}), 0},
    };
    // Lengths are passed with the terminator or count byte included, since stored and search carry
    // them.
    for (const Case& c : cases) {
        bool invalid = false;
        EXPECT_EQ(idx::compare_values(c.type, c.components, c.stored.data(), int(c.stored.size()), c.search.data(),
                                      int(c.search.size()), &invalid),
                  c.expected)
            << c.what;
        EXPECT_FALSE(invalid) << c.what;
    }
    // For each of these types the comparison must answer 0 and flag the value invalid rather than
    // order it.
    for (uint8_t type : {9, 15, 21, 31}) {
        bool invalid = false;
        const Bytes a = str("a"), b = str("b");
        EXPECT_EQ(idx::compare_values(type, nullptr, a.data(), 2, b.data(), 2, &invalid), 0) << int(type);
        EXPECT_TRUE(invalid) << int(type);
    }
}

class TreeOrder : public IndexTest {
protected:
    // Every key value of `key_no` from first to last.
    std::vector<Bytes> walk(int16_t key_no, size_t key_len) {
        // At most 100 values are taken, so a cursor that never reports its end still ends the
        // test. Only key_len bytes of the key buffer are copied, which must cover the terminator:
        // walk(1, 2) reads "a" and its zero.
        std::vector<Bytes> seen;
        for (eng::Status s = idx::idx_first(f, key_no, nullptr, 0); s == 0 && seen.size() < 100;
             s = idx::idx_next(f, key_no, nullptr, 0))
            seen.emplace_back(f.key_buf, f.key_buf + key_len);
        return seen;
    }
};

TEST_F(TreeOrder, TheTreeKeepsTheOrderOfEachKeyType) {
    // Each row pairs a key number with its key type, and key 2 also with its component list.
    const eng::KeyDesc keys[] = {{1, 1, nullptr}, {2, 8, int_then_desc}, {3, 3, nullptr}, {5, 5, nullptr},
                                 {0, 0, nullptr}};
    ASSERT_EQ(create(f, path(), keys), 0);
    int32_t rec = 1;
    // Records 1, 2 and 3 go to "b", "C" and "a"; with type 1 folding case, the walk must give a,
    // b, C.
    for (const char* s : {"b", "C", "a"}) ASSERT_EQ(idx::idx_insert(f, 1, s, rec++, nullptr, 0), 0);
    // Records 4 to 7. With the second component descending, (1, 9) and (1, 7) must come before (1,
    // 5), and all three before (2, 1).
    for (auto [a, b] : {std::pair{1, 5}, {2, 1}, {1, 9}, {1, 7}})
        ASSERT_EQ(idx::idx_insert(f, 2, join({i16(int16_t(a)), i16(int16_t(b))}).data(), rec++, nullptr, 0), 0);
    // Stored low byte first, INT16_MIN is {0x00, 0x80} and 0 is {0x00, 0x00}, so a bytewise order
    // would put 0 first; the walk expects true numeric order instead.
    for (int16_t v : std::initializer_list<int16_t>{0, INT16_MAX, INT16_MIN, -1})
        ASSERT_EQ(idx::idx_insert(f, 3, i16(v).data(), rec++, nullptr, 0), 0);
    for (int32_t v : {7, INT32_MIN, INT32_MAX, -7})
        ASSERT_EQ(idx::idx_insert(f, 5, i32(v).data(), rec++, nullptr, 0), 0);

    EXPECT_EQ(walk(1, 2), (std::vector<Bytes>{str("a"), str("b"), str("C")}));
    EXPECT_EQ(walk(2, 5), (std::vector<Bytes>{join({i16(1), i16(9)}), join({i16(1), i16(7)}),
                                              join({i16(1), i16(5)}), join({i16(2), i16(1)})}));
    EXPECT_EQ(walk(3, 2), (std::vector<Bytes>{i16(INT16_MIN), i16(-1), i16(0), i16(INT16_MAX)}));
    EXPECT_EQ(walk(5, 4), (std::vector<Bytes>{i32(INT32_MIN), i32(-7), i32(7), i32(INT32_MAX)}));
    // Type 1 finds regardless of case.
    EXPECT_EQ(idx::idx_find(f, 1, "c", 0, nullptr, 0), 1);
    // Record 2 is the one inserted with "C", found by searching for "c".
    EXPECT_EQ(f.rec_addr, 2);
}

TEST_F(TreeOrder, MostSignificantFirstFileConvertsOnlyTheNumbers) {
    // Order 2 makes the file store its numbers most significant byte first.
    ASSERT_EQ(create(f, path(), nullptr, 2), 0);
    for (const char* s : {"b", "a", "c"}) ASSERT_EQ(idx::idx_insert(f, 1, s, 1, nullptr, 0), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
    {
        const RawFile file(path());
        const uint8_t* b = file.block(0);
        // Each entry is 9 bytes: the length byte, key number, chunk, four address bytes, 'a' and
        // its zero. So free is 1006 - 3 x 9 = 979 = 0x03D3, stored high byte first.
        EXPECT_EQ(Bytes(b + 14, b + 16), (Bytes{0x00, 0x03})) << "entry_count 3";
        EXPECT_EQ(Bytes(b + 16, b + 18), (Bytes{0x03, 0xD3})) << "free_bytes 979";
        // The missing right sibling, -1, shows as four 0xFF bytes.
        EXPECT_EQ(Bytes(b + 4, b + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
        // First entry: length 8, key 1, chunk 0x80, record address 1, key "a".
        EXPECT_EQ(Bytes(b + 18, b + 27), (Bytes{8, 1, 0x80, 0x00, 0x00, 0x00, 0x01, 'a', 0}));
    }
    // Reopening and adding 200 keys forces a split, so the byte order is also checked in an
    // interior node. The new records take addresses 2 to 201.
    ASSERT_EQ(open(f, path()), 0);
    for (int n = 0; n < 200; ++n) ASSERT_EQ(idx::idx_insert(f, 1, key_of(n).c_str(), n + 2, nullptr, 0), 0);
    // "b" is still found after the split and still carries record 1.
    ASSERT_EQ(idx::idx_find(f, 1, "b", 0, nullptr, 0), 1);
    EXPECT_EQ(f.rec_addr, 1);
    ASSERT_EQ(eng::Mclose(&f), 0);

    const RawFile file(path());
    // RawFile takes the order from byte 8 of the header, which must not hold 1 here.
    ASSERT_TRUE(file.msb_first);
    const RawNode root = file.node(file.root());
    EXPECT_EQ(root.level, 1);
    ASSERT_GE(root.count, 1);
    EXPECT_EQ(Bytes(file.block(file.root()) + 0, file.block(file.root()) + 4), (Bytes{0, 0, 0, 0}))
        << "leftmost child 0";
    // The separator's child number is in the file's byte order too.
    const uint8_t* sep = file.block(file.root()) + 18;
    // The first separator's key is a zero-terminated string; its child number follows the key.
    const int klen = raw_key_length(0, sep + 7);
    // Child 1 appears as {0, 0, 0, 1}, high byte first.
    EXPECT_EQ(Bytes(sep + 7 + klen, sep + 11 + klen), (Bytes{0, 0, 0, 1}));
    // 3 first entries plus 200 more.
    EXPECT_EQ(leaf_entries(file).size(), 203u);
}

}  // namespace
}  // namespace ixt
