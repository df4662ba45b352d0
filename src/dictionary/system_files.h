// dictionary: the plain system files "Ret_sys.dat", "Ret_sys2.dat",
// "Tax_file.dat" and "Codes.dat": their contents in memory, their starting
// values in a new data set, and their exact byte images. Encoders write every
// field at its offset (numbers least significant byte first, IEEE floats) and
// decoders read them back; the programs do the file transfers themselves.
// Fields the programs give no meaning are named after their byte offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dictionary/date.h"

namespace dict {

// ---- "Ret_sys.dat" -----------------------------------------------------------

constexpr size_t system_file_size = 609;

struct SystemFile {
    DateRecord created;
    char version[4];          // data version, no NUL
    char reserved[18];
    int32_t v26;
    double v30[3];
    int32_t v54;
    char v58[4];
    double v62[7];
    double v118[5];
    double v158[24];
    double v350[31];
    int16_t v598;
    int32_t v600;
    int32_t v604;
    char status;              // status letter
};

// A new data set's system file, created on `created`.
SystemFile new_system_file(const DateRecord& created);
std::array<uint8_t, system_file_size> encode_system_file(const SystemFile& s);
void decode_system_file(const uint8_t* bytes, SystemFile* s);

// ---- "Ret_sys2.dat" ------------------------------------------------------------

constexpr int manager_rows = 8;
constexpr int manager_code_length = 8;
constexpr size_t manager_table_size = manager_rows * manager_code_length;   // 64
constexpr size_t settings_record_size = 395;
constexpr size_t settings_file_size = manager_table_size + settings_record_size;   // 459
constexpr int heading_lines = 4;
constexpr int heading_length = 30;

// Manager codes in memory: each row NUL-terminated.
using ManagerCodes = char[manager_rows][manager_code_length + 1];

struct HeadingLine {
    char text[heading_length + 1];   // the last byte is the line's terminator in the file
    uint8_t value;
};

// The system settings record, read by the screen library, the network
// use-control and the report output.
struct SettingsRecord {
    char business_name[30];          // report heading
    uint8_t v30[143];
    HeadingLine heading[heading_lines];   // line 4 has the byte v300 before its value
    uint8_t v300;
    uint8_t network;                 // 0: no network use-control
    uint8_t screen_saver;            // 0: off
    uint8_t v304, v305, v306, v307;
    uint8_t v308[5];
    uint8_t v313;
    int16_t day_counts[3];
    float v320, v324;
    uint8_t v328;
    uint8_t installed_modules;       // bit 0 always; optional programs found
    uint8_t v330;
    uint8_t v331[2];
    uint16_t year_start;             // day numbers
    uint16_t year_end;
    uint8_t v337[2];
    uint8_t colours[5];              // the screen colour table
    uint8_t v344, v345;
    uint8_t v346[15];
    float v361;
    uint8_t v365;
    uint8_t v366[4];
    uint8_t v370, v371, v372, v373;
    uint8_t v374[9];
    uint8_t second_printer;          // 12: no second printer
    uint8_t second_printer_port;     // counted from 1
    uint8_t v385;
    uint8_t first_printer_port;      // counted from 1
    uint8_t v387[8];
};

// The program's copies of the settings file's two parts.
extern ManagerCodes manager_codes;
extern SettingsRecord settings_rec;

// The constant starting values of a new data set (installed modules 1, year
// limits 0: the creating program computes those).
SettingsRecord new_settings();
void default_manager_codes(ManagerCodes& codes);

// Scrambled images: the 64 table bytes, the 395 record bytes (heading lines
// scrambled), and both together as the file holds them. The decoders undo
// the scrambling.
std::array<uint8_t, manager_table_size> encode_manager_codes(const ManagerCodes& codes);
void decode_manager_codes(const uint8_t* bytes, ManagerCodes& codes);
std::array<uint8_t, settings_record_size> encode_settings(const SettingsRecord& s);
void decode_settings(const uint8_t* bytes, SettingsRecord* s);
std::array<uint8_t, settings_file_size> encode_settings_file(const ManagerCodes& codes, const SettingsRecord& s);
void decode_settings_file(const uint8_t* bytes, ManagerCodes& codes, SettingsRecord* s);

// ---- "Tax_file.dat" -------------------------------------------------------------

constexpr size_t tax_record_size = 502;
constexpr int tax_records = 2;
constexpr size_t tax_file_size = tax_record_size * tax_records;   // 1004
constexpr int tax_periods = 12;

struct TaxPeriod {   // 40 bytes in the file
    double a;
    double b;
    float c;
    uint8_t d[4];
    double e;
    double f;
};

struct TaxRecord {
    uint8_t v0;
    DateRecord date_1;
    uint8_t v5;
    double v6;
    DateRecord date_2;
    DateRecord date_3;
    TaxPeriod periods[tax_periods];
};

using TaxFile = TaxRecord[tax_records];

TaxRecord new_tax_record(const DateRecord& created);
std::array<uint8_t, tax_file_size> encode_tax_file(const TaxFile& t);
void decode_tax_file(const uint8_t* bytes, TaxFile& t);

// ---- "Codes.dat" -------------------------------------------------------------------

constexpr int code_count = 20;
constexpr int rate_tables = 4;
constexpr int label_columns = 12;
constexpr int label_size = 5;   // four characters and a NUL
constexpr size_t rate_tables_size = rate_tables * code_count * 4;                     // 320
constexpr size_t label_table_size = size_t(code_count) * label_columns * label_size;  // 1200
constexpr size_t codes_file_size = rate_tables_size + label_table_size;               // 1520

struct CodeTables {
    float rates[rate_tables][code_count];
    char labels[code_count][label_columns][label_size];
};

CodeTables new_code_tables();
std::array<uint8_t, codes_file_size> encode_code_tables(const CodeTables& c);
void decode_code_tables(const uint8_t* bytes, CodeTables* c);

}  // namespace dict
