// The plain system files: the images of a new data set against bytes built here
// from the documented layouts, fields at their offsets, scrambling, and the
// readers giving the values back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dictionary/site_settings.h"
#include "dictionary/system_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These four bytes appear as-is at the start of the system file image and in the date fields of
// the tax records.
const dict::DateRecord created{15, 6, 96, 1};  // Monday 15 July 1996

// at() throws on an offset past the vector's end, so a wrong offset fails the test rather than
// writing out of bounds.
void put(Bytes& b, size_t off, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b.at(off++) = x;
}
void fill(Bytes& b, size_t off, size_t n, uint8_t v) {
    for (size_t i = 0; i < n; ++i) b.at(off + i) = v;
}
// Turns an encoder's fixed-size array into a vector, so EXPECT_EQ can compare it with an expected
// image and print the difference.
template <size_t N>
Bytes as_bytes(const std::array<uint8_t, N>& a) { return Bytes(a.begin(), a.end()); }

// Little-endian IEEE single precision of the values the layouts use.
constexpr std::initializer_list<uint8_t> f32_one = {0x00, 0x00, 0x80, 0x3F};
constexpr std::initializer_list<uint8_t> f32_0_08 = {0x0A, 0xD7, 0xA3, 0x3D};
constexpr std::initializer_list<uint8_t> f32_0_07 = {0x29, 0x5C, 0x8F, 0x3D};

// Everything not set here must be zero: the date at 0-3, the version text at 4-7, blanks at 8-25
// and 58-61, the 16-bit value 1 at 598, and 'F' in the last of the 609 bytes.
TEST(SystemFile, NewImageMatchesTheLayout) {
    Bytes want(609, 0);
    put(want, 0, {15, 6, 96, 1});
    put(want, 4, {'4', '.', '0', '5'});
    fill(want, 8, 18, ' ');
    fill(want, 58, 4, ' ');
    put(want, 598, {1, 0});
    put(want, 608, {'F'});
    EXPECT_EQ(as_bytes(dict::encode_system_file(dict::new_system_file(created))), want);
}

// Arrays of doubles take 8 bytes per element: v30[2] is at 30 + 16 = 46, v118[4] at 150, and
// v350[30] at 590. All values are little-endian.
TEST(SystemFile, FieldsSitAtTheirOffsetsAndReadBack) {
    dict::SystemFile s = dict::new_system_file(created);
    s.v26 = 0x11223344;
    s.v30[2] = -2.5;            // 0xC004000000000000
    s.v54 = -2;
    s.v62[0] = 1.0;             // 0x3FF0000000000000
    s.v118[4] = 1.0;
    s.v158[0] = 1.0;
    s.v350[30] = 1.0;
    s.v598 = 0x0102;
    s.v600 = 0x01020304;
    s.v604 = -1;
    const Bytes b = as_bytes(dict::encode_system_file(s));
    const Bytes one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(Bytes(b.begin() + 26, b.begin() + 30), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Bytes(b.begin() + 46, b.begin() + 54), (Bytes{0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
    EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 58), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(b.begin() + 62, b.begin() + 70), one);
    EXPECT_EQ(Bytes(b.begin() + 150, b.begin() + 158), one);
    EXPECT_EQ(Bytes(b.begin() + 158, b.begin() + 166), one);
    EXPECT_EQ(Bytes(b.begin() + 590, b.begin() + 598), one);
    // From 598: 0x0102 gives 2,1; 0x01020304 gives 4,3,2,1; and -1 gives four 0xFF. The final 'F'
    // is left from the new file.
    EXPECT_EQ(Bytes(b.begin() + 598, b.begin() + 609), (Bytes{2, 1, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 'F'}));

    dict::SystemFile back{};
    dict::decode_system_file(b.data(), &back);
    // Re-encoding the decoded record must reproduce every byte, so nothing the encoder writes is
    // lost on decoding.
    EXPECT_EQ(as_bytes(dict::encode_system_file(back)), b);
    EXPECT_EQ(back.v26, 0x11223344);
    EXPECT_EQ(back.v30[2], -2.5);
    EXPECT_EQ(back.v598, 0x0102);
    EXPECT_EQ(back.v604, -1);
    EXPECT_EQ(back.created.year, 96);
    EXPECT_EQ(std::memcmp(back.version, "4.05", 4), 0);
}

// The settings file of a new data set, as newbase completes it: year limits of
// 1996 and three optional programs found.
Bytes new_settings_image() {
    // The 459-byte file holds eight 8-character manager codes, then the settings record from
    // offset 64. Code character c of row r is stored at byte 8r + c, with c and manager_code_shift
    // added to it.
    Bytes want(459, 0);
    for (int r = 0; r < 8; ++r) {
        const char* code = r == 0 ? "qrovelit" : "tkbudsow";
        for (int c = 0; c < 8; ++c) want[size_t(8 * r + c)] = uint8_t(code[c] + c + dict::manager_code_shift);
    }
    const size_t rec = 64;
    // The four heading lines start 32 bytes apart, and each holds 30 characters with heading_shift
    // added. The zero byte after each line's text is not shifted.
    for (size_t line : {173u, 205u, 237u, 269u}) fill(want, rec + line, 30, uint8_t(' ' + dict::heading_shift));
    put(want, rec + 204, {16});
    put(want, rec + 236, {5});
    put(want, rec + 268, {14});
    put(want, rec + 301, {21});
    put(want, rec + 305, {1, 3, 1});
    put(want, rec + 313, {1});
    put(want, rec + 314, {30, 0, 60, 0, 90, 0});
    put(want, rec + 320, f32_one);
    put(want, rec + 329, {11, 1});
    put(want, rec + 333, {0xF9, 0x88, 0x66, 0x8A});   // 35065 and 35430
    fill(want, rec + 339, 5, 0x1F);
    put(want, rec + 344, {1, 1});
    put(want, rec + 361, f32_one);
    put(want, rec + 365, {1});
    put(want, rec + 370, {1, 0, 2, 2});
    return want;
}

// The fields newbase sets are copied into the record before encoding, and the result must equal
// the image. Decoding must then return the plain codes and heading text.
TEST(SettingsFile, NewImageMatchesTheLayoutAndReadsBack) {
    dict::ManagerCodes codes;
    dict::default_manager_codes(codes);
    dict::SettingsRecord s = dict::new_settings();
    s.installed_modules = 11;
    s.year_start = 35065;
    s.year_end = 35430;
    const Bytes want = new_settings_image();
    const Bytes got = as_bytes(dict::encode_settings_file(codes, s));
    EXPECT_EQ(got, want);
    // The record in memory keeps its plain text.
    EXPECT_STREQ(s.heading[0].text, std::string(30, ' ').c_str());

    dict::ManagerCodes codes_back;
    dict::SettingsRecord back{};
    dict::decode_settings_file(want.data(), codes_back, &back);
    EXPECT_STREQ(codes_back[0], "qrovelit");
    for (int r = 1; r < 8; ++r) EXPECT_STREQ(codes_back[r], "tkbudsow");
    for (const auto& line : back.heading) EXPECT_STREQ(line.text, std::string(30, ' ').c_str());
    EXPECT_EQ(back.heading[3].value, 21);
    EXPECT_EQ(back.day_counts[0], 30);
    EXPECT_EQ(back.day_counts[2], 90);
    EXPECT_EQ(back.year_start, 35065);
    EXPECT_EQ(back.year_end, 35430);
    EXPECT_EQ(back.v361, 1.0f);
    EXPECT_EQ(back.colours[4], 0x1F);
    EXPECT_EQ(back.installed_modules, 11);
}

TEST(SettingsFile, ScramblingWrapsAndSwitchesSitAtTheirOffsets) {
    dict::ManagerCodes codes;
    dict::default_manager_codes(codes);
    codes[7][7] = char(0xFF);   // wraps modulo 256
    dict::SettingsRecord s = dict::new_settings();
    std::memcpy(s.heading[2].text, "\xF8Main Street", 12);
    std::memcpy(s.business_name, "Corner Store", 12);
    s.v300 = 0x55;
    s.network = 1;
    s.screen_saver = 2;
    s.second_printer = 12;
    s.second_printer_port = 2;
    s.first_printer_port = 1;
    s.v387[7] = 0xAA;
    const Bytes b = as_bytes(dict::encode_settings_file(codes, s));
    EXPECT_EQ(b[63], uint8_t(0xFF + 7 + dict::manager_code_shift));
    EXPECT_EQ(b[64 + 237], uint8_t(0xF8 + dict::heading_shift));
    EXPECT_EQ(b[64 + 238], uint8_t('M' + dict::heading_shift));
    EXPECT_EQ(b[64 + 267], 0);      // terminator of line 3 unchanged
    EXPECT_EQ(std::memcmp(&b[64], "Corner Store", 12), 0);
    EXPECT_EQ(b[64 + 300], 0x55);
    EXPECT_EQ(b[64 + 302], 1);
    EXPECT_EQ(b[64 + 303], 2);
    // Record offsets 383-386 hold the second printer, its port, a zero byte and the first
    // printer's port.
    EXPECT_EQ(Bytes(b.begin() + 64 + 383, b.begin() + 64 + 387), (Bytes{12, 2, 0, 1}));
    EXPECT_EQ(b[458], 0xAA);

    dict::ManagerCodes codes_back;
    dict::SettingsRecord back{};
    dict::decode_settings_file(b.data(), codes_back, &back);
    EXPECT_EQ(uint8_t(codes_back[7][7]), 0xFF);
    EXPECT_EQ(std::memcmp(back.heading[2].text, "\xF8Main Street", 12), 0);
    EXPECT_EQ(back.network, 1);
    EXPECT_EQ(back.first_printer_port, 1);
    EXPECT_EQ(as_bytes(dict::encode_settings_file(codes_back, back)), b);
}

// Two 502-byte records. A new record has 1 at byte 0, the date at 1-4, and the date twice more at
// 14-21. In a period entry, c is the float at +16, d starts at +20, and f is the double at +32, so
// 1.0 puts 0xF0 at +38 and 0x3F at +39. For entry 11 of the second record, 502 + 22 + 440 = 964.
TEST(TaxFile, NewImageHasTwoEqualRecordsAndReadsBack) {
    Bytes record(502, 0);
    put(record, 0, {1, 15, 6, 96, 1});
    put(record, 14, {15, 6, 96, 1, 15, 6, 96, 1});
    Bytes want = record;
    want.insert(want.end(), record.begin(), record.end());

    dict::TaxFile t = {dict::new_tax_record(created), dict::new_tax_record(created)};
    EXPECT_EQ(as_bytes(dict::encode_tax_file(t)), want);

    // Period entries: 40 bytes each from offset 22; the second record from 502.
    t[1].periods[11].c = 1.0f;
    t[1].periods[11].d[3] = 0x77;
    t[1].periods[11].f = 1.0;
    t[0].v6 = 1.0;
    const Bytes b = as_bytes(dict::encode_tax_file(t));
    const size_t entry = 502 + 22 + 11 * 40;
    EXPECT_EQ(Bytes(b.begin() + entry + 16, b.begin() + entry + 20), Bytes(f32_one));
    EXPECT_EQ(b[entry + 23], 0x77);
    EXPECT_EQ(b[entry + 39], 0x3F);
    EXPECT_EQ(b[entry + 38], 0xF0);
    // v6 is a double at 6-13, so 1.0 leaves 0x3F in byte 13.
    EXPECT_EQ(b[13], 0x3F);

    dict::TaxFile back{};
    dict::decode_tax_file(b.data(), back);
    EXPECT_EQ(back[1].periods[11].c, 1.0f);
    EXPECT_EQ(back[1].periods[11].f, 1.0);
    EXPECT_EQ(back[0].v6, 1.0);
    EXPECT_EQ(back[1].date_3.month, 6);
    EXPECT_EQ(as_bytes(dict::encode_tax_file(back)), b);
}

TEST(CodesFile, NewImageMatchesTheLayoutAndReadsBack) {
    // Four rate tables of 20 floats sit at 0, 80, 160 and 240; only tables 1 and 3 are filled, and
    // codes 1 and 9 stay zero. From 320 come 20 rows of 12 five-byte labels, four characters and a
    // NUL, ending at 1520.
    Bytes want(1520, 0);
    for (int code : {0, 2, 3, 4, 5, 6, 7, 8}) {
        put(want, 80 + 4 * size_t(code), f32_0_08);
        put(want, 240 + 4 * size_t(code), f32_0_07);
    }
    const char* labels[12] = {"   1", "   2", "   3", "   4", "   5", "   6",
                              "   7", "   8", "   9", "  10", "  11", "  12"};
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 12; ++c) std::memcpy(&want[320 + 5 * size_t(12 * r + c)], labels[c], 4);
    EXPECT_EQ(as_bytes(dict::encode_code_tables(dict::new_code_tables())), want);

    dict::CodeTables back{};
    dict::decode_code_tables(want.data(), &back);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(back.rates[t][1], 0.0f);
    // Table 1 entry 8 sits at 80 + 32 = 112.
    EXPECT_EQ(back.rates[1][8], 0.08f);
    EXPECT_EQ(back.rates[3][0], 0.07f);
    EXPECT_EQ(back.rates[3][9], 0.0f);
    EXPECT_STREQ(back.labels[19][11], "  12");
    EXPECT_STREQ(back.labels[0][0], "   1");
}

}  // namespace
