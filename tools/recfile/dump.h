// recfile: the records of a dictionary layout in the order of a key, as CSV
// (RFC 4180, header row), JSON lines or SQL that sqlite3 loads as it stands.
// Texts are turned from code page 437 into UTF-8; byte fields are written as
// hexadecimal (a BLOB in SQL); every row starts with the record's address.
#pragma once

#include <ostream>
#include <string>

#include "recfile/layouts.h"

namespace rf {

enum class Format { csv, jsonl, sql };

struct DumpOptions {
    const Layout* layout = nullptr;
    int key = 1;                 // 1..15, or 19 for record address order
    Format format = Format::csv;
    bool progress = false;
};

// 0 when every record was written; 1 when some could not be (each named on `err`).
int dump(const std::string& path, const DumpOptions& options, std::ostream& out, std::ostream& err);

// A JSON string of the text (control characters escaped; UTF-8 kept).
std::string json_string(const std::string& s);

// Code page 437 text as UTF-8.
std::string utf8_of_cp437(const std::string& text);

}  // namespace rf
