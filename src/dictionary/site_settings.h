// dictionary: the built-in values every program of the suite must agree on and
// that are codes rather than layout: the two scrambling amounts of
// "Ret_sys2.dat" and the manager codes a new data set starts with. They live
// here and nowhere else.
#pragma once

#include <cstdint>

namespace dict {

// Added (modulo 256) to each manager code character, together with the
// character's column 0..7 within its row.
inline constexpr uint8_t manager_code_shift = 0x2B;
// Added (modulo 256) to each of the 30 characters of the four heading lines.
inline constexpr uint8_t heading_shift = 0x11;

// The default first-level code (row 1) and second-level code (rows 2 to 8).
inline constexpr char default_first_level_code[] = "qrovelit";
inline constexpr char default_second_level_code[] = "tkbudsow";

}  // namespace dict
