// kit: the 256 characters of code page 437 and their Unicode code points.
#pragma once

#include <cstdint>

namespace kit {

extern const char32_t cp437_to_unicode[256];

// The CP437 code of a typed character in the printable range (32 to 126 and
// 128 to 255), or 0 when code page 437 has no such character.
uint8_t cp437_from_unicode(char32_t u);

}  // namespace kit
