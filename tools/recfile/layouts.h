// recfile: the record layouts of the data dictionary that `--layout NAME`
// names, with a column name per field, and the decoding of a packed record by
// a layout without touching the dictionary's record variables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/field.h"

namespace rf {

struct Layout {
    const char* name;              // as given after --layout
    const char* file;              // the data file it describes
    const eng::FieldDesc* fields;  // the dictionary's field list
    const eng::KeyDesc* keys;      // key descriptor table, or null
    std::vector<std::string> columns;   // one per field
    uint16_t checksum = 0;              // of the field list, as stored records carry it
};

const std::vector<Layout>& layouts();
// The layout of that name, or null.
const Layout* find_layout(const std::string& name);
// "accounts, inventory, ..." for messages.
std::string layout_names();

int field_count(const Layout& l);

// One field of a decoded record.
struct Value {
    bool present = false;   // stored in the record (absent fields read back empty)
    std::string text;       // S: the characters (CP437 bytes); B: the bytes
    int64_t integer = 0;    // I, H, L
    double real = 0;        // F, D
};

// Decodes a packed record by the layout: 0, -20 (written with another field
// list) or -21 (damaged: checksum, or fields running past the end).
int decode_record(const Layout& l, const uint8_t* rec, size_t n, std::vector<Value>* out);

// The user-key entries a packed record must have: (key number, key value as
// the index stores it). Fields the index could not take (a counted key longer
// than 241 bytes) and compound keys are left out.
struct KeyValue {
    int key_no;
    std::string value;
};
int record_keys(const Layout& l, const uint8_t* rec, size_t n, std::vector<KeyValue>* out);

}  // namespace rf
