// dictionary: the 4-byte date record of the system files and the program-wide
// "today" that every file stamped with the creation date takes.
#pragma once

#include <cstdint>

namespace dict {

struct DateRecord {
    uint8_t day = 0;      // 1..31
    uint8_t month = 0;    // 0..11, January 0
    uint8_t year = 0;     // years since 1900
    uint8_t weekday = 0;  // 0..6, Sunday 0
};

// Filled once at start from the local date.
extern DateRecord today;

}  // namespace dict
