// engine: the caller's description of a record (field descriptors) and of typed
// keys (key descriptor table and compound-key components). The dictionary builds
// its field lists from these; the engine reads them.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"

namespace eng {

// One field of a record. A list ends with a descriptor whose type letter is 'E'.
struct FieldDesc {
    char type;          // S B I H L F D X, or 'E' for the end of the list
    uint8_t key_type;   // 'N' no key; 'S' (key type 0); or a key type 0..20
    char key_flag;      // 'U' unique, 'D' duplicates allowed, 'N' no key
    uint8_t spare;      // always 0
    int16_t length;     // S: size with NUL; B: byte count; numbers: 1
    int16_t key_no;     // 0 for no key, else 1..15
    void* field;        // the caller's variable
    // B fields: bytes the variable can hold, the bound for a stored length that
    // a read copies in (0 when the caller does not say).
    int16_t capacity = 0;
};

// One component of a compound key (defined with the control block that points to it).
using KeyComponent = bf::KeyComponent;
using bf::component_end;

// One entry of a key descriptor table; a table ends with key_no 0.
struct KeyDesc {
    uint8_t key_no;
    uint8_t key_type;
    const KeyComponent* components;  // null unless a compound key
};

}  // namespace eng
