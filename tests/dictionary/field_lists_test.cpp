// Field lists against the record layouts, written here independently row by row;
// the storage each descriptor points at; the variables shared by old and current
// layouts of the converted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/dictionary.h"

namespace {

// Expected key part of one descriptor, compared with FieldDesc key_no, key_type and key_flag. The
// type is a byte, so the tables can hold either a number such as 0 or 3 or a character such as
// 'S'.
struct KeySpec {
    int16_t no;
    uint8_t type;
    char flag;
};

// Expectation for every field that is not a key: key number 0 and 'N' as both key type and key
// flag. Row uses it by default, so rows written with four values only describe the field's shape.
constexpr KeySpec N{0, 'N', 'N'};

// Fields first..last (numbered from 1) share one descriptor shape.
struct Row {
    // first and last are 1-based and inclusive. Each row must start at the field number after the
    // previous row's last; the descriptor test asserts this.
    int first;
    int last;
    // Expected descriptor type; the same character also selects the storage size and alignment
    // used in the storage test.
    char type;
    // For 'S' and 'B' this is the byte count of the storage. The tables give 1 for every numeric
    // type.
    int16_t length;
    KeySpec key = N;
};

// One test parameter: the descriptor array under test, its number of fields, the record object its
// pointers must point into, and the expected rows.
struct ListCase {
    std::string name;
    // Holds field_count descriptors followed by an end entry whose type must be 'E'.
    eng::FieldDesc* list;
    int field_count;
    // The record is held as an untyped pointer and a size, so cases over different record
    // structures fit in one vector. record_size bounds the pointer checks.
    const void* record;
    std::size_t record_size;
    std::vector<Row> rows;
};

// Rec is deduced from the record object, so sizeof(Rec) is the size of that object's structure.
// Passing a pointer would record the pointer's size instead and fail the bounds check.
template <typename Rec>
ListCase list_case(std::string name, eng::FieldDesc* list, int count, const Rec& rec,
                   std::vector<Row> rows) {
    return {std::move(name), list, count, &rec, sizeof(Rec), std::move(rows)};
}

// Each case's rows must cover 1..count with no gap. For example, accounts has rows 1, 2, 3, 4 and
// 5-6, which makes 6 fields. The old lists are checked against the same record objects as the
// current ones, so both layouts must point inside one structure.
std::vector<ListCase> all_lists() {
    using namespace dict;
    return {
        list_case("accounts", account_fields, 6, account_rec,
                  {{1, 1, 'S', 6, {1, 0, 'U'}},
                   {2, 2, 'S', 4},
                   {3, 3, 'S', 31},
                   {4, 4, 'B', 1},
                   {5, 6, 'D', 1}}),
        list_case("layaways", layaway_fields, 21, layaway_rec,
                  {{1, 1, 'S', 6, {1, 'S', 'D'}},
                   {2, 2, 'S', 11, {2, 'S', 'D'}},
                   {3, 3, 'S', 31},
                   {4, 4, 'S', 6},
                   {5, 6, 'S', 11},
                   {7, 7, 'B', 4},
                   {8, 11, 'B', 1},
                   {12, 12, 'S', 91},
                   {13, 13, 'S', 11},
                   {14, 16, 'I', 1},
                   {17, 17, 'F', 1},
                   {18, 21, 'D', 1}}),
        list_case("lay_indx", lay_index_fields, 4, lay_index_rec,
                  {{1, 1, 'S', 6, {1, 'S', 'D'}},
                   {2, 2, 'S', 17, {2, 'S', 'D'}},
                   {3, 3, 'S', 31},
                   {4, 4, 'F', 1}}),
        list_case("inventory", inventory_fields, 51, inventory_rec,
                  {{1, 1, 'S', 16, {1, 0, 'U'}},
                   {2, 2, 'S', 21, {2, 0, 'D'}},
                   {3, 3, 'S', 16, {3, 0, 'D'}},
                   {4, 4, 'S', 31, {4, 0, 'D'}},
                   {5, 6, 'S', 6},
                   {7, 11, 'B', 1},
                   {12, 13, 'I', 1},
                   {14, 15, 'F', 1},
                   {16, 16, 'D', 1},
                   {17, 17, 'F', 1},
                   {18, 18, 'F', 1},
                   {19, 20, 'B', 1},
                   {21, 29, 'F', 1},
                   {30, 30, 'D', 1},
                   {31, 32, 'F', 1},
                   {33, 33, 'I', 1},
                   {34, 46, 'F', 1},
                   {47, 47, 'B', 48},
                   {48, 48, 'B', 144},
                   {49, 51, 'F', 1}}),
        list_case("inventory_old", inventory_old_fields, 48, inventory_rec,
                  {{1, 1, 'S', 16, {1, 0, 'U'}},
                   {2, 2, 'S', 21, {2, 0, 'D'}},
                   {3, 3, 'S', 16, {3, 0, 'D'}},
                   {4, 4, 'S', 31, {4, 0, 'D'}},
                   {5, 6, 'S', 6},
                   {7, 11, 'B', 1},
                   {12, 13, 'I', 1},
                   {14, 15, 'F', 1},
                   {16, 16, 'D', 1},
                   {17, 17, 'F', 1},
                   {18, 26, 'F', 1},
                   {27, 27, 'D', 1},
                   {28, 29, 'F', 1},
                   {30, 30, 'I', 1},
                   {31, 43, 'F', 1},
                   {44, 44, 'B', 48},
                   {45, 45, 'B', 144},
                   {46, 48, 'F', 1}}),
        list_case("suppliers", supplier_fields, 29, supplier_rec,
                  {{1, 1, 'S', 6, {1, 0, 'U'}},
                   {2, 3, 'S', 31},
                   {4, 4, 'S', 21},
                   {5, 5, 'S', 3},
                   {6, 6, 'S', 11},
                   {7, 8, 'S', 13},
                   {9, 9, 'S', 16},
                   {10, 13, 'S', 21},
                   {14, 14, 'S', 11},
                   {15, 15, 'I', 1},
                   {16, 22, 'F', 1},
                   {23, 23, 'I', 1},
                   {24, 24, 'F', 1},
                   {25, 25, 'S', 11},
                   {26, 26, 'F', 1},
                   {27, 27, 'B', 1},
                   {28, 28, 'D', 1},
                   {29, 29, 'S', 155}}),
        list_case("suppliers_old", supplier_old_fields, 25, supplier_rec,
                  {{1, 1, 'S', 6, {1, 0, 'U'}},
                   {2, 3, 'S', 31},
                   {4, 4, 'S', 21},
                   {5, 5, 'S', 3},
                   {6, 6, 'S', 11},
                   {7, 8, 'S', 13},
                   {9, 9, 'S', 16},
                   {10, 13, 'S', 21},
                   {14, 14, 'S', 11},
                   {15, 15, 'I', 1},
                   {16, 22, 'F', 1},
                   {23, 23, 'I', 1},
                   {24, 24, 'F', 1},
                   {25, 25, 'S', 11}}),
        list_case("ap_journal", ap_journal_fields, 8, ap_journal_rec,
                  {{1, 1, 'S', 26, {1, 0, 'D'}},
                   {2, 2, 'B', 4},
                   {3, 3, 'S', 11},
                   {4, 4, 'S', 6},
                   {5, 5, 'B', 1},
                   {6, 6, 'I', 1},
                   {7, 7, 'B', 4},
                   {8, 8, 'D', 1}}),
        list_case("ap_journal_old", ap_journal_old_fields, 7, ap_journal_rec,
                  {{1, 1, 'S', 16, {1, 0, 'D'}},
                   {2, 2, 'B', 4},
                   {3, 3, 'S', 11},
                   {4, 4, 'S', 6},
                   {5, 5, 'B', 1},
                   {6, 6, 'B', 4},
                   {7, 7, 'D', 1}}),
        list_case("tenders", tender_fields, 4, tender_rec,
                  {{1, 1, 'S', 20, {1, 'S', 'D'}},
                   {2, 2, 'F', 1},
                   {3, 3, 'S', 91},
                   {4, 4, 'B', 1}}),
        list_case("tenders_old", tender_old_fields, 2, tender_rec,
                  {{1, 1, 'S', 20, {1, 'S', 'D'}},
                   {2, 2, 'F', 1}}),
        list_case("network", network_fields, 5, network_rec,
                  {{1, 1, 'S', 20, {1, 0, 'D'}},
                   {2, 2, 'S', 17},
                   {3, 4, 'I', 1},
                   {5, 5, 'L', 1}}),
        list_case("po_header", po_header_fields, 17, po_header_rec,
                  {{1, 1, 'S', 6, {1, 0, 'U'}},
                   {2, 2, 'I', 1, {2, 3, 'D'}},
                   {3, 4, 'B', 1},
                   {5, 5, 'S', 6},
                   {6, 7, 'S', 11},
                   {8, 8, 'S', 31},
                   {9, 9, 'S', 11},
                   {10, 10, 'B', 1},
                   {11, 13, 'I', 1},
                   {14, 14, 'F', 1},
                   {15, 17, 'D', 1}}),
    };
}

// Bytes the engine reads or writes through a descriptor's pointer.
std::size_t storage_size(const eng::FieldDesc& d) {
    // Byte count the descriptor's pointer covers. Strings and byte blocks take the descriptor
    // length (inventory field 48 gives 144); 'I' takes 2, 'L' and 'F' take 4, and 'D' takes 8. An
    // unknown type yields 0, which the storage test rejects.
    switch (d.type) {
    case 'S':
    case 'B': return static_cast<std::size_t>(d.length);
    case 'I': return 2;
    case 'L':
    case 'F': return 4;
    case 'D': return 8;
    default: return 0;
    }
}

// Numeric types take the alignment of the C++ type of the same size; 'S' and 'B' are byte arrays
// and need none.
std::size_t alignment(char type) {
    switch (type) {
    case 'I': return alignof(int16_t);
    case 'L': return alignof(int32_t);
    case 'F': return alignof(float);
    case 'D': return alignof(double);
    default: return 1;
    }
}

// Test names and failure messages show the list's name instead of its bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class FieldList : public ::testing::TestWithParam<ListCase> {};

// expected_no carries the next field number across rows. After the loop it is one past the last
// field; accounts ends at 7, so 6 must equal field_count. The entry at that index must be the 'E'
// end entry.
TEST_P(FieldList, DescriptorsMatchTheLayoutAndEndAfterTheLastField) {
    const ListCase& c = GetParam();
    int expected_no = 1;
    for (const Row& row : c.rows) {
        // Stops at a gap or overlap in the table, so later descriptors are never compared with a
        // shifted row.
        ASSERT_EQ(row.first, expected_no) << "rows of the case table must be contiguous";
        for (int no = row.first; no <= row.last; ++no, ++expected_no) {
            // Field numbers are 1-based, while the array is 0-based.
            const eng::FieldDesc& d = c.list[no - 1];
            SCOPED_TRACE("field " + std::to_string(no));
            EXPECT_EQ(d.type, row.type);
            EXPECT_EQ(d.key_type, row.key.type);
            EXPECT_EQ(d.key_flag, row.key.flag);
            // spare must be zero in every descriptor, key or not.
            EXPECT_EQ(d.spare, 0);
            EXPECT_EQ(d.length, row.length);
            EXPECT_EQ(d.key_no, row.key.no);
        }
    }
    // field_count is also the index of the end entry read next, so the count is confirmed before
    // that read.
    ASSERT_EQ(expected_no - 1, c.field_count) << "case table covers the wrong number of fields";
    EXPECT_EQ(c.list[c.field_count].type, 'E');
}

// Each field's span [begin, end) must lie within the record and be aligned for its type, and no
// two spans may share a byte.
TEST_P(FieldList, EachFieldHasItsOwnStorageInsideTheRecord) {
    const ListCase& c = GetParam();
    const auto* rec_begin = static_cast<const unsigned char*>(c.record);
    const auto* rec_end = rec_begin + c.record_size;
    std::vector<std::pair<const unsigned char*, const unsigned char*>> spans;
    for (int i = 0; i < c.field_count; ++i) {
        const eng::FieldDesc& d = c.list[i];
        SCOPED_TRACE("field " + std::to_string(i + 1));
        const auto* begin = static_cast<const unsigned char*>(d.field);
        const auto* end = begin + storage_size(d);
        ASSERT_NE(d.field, nullptr);
        EXPECT_GT(storage_size(d), 0u);
        // A field may end exactly at the record's last byte, because end is one past the span.
        EXPECT_TRUE(begin >= rec_begin && end <= rec_end) << "outside the record structure";
        // The alignment is checked on the absolute address, not on the offset inside the record.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(begin) % alignment(d.type), 0u);
        spans.emplace_back(begin, end);
    }
    // Pairs sort by start address. Once sorted, any overlap shows up between neighbours, so
    // checking adjacent pairs is enough. Spans [0,6) and [6,10) pass, since 6 <= 6.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "two fields overlap";
}

// The generator names each instance after its case. Google Test only accepts letters, digits and
// underscores in these names.
INSTANTIATE_TEST_SUITE_P(Lists, FieldList, ::testing::ValuesIn(all_lists()),
                         [](const auto& info) { return info.param.name; });

// Old fields old_first..old_last are current fields cur_first onward.
struct Span {
    int old_first;
    int old_last;
    // Old field old_no maps to cur_first + (old_no - old_first). For inventory {18, 48, 21}, old
    // 18 is current 21 and old 48 is current 51.
    int cur_first;
};

// The spans and the added list must account for both counts. For inventory, spans of 17 and 31
// give 48 old fields, and 3 added fields make 51.
struct Conversion {
    std::string name;
    eng::FieldDesc* old_list;
    int old_count;
    eng::FieldDesc* cur_list;
    int cur_count;
    std::vector<Span> common;
    // Within each layout, old and current field numbers run from 1.
    std::vector<int> added;  // current fields no old field corresponds to
};

// The added numbers fill the gaps the spans leave in the current numbering. Inventory's 18-20 lie
// between current 17 and 21; ap_journal's 6 lies between the spans ending at 5 and starting at 7.
std::vector<Conversion> conversions() {
    using namespace dict;
    return {
        {"inventory", inventory_old_fields, 48, inventory_fields, 51,
         {{1, 17, 1}, {18, 48, 21}}, {18, 19, 20}},
        {"suppliers", supplier_old_fields, 25, supplier_fields, 29,
         {{1, 25, 1}}, {26, 27, 28, 29}},
        {"ap_journal", ap_journal_old_fields, 7, ap_journal_fields, 8,
         {{1, 5, 1}, {6, 7, 7}}, {6}},
        {"tenders", tender_old_fields, 2, tender_fields, 4,
         {{1, 2, 1}}, {3, 4}},
    };
}

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class OldAndCurrentLayout : public ::testing::TestWithParam<Conversion> {};

// Mapped fields must point at the same variable and have the same type. Fields only the current
// layout has must not share a byte with any old field, so writing one cannot change data the old
// layout reads.
TEST_P(OldAndCurrentLayout, CommonFieldsShareVariablesAndAddedFieldsHaveTheirOwn) {
    const Conversion& c = GetParam();
    int mapped = 0;
    for (const Span& s : c.common) {
        for (int old_no = s.old_first; old_no <= s.old_last; ++old_no, ++mapped) {
            // For ap_journal {6, 7, 7}, old 6 pairs with current 7 and old 7 with current 8.
            const int cur_no = s.cur_first + (old_no - s.old_first);
            SCOPED_TRACE("old field " + std::to_string(old_no) + ", current field " +
                         std::to_string(cur_no));
            EXPECT_EQ(c.old_list[old_no - 1].field, c.cur_list[cur_no - 1].field);
            EXPECT_EQ(c.old_list[old_no - 1].type, c.cur_list[cur_no - 1].type);
        }
    }
    // mapped counts every old field visited across all spans.
    ASSERT_EQ(mapped, c.old_count);
    // This compares counts only. Which current numbers are listed as added is shown by the loop
    // below, not by this line.
    ASSERT_EQ(mapped + static_cast<int>(c.added.size()), c.cur_count);

    for (int cur_no : c.added) {
        const eng::FieldDesc& added = c.cur_list[cur_no - 1];
        const auto* a_begin = static_cast<const unsigned char*>(added.field);
        const auto* a_end = a_begin + storage_size(added);
        for (int old_no = 1; old_no <= c.old_count; ++old_no) {
            const eng::FieldDesc& old = c.old_list[old_no - 1];
            const auto* o_begin = static_cast<const unsigned char*>(old.field);
            const auto* o_end = o_begin + storage_size(old);
            // Two half-open spans are disjoint when one ends at or before the other begins.
            EXPECT_TRUE(a_end <= o_begin || o_end <= a_begin)
                << "added field " << cur_no << " overlaps old field " << old_no;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, OldAndCurrentLayout, ::testing::ValuesIn(conversions()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
