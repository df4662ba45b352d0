// The packed record: its bytes, its two checksums and reading it back through
// lists of other lengths and shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/record.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The documented checksum rule, written out again: add the byte as a signed
// 8-bit number, shift left by one, all in 16 bits.
uint16_t documented_sum(uint16_t sum, int byte) { return uint16_t((sum + int8_t(uint8_t(byte))) << 1); }

// The variables the descriptors point at; each test zero-initialises one with {}, so every string
// starts empty and every number at zero.
struct Rec {
    char key[6];
    char name[31];
    int16_t count;
    uint8_t blob[4];
    double amount;
};

// Builds a string descriptor in the FieldDesc order type, key type, key flag, 0, length, key
// number, variable; the defaults make a non-key field ('N', 'N', key 0).
eng::FieldDesc S(void* v, int16_t len, uint8_t key_type = 'N', char flag = 'N', int16_t key = 0) {
    return eng::FieldDesc{'S', key_type, flag, 0, len, key, v};
}
// Type 'E' ends a list; the expected list sums below take no bytes from it.
const eng::FieldDesc end_of_list{'E', 'N', 'N', 0, 0, 0, nullptr};

TEST(Packed, TwelveByteExample) {
    Rec r{};
    std::strcpy(r.key, "A1");
    eng::FieldDesc list[] = {S(r.key, 6, 0, 'U', 1), S(r.name, 31), end_of_list};

    // Four bytes per descriptor (type, key type, flag and key number), for the two fields only.
    uint16_t list_sum = 0;
    for (int b : {int('S'), 0, int('U'), 1, int('S'), int('N'), int('N'), 0}) list_sum = documented_sum(list_sum, b);
    // Twelve bytes: two sums, the tag 7, the 2-byte index 0 of the key field, "A1" with its zero
    // byte, and 0xFF 0xFF to end; the empty name is not stored at all.
    Bytes expected = {0, 0, 0, 0, 7, 0, 0, 'A', '1', 0, 0xFF, 0xFF};
    expected[0] = uint8_t(list_sum);
    expected[1] = uint8_t(list_sum >> 8);
    // The data sum starts at byte 4, so it covers the tag too.
    uint16_t data_sum = 0;
    for (size_t i = 4; i < expected.size(); ++i) data_sum = documented_sum(data_sum, expected[i]);
    expected[2] = uint8_t(data_sum);
    expected[3] = uint8_t(data_sum >> 8);

    uint8_t buf[64];
    ASSERT_EQ(eng::pack_record(list, buf, sizeof buf, 7), 12);
    EXPECT_EQ(Bytes(buf, buf + 12), expected);

    // Read back through a list whose second field has another length.
    Rec back{};
    // Prefilled so that the empty result proves the reader cleared the variable.
    std::strcpy(back.name, "left over");
    eng::FieldDesc reader[] = {S(back.key, 6, 0, 'U', 1), S(back.name, 20), end_of_list};
    uint8_t tag = 0;
    ASSERT_EQ(eng::unpack_record(buf, 12, reader, &tag), 0);
    EXPECT_STREQ(back.key, "A1");
    EXPECT_STREQ(back.name, "") << "an absent field reads back empty";
    EXPECT_EQ(tag, 7);
}

TEST(Packed, ChecksumsRefuseOtherListsAndDamage) {
    Rec r{};
    std::strcpy(r.key, "KEY");
    std::strcpy(r.name, "some name");
    r.count = 12;
    eng::FieldDesc list[] = {S(r.key, 6, 0, 'U', 1), S(r.name, 31),
                             {'I', 'N', 'N', 0, 1, 0, &r.count}, end_of_list};
    uint8_t buf[128];
    const int32_t n = eng::pack_record(list, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);

    Rec back{};
    uint8_t tag = 0;
    // Differs from the packing list only in the key flag ('D' for 'U'), which changes the list
    // sum, hence -20.
    eng::FieldDesc other_shape[] = {S(back.key, 6, 0, 'D', 1), S(back.name, 31),
                                    {'I', 'N', 'N', 0, 1, 0, &back.count}, end_of_list};
    EXPECT_EQ(eng::unpack_record(buf, size_t(n), other_shape, &tag), -20);

    std::strcpy(back.name, "untouched");
    eng::FieldDesc reader[] = {S(back.key, 6, 0, 'U', 1), S(back.name, 31),
                               {'I', 'N', 'N', 0, 1, 0, &back.count}, end_of_list};
    buf[n - 4] ^= 0x01;  // a byte of the integer, near the end where the sum reaches
    // -21 is the data sum failing, where -20 above was the list sum.
    EXPECT_EQ(eng::unpack_record(buf, size_t(n), reader, &tag), -21);
    EXPECT_STREQ(back.name, "untouched") << "a refused record changes no variable";
}

TEST(Packed, DataChecksumOfRecordsOfEveryLength) {
    // The documented rule over every byte from byte 4, against the engine's sum.
    uint32_t x = 12345;
    Bytes rec(700);
    // A fixed linear congruential sequence, so the bytes are the same on every run.
    for (uint8_t& b : rec) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    for (size_t n : {size_t(0), size_t(4), size_t(5), size_t(19), size_t(20), size_t(21), size_t(36), size_t(255),
                     size_t(700)}) {
        uint16_t sum = 0;
        // The sum starts at byte 4, so the lengths 0 and 4 expect 0.
        for (size_t i = 4; i < n; ++i) sum = documented_sum(sum, rec[i]);
        EXPECT_EQ(eng::data_checksum(rec.data(), n), sum) << n;
    }
    // And the list checksum over lists of one to nine descriptors.
    std::vector<eng::FieldDesc> list;
    // One variable for every descriptor; the list sum takes nothing from the variable or the
    // length.
    char v[4] = {};
    for (int count = 1; count <= 9; ++count) {
        list.assign(size_t(count), eng::FieldDesc{});
        uint16_t sum = 0;
        for (int i = 0; i < count; ++i) {
            // Cycles through the eight type letters; for count 1 and i 0 the index is 1, giving
            // 'I'.
            const char type = "SIDLFBHX"[(i * 5 + count) % 8];
            // The key type is i itself when i is a multiple of 3, else 'N'; the flag is 'U' on odd
            // i; the key number is i, summed as one byte.
            list[size_t(i)] = eng::FieldDesc{type, uint8_t(i % 3 ? 'N' : i), i % 2 ? 'U' : 'N', 0, 4, int16_t(i), v};
            for (int b : {int(type), int(list[size_t(i)].key_type), int(list[size_t(i)].key_flag), i})
                sum = documented_sum(sum, b);
        }
        // The terminator is appended after the sum is worked out, so list_checksum has to stop at
        // it.
        list.push_back(end_of_list);
        EXPECT_EQ(eng::list_checksum(list.data()), sum) << count;
    }
}

TEST(Packed, LongStoredStringIsCutAndZeroNumbersAreLeftOut) {
    Rec r{};
    std::strcpy(r.name, "ABCDEFGHIJ");
    r.count = 0;
    r.amount = 2.5;
    eng::FieldDesc list[] = {S(r.name, 31), {'I', 'N', 'N', 0, 1, 0, &r.count},
                             {'D', 'N', 'N', 0, 1, 0, &r.amount}, end_of_list};
    uint8_t buf[128];
    const int32_t n = eng::pack_record(list, buf, sizeof buf, 0);
    // head, index + 11 bytes of text, index + 8 bytes of double, terminator
    ASSERT_EQ(n, 5 + 2 + 11 + 2 + 8 + 2);

    Rec back{};
    // The reader's first descriptor is a 6-byte string and fields match by index, so the stored
    // name arrives cut to five characters plus its zero byte; count starts at 99 so that reading 0
    // proves an absent integer is cleared.
    back.count = 99;
    eng::FieldDesc reader[] = {S(back.key, 6), {'I', 'N', 'N', 0, 1, 0, &back.count},
                               {'D', 'N', 'N', 0, 1, 0, &back.amount}, end_of_list};
    uint8_t tag = 0;
    ASSERT_EQ(eng::unpack_record(buf, size_t(n), reader, &tag), 0);
    EXPECT_STREQ(back.key, "ABCDE");
    EXPECT_EQ(back.count, 0);
    EXPECT_EQ(back.amount, 2.5);
}

TEST(Packed, ByteFieldsCarryTheirLengthAndAreBounded) {
    Rec r{};
    std::memcpy(r.blob, "\x01\x02\x03\x04", 4);
    // The eighth value, 4, is the size of the variable; the packed field carries a 2-byte length
    // before its bytes.
    eng::FieldDesc list[] = {{'B', 'N', 'N', 0, 4, 0, r.blob, 4}, end_of_list};
    uint8_t buf[64];
    const int32_t n = eng::pack_record(list, buf, sizeof buf, 0);
    ASSERT_EQ(n, 5 + 2 + 2 + 4 + 2);
    // From byte 7, after the head and the index: the length 4, 0, low byte first, then the four
    // bytes.
    EXPECT_EQ(Bytes(buf + 7, buf + 13), (Bytes{4, 0, 1, 2, 3, 4}));

    Rec back{};
    eng::FieldDesc reader[] = {{'B', 'N', 'N', 0, 1, 0, back.blob, 4}, end_of_list};
    uint8_t tag = 0;
    ASSERT_EQ(eng::unpack_record(buf, size_t(n), reader, &tag), 0);
    EXPECT_EQ(reader[0].length, 4) << "the stored length becomes the descriptor's";
    EXPECT_EQ(std::memcmp(back.blob, r.blob, 4), 0);

    uint8_t small[2];
    eng::FieldDesc narrow[] = {{'B', 'N', 'N', 0, 2, 0, small, 2}, end_of_list};
    EXPECT_EQ(eng::unpack_record(buf, size_t(n), narrow, &tag), -21)
        << "a stored byte field longer than its variable is refused, not copied past it";
}

TEST(Packed, RecordThatDoesNotFitIsRefused) {
    Rec r{};
    std::strcpy(r.name, "0123456789");
    eng::FieldDesc list[] = {S(r.name, 31), end_of_list};
    uint8_t buf[32];
    // Exactly 20 bytes: head 5, index 2, 11 bytes of text, end 2; with one byte less pack_record
    // returns -1.
    EXPECT_EQ(eng::pack_record(list, buf, 5 + 2 + 11 + 2, 0), 20);
    EXPECT_EQ(eng::pack_record(list, buf, 5 + 2 + 11 + 1, 0), -1);
}

}  // namespace
