// kit: the 4-byte date record of the system files, the program-wide "today"
// that every file stamped with the creation date takes, and the serial day
// number the suite counts dates in. Header only: the dictionary's record
// layouts use the record without taking the rest of the kit.
#pragma once

#include <cstdint>

namespace kit {

struct DateRecord {
    uint8_t day = 0;      // 1..31
    uint8_t month = 0;    // 0..11, January 0
    uint8_t year = 0;     // years since 1900
    uint8_t weekday = 0;  // 0..6, Sunday 0
};

// Filled once at start from the local date.
inline DateRecord today;

// Serial day, 29221 for 1 January 1980; valid from 1980 to 4 June 2079 (the
// last day that fits in 16 bits), 0 for a date outside or an impossible one.
inline uint16_t day_number(const DateRecord& date) {
    constexpr int month_start[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int y = int(date.year) - 80;
    const int m = date.month;
    if (y < 0 || y > 99 || m > 11 || date.day < 1 || date.day > 31) return 0;
    const int leap_days = (y % 4 == 0 && m <= 1) ? y / 4 : y / 4 + 1;
    const int n = 365 * y + month_start[m] + date.day + leap_days + 29220;
    return n <= 0xFFFF ? uint16_t(n) : 0;
}

}  // namespace kit
