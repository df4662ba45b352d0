// The byte images of the plain system files. Every field is put at its fixed
// offset; the other programs of the suite read the same offsets.
#include "dictionary/system_files.h"

#include <cstdio>
#include <cstring>

#include "dictionary/dictionary.h"
#include "dictionary/site_settings.h"
#include "platform/bytes.h"

namespace dict {

// These are the program-wide copies of the two parts of "Ret_sys2.dat". The encoders and decoders
// below never touch them directly; they take their data as arguments.
ManagerCodes manager_codes;
SettingsRecord settings_rec;

namespace {

// A date takes four bytes in the order day, month, year, weekday, and get_date reads back the same
// order.
void put_date(uint8_t* p, const DateRecord& d) {
    p[0] = d.day;
    p[1] = d.month;
    p[2] = d.year;
    p[3] = d.weekday;
}
DateRecord get_date(const uint8_t* p) { return DateRecord{p[0], p[1], p[2], p[3]}; }

// Consecutive doubles lie 8 bytes apart, so n values take 8n bytes. For example, v158[24] fills
// 158..349 and ends exactly where v350 begins.
void put_f64s(uint8_t* p, const double* v, int n) {
    for (int i = 0; i < n; ++i) plat::put_f64le(p + 8 * i, v[i]);
}
void get_f64s(const uint8_t* p, double* v, int n) {
    for (int i = 0; i < n; ++i) v[i] = plat::get_f64le(p + 8 * i);
}

// Scrambling: `sign` 1 stores, -1 reads back.
uint8_t shift(uint8_t c, int amount, int sign) { return uint8_t(c + sign * amount); }

}  // namespace

// ---- "Ret_sys.dat" -----------------------------------------------------------

SystemFile new_system_file(const DateRecord& created) {
    // Value-initialisation zeroes every field, so all counters and amount arrays not set below
    // start at 0.
    SystemFile s{};
    s.created = created;
    // Only the first four bytes of data_version are copied; the field has no room for a NUL.
    std::memcpy(s.version, data_version, sizeof s.version);
    std::memset(s.reserved, ' ', sizeof s.reserved);
    std::memset(s.v58, ' ', sizeof s.v58);
    s.v598 = 1;
    s.status = 'F';
    return s;
}

std::array<uint8_t, system_file_size> encode_system_file(const SystemFile& s) {
    std::array<uint8_t, system_file_size> b{};
    uint8_t* p = b.data();
    // The fields lie back to back with no gaps: the date at 0..3, version at 4..7, reserved at
    // 8..25, then v26 through v604, and status at 608, the last of the 609 bytes. Every byte of
    // the image is therefore written.
    put_date(p + 0, s.created);
    std::memcpy(p + 4, s.version, 4);
    std::memcpy(p + 8, s.reserved, 18);
    plat::put_i32le(p + 26, s.v26);
    put_f64s(p + 30, s.v30, 3);
    plat::put_i32le(p + 54, s.v54);
    std::memcpy(p + 58, s.v58, 4);
    put_f64s(p + 62, s.v62, 7);
    put_f64s(p + 118, s.v118, 5);
    put_f64s(p + 158, s.v158, 24);
    put_f64s(p + 350, s.v350, 31);
    plat::put_i16le(p + 598, s.v598);
    plat::put_i32le(p + 600, s.v600);
    plat::put_i32le(p + 604, s.v604);
    p[608] = uint8_t(s.status);
    return b;
}

// This mirrors encode_system_file offset by offset, and p must supply all 609 bytes.
void decode_system_file(const uint8_t* p, SystemFile* s) {
    s->created = get_date(p + 0);
    std::memcpy(s->version, p + 4, 4);
    std::memcpy(s->reserved, p + 8, 18);
    s->v26 = plat::get_i32le(p + 26);
    get_f64s(p + 30, s->v30, 3);
    s->v54 = plat::get_i32le(p + 54);
    std::memcpy(s->v58, p + 58, 4);
    get_f64s(p + 62, s->v62, 7);
    get_f64s(p + 118, s->v118, 5);
    get_f64s(p + 158, s->v158, 24);
    get_f64s(p + 350, s->v350, 31);
    s->v598 = plat::get_i16le(p + 598);
    s->v600 = plat::get_i32le(p + 600);
    s->v604 = plat::get_i32le(p + 604);
    s->status = char(p[608]);
}

// ---- "Ret_sys2.dat" ------------------------------------------------------------

namespace {

// Record offsets of the heading lines and of their value bytes.
constexpr size_t heading_offset[heading_lines] = {173, 205, 237, 269};
// The lines lie 32 bytes apart, starting at 173 (30 name bytes plus 143 bytes of v30). Each has 30
// text bytes, a terminator at +30 and its value at +31, so the first value sits at 204. The fourth
// line's terminator is at 299, byte 300 holds v300, and its value therefore moves to 301.
constexpr size_t heading_value_offset[heading_lines] = {204, 236, 268, 301};

}  // namespace

// Each heading line gets 30 blanks and a NUL at index 30, so the terminator byte written to the
// file is 0.
SettingsRecord new_settings() {
    SettingsRecord s{};
    const uint8_t line_values[heading_lines] = {16, 5, 14, 21};
    for (int i = 0; i < heading_lines; ++i) {
        std::memset(s.heading[i].text, ' ', heading_length);
        s.heading[i].text[heading_length] = '\0';
        s.heading[i].value = line_values[i];
    }
    s.v305 = 1;
    s.v306 = 3;
    s.v307 = 1;
    s.v313 = 1;
    s.day_counts[0] = 30;
    s.day_counts[1] = 60;
    s.day_counts[2] = 90;
    s.v320 = 1.0f;
    s.installed_modules = 1;
    s.v330 = 1;
    std::memset(s.colours, 0x1F, sizeof s.colours);
    s.v344 = 1;
    s.v345 = 1;
    s.v361 = 1.0f;
    s.v365 = 1;
    s.v370 = 1;
    s.v372 = 2;
    s.v373 = 2;
    return s;
}

void default_manager_codes(ManagerCodes& codes) {
    for (int r = 0; r < manager_rows; ++r) {
        // Row 0 gets the first-level code and rows 1..7 the second-level code. Only 8 characters
        // are copied, and the NUL goes at index 8.
        const char* code = r == 0 ? default_first_level_code : default_second_level_code;
        std::memcpy(codes[r], code, manager_code_length);
        codes[r][manager_code_length] = '\0';
    }
}

std::array<uint8_t, manager_table_size> encode_manager_codes(const ManagerCodes& codes) {
    std::array<uint8_t, manager_table_size> b{};
    for (int r = 0; r < manager_rows; ++r)
        for (int c = 0; c < manager_code_length; ++c)
            b[size_t(r * manager_code_length + c)] = shift(uint8_t(codes[r][c]), c + manager_code_shift, 1);
    return b;
}

void decode_manager_codes(const uint8_t* p, ManagerCodes& codes) {
    for (int r = 0; r < manager_rows; ++r) {
        for (int c = 0; c < manager_code_length; ++c)
            codes[r][c] = char(shift(p[r * manager_code_length + c], c + manager_code_shift, -1));
        codes[r][manager_code_length] = '\0';
    }
}

std::array<uint8_t, settings_record_size> encode_settings(const SettingsRecord& s) {
    std::array<uint8_t, settings_record_size> b{};
    uint8_t* p = b.data();
    std::memcpy(p + 0, s.business_name, 30);
    std::memcpy(p + 30, s.v30, 143);
    for (int i = 0; i < heading_lines; ++i) {
        uint8_t* line = p + heading_offset[i];
        // A blank (0x20) in a heading is stored as 0x31. The terminator byte at +30 is stored
        // without the shift, so a NUL stays 0 in the file.
        for (int c = 0; c < heading_length; ++c) line[c] = shift(uint8_t(s.heading[i].text[c]), heading_shift, 1);
        line[heading_length] = uint8_t(s.heading[i].text[heading_length]);
        p[heading_value_offset[i]] = s.heading[i].value;
    }
    // Together with the heading bytes, the fields from here to 387..394 cover every byte of the
    // 395-byte record without gaps.
    p[300] = s.v300;
    p[302] = s.network;
    p[303] = s.screen_saver;
    p[304] = s.v304;
    p[305] = s.v305;
    p[306] = s.v306;
    p[307] = s.v307;
    std::memcpy(p + 308, s.v308, 5);
    p[313] = s.v313;
    // The three signed 16-bit day counts sit at 314, 316 and 318.
    for (int i = 0; i < 3; ++i) plat::put_i16le(p + 314 + 2 * i, s.day_counts[i]);
    plat::put_f32le(p + 320, s.v320);
    plat::put_f32le(p + 324, s.v324);
    p[328] = s.v328;
    p[329] = s.installed_modules;
    p[330] = s.v330;
    std::memcpy(p + 331, s.v331, 2);
    plat::put_u16le(p + 333, s.year_start);
    plat::put_u16le(p + 335, s.year_end);
    std::memcpy(p + 337, s.v337, 2);
    std::memcpy(p + 339, s.colours, 5);
    p[344] = s.v344;
    p[345] = s.v345;
    std::memcpy(p + 346, s.v346, 15);
    plat::put_f32le(p + 361, s.v361);
    p[365] = s.v365;
    std::memcpy(p + 366, s.v366, 4);
    p[370] = s.v370;
    p[371] = s.v371;
    p[372] = s.v372;
    p[373] = s.v373;
    std::memcpy(p + 374, s.v374, 9);
    p[383] = s.second_printer;
    p[384] = s.second_printer_port;
    p[385] = s.v385;
    p[386] = s.first_printer_port;
    std::memcpy(p + 387, s.v387, 8);
    return b;
}

// This reverses encode_settings field by field. The heading terminator byte is copied unshifted
// into text[30], as it was written.
void decode_settings(const uint8_t* p, SettingsRecord* s) {
    std::memcpy(s->business_name, p + 0, 30);
    std::memcpy(s->v30, p + 30, 143);
    for (int i = 0; i < heading_lines; ++i) {
        const uint8_t* line = p + heading_offset[i];
        for (int c = 0; c < heading_length; ++c) s->heading[i].text[c] = char(shift(line[c], heading_shift, -1));
        s->heading[i].text[heading_length] = char(line[heading_length]);
        s->heading[i].value = p[heading_value_offset[i]];
    }
    s->v300 = p[300];
    s->network = p[302];
    s->screen_saver = p[303];
    s->v304 = p[304];
    s->v305 = p[305];
    s->v306 = p[306];
    s->v307 = p[307];
    std::memcpy(s->v308, p + 308, 5);
    s->v313 = p[313];
    for (int i = 0; i < 3; ++i) s->day_counts[i] = plat::get_i16le(p + 314 + 2 * i);
    s->v320 = plat::get_f32le(p + 320);
    s->v324 = plat::get_f32le(p + 324);
    s->v328 = p[328];
    s->installed_modules = p[329];
    s->v330 = p[330];
    std::memcpy(s->v331, p + 331, 2);
    s->year_start = plat::get_u16le(p + 333);
    s->year_end = plat::get_u16le(p + 335);
    std::memcpy(s->v337, p + 337, 2);
    std::memcpy(s->colours, p + 339, 5);
    s->v344 = p[344];
    s->v345 = p[345];
    std::memcpy(s->v346, p + 346, 15);
    s->v361 = plat::get_f32le(p + 361);
    s->v365 = p[365];
    std::memcpy(s->v366, p + 366, 4);
    s->v370 = p[370];
    s->v371 = p[371];
    s->v372 = p[372];
    s->v373 = p[373];
    std::memcpy(s->v374, p + 374, 9);
    s->second_printer = p[383];
    s->second_printer_port = p[384];
    s->v385 = p[385];
    s->first_printer_port = p[386];
    std::memcpy(s->v387, p + 387, 8);
}

std::array<uint8_t, settings_file_size> encode_settings_file(const ManagerCodes& codes, const SettingsRecord& s) {
    std::array<uint8_t, settings_file_size> b{};
    const auto table = encode_manager_codes(codes);
    const auto record = encode_settings(s);
    // The file holds the 64 scrambled code bytes at 0..63, followed by the 395-byte settings
    // record at 64..458.
    std::memcpy(b.data(), table.data(), table.size());
    std::memcpy(b.data() + manager_table_size, record.data(), record.size());
    return b;
}

void decode_settings_file(const uint8_t* bytes, ManagerCodes& codes, SettingsRecord* s) {
    // bytes must hold all 459 bytes of the file; the record part is decoded starting at offset 64.
    decode_manager_codes(bytes, codes);
    decode_settings(bytes + manager_table_size, s);
}

// ---- "Tax_file.dat" -------------------------------------------------------------

TaxRecord new_tax_record(const DateRecord& created) {
    // The creation date goes into all three dates and v0 becomes 1; everything else, including all
    // 12 periods, stays zero.
    TaxRecord t{};
    t.v0 = 1;
    t.date_1 = created;
    t.date_2 = created;
    t.date_3 = created;
    return t;
}

namespace {
// A period is 40 bytes: 8 + 8 + 4 + 4 + 8 + 8.
constexpr size_t period_size = 40;
// Periods start at 22 because v0 takes byte 0, date_1 1..4, v5 byte 5, v6 6..13, date_2 14..17 and
// date_3 18..21. Twelve periods of 40 bytes end at 502, exactly the record size.
constexpr size_t periods_offset = 22;
}  // namespace

std::array<uint8_t, tax_file_size> encode_tax_file(const TaxFile& t) {
    std::array<uint8_t, tax_file_size> b{};
    for (int r = 0; r < tax_records; ++r) {
        // Record r starts at 502r, so the second record begins at byte 502.
        uint8_t* p = b.data() + r * tax_record_size;
        const TaxRecord& rec = t[r];
        p[0] = rec.v0;
        put_date(p + 1, rec.date_1);
        p[5] = rec.v5;
        plat::put_f64le(p + 6, rec.v6);
        put_date(p + 14, rec.date_2);
        put_date(p + 18, rec.date_3);
        for (int i = 0; i < tax_periods; ++i) {
            // Period i starts at 22 + 40i; the last one (i = 11) fills 462..501.
            uint8_t* e = p + periods_offset + i * period_size;
            const TaxPeriod& pe = rec.periods[i];
            plat::put_f64le(e + 0, pe.a);
            plat::put_f64le(e + 8, pe.b);
            plat::put_f32le(e + 16, pe.c);
            std::memcpy(e + 20, pe.d, 4);
            plat::put_f64le(e + 24, pe.e);
            plat::put_f64le(e + 32, pe.f);
        }
    }
    return b;
}

void decode_tax_file(const uint8_t* bytes, TaxFile& t) {
    for (int r = 0; r < tax_records; ++r) {
        // This mirrors encode_tax_file, and bytes must hold both records, 1004 bytes in all.
        const uint8_t* p = bytes + r * tax_record_size;
        TaxRecord& rec = t[r];
        rec.v0 = p[0];
        rec.date_1 = get_date(p + 1);
        rec.v5 = p[5];
        rec.v6 = plat::get_f64le(p + 6);
        rec.date_2 = get_date(p + 14);
        rec.date_3 = get_date(p + 18);
        for (int i = 0; i < tax_periods; ++i) {
            const uint8_t* e = p + periods_offset + i * period_size;
            TaxPeriod& pe = rec.periods[i];
            pe.a = plat::get_f64le(e + 0);
            pe.b = plat::get_f64le(e + 8);
            pe.c = plat::get_f32le(e + 16);
            std::memcpy(pe.d, e + 20, 4);
            pe.e = plat::get_f64le(e + 24);
            pe.f = plat::get_f64le(e + 32);
        }
    }
}

// ---- "Codes.dat" -------------------------------------------------------------------

CodeTables new_code_tables() {
    CodeTables c{};
    for (int code = 0; code < code_count; ++code) {
        // Codes 0 and 2..8, eight of the twenty, get nonzero rates in tables 1 and 3 only. Code 1,
        // codes 9..19, and all codes in tables 0 and 2 stay 0.
        const bool taxed = code == 0 || (code >= 2 && code <= 8);
        c.rates[1][code] = taxed ? 0.08f : 0.0f;
        c.rates[3][code] = taxed ? 0.07f : 0.0f;
        for (int col = 0; col < label_columns; ++col)
            std::snprintf(c.labels[code][col], label_size, "%4.0d", col + 1);
    }
    return c;
}

std::array<uint8_t, codes_file_size> encode_code_tables(const CodeTables& c) {
    std::array<uint8_t, codes_file_size> b{};
    for (int t = 0; t < rate_tables; ++t)
        for (int code = 0; code < code_count; ++code)
            plat::put_f32le(b.data() + 4 * (t * code_count + code), c.rates[t][code]);
    // The labels are copied raw, NULs included, as 20 × 12 × 5 = 1200 bytes after the 320 rate
    // bytes, for 1520 bytes in all.
    std::memcpy(b.data() + rate_tables_size, c.labels, label_table_size);
    return b;
}

void decode_code_tables(const uint8_t* bytes, CodeTables* c) {
    for (int t = 0; t < rate_tables; ++t)
        for (int code = 0; code < code_count; ++code)
            c->rates[t][code] = plat::get_f32le(bytes + 4 * (t * code_count + code));
    // This mirrors encode_code_tables, so bytes must hold all 1520 bytes.
    std::memcpy(c->labels, bytes + rate_tables_size, label_table_size);
}

}  // namespace dict
