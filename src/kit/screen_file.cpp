// kit: the whole screen in a file and back.
//
// Layout (integers least significant byte first):
//   0  4  "TSCR"
//   4  2  rows (25)          6  2  columns (80)
//   8  1  cursor row         9  1  cursor column
//  10  1  cursor start line 11  1  cursor end line
//  12  1  cursor hidden (0 or 1)   13..15 zero
//  16     rows x columns cells, two bytes each (character, attribute), row by row
#include "kit/kit.h"
#include "kit/state.h"
#include "platform/bytes.h"
#include "platform/platform.h"

#include <cstring>

namespace kit {

namespace {

constexpr char magic[4] = {'T', 'S', 'C', 'R'};
constexpr size_t header_size = 16;
constexpr size_t image_size = header_size + size_t(rows) * cols * 2;

}  // namespace

bool save_screen_file(const char* dos_name) {
    const Video& v = video();
    uint8_t image[image_size] = {};
    std::memcpy(image, magic, sizeof magic);
    plat::put_u16le(image + 4, rows);
    plat::put_u16le(image + 6, cols);
    image[8] = uint8_t(v.cursor_row);
    image[9] = uint8_t(v.cursor_col);
    image[10] = v.cursor_start;
    image[11] = v.cursor_end;
    image[12] = v.cursor_hidden ? 1 : 0;
    uint8_t* p = image + header_size;
    for (const auto& row : v.cells)
        for (const Cell& c : row) {
            *p++ = c.ch;
            *p++ = c.attr;
        }

    plat::Files& f = plat::files();
    plat::Handle h = plat::no_handle;
    if (f.create(dos_name, &h) != plat::ok) return false;
    size_t done = 0;
    const bool written = f.write_at(h, 0, image, image_size, &done) == plat::ok && done == image_size;
    const bool closed = f.close(h) == plat::ok;
    return written && closed;
}

bool load_screen_file(const char* dos_name) {
    plat::Files& f = plat::files();
    plat::Handle h = plat::no_handle;
    if (f.open(dos_name, plat::read_only, plat::deny_all, &h) != plat::ok) return false;
    uint8_t image[image_size + 1];
    size_t done = 0;
    // One byte more than an image: a longer file is not one of ours.
    const bool read = f.read_at(h, 0, image, sizeof image, &done) == plat::ok;
    f.close(h);
    if (!read || done != image_size || std::memcmp(image, magic, sizeof magic) != 0 ||
        plat::get_u16le(image + 4) != rows || plat::get_u16le(image + 6) != cols || image[8] >= rows ||
        image[9] >= cols || image[12] > 1)
        return false;

    Video& v = detail::memory_for_load();
    v.cursor_row = image[8];
    v.cursor_col = image[9];
    v.cursor_start = image[10];
    v.cursor_end = image[11];
    v.cursor_hidden = image[12] == 1;
    const uint8_t* p = image + header_size;
    for (auto& row : v.cells)
        for (Cell& c : row) {
            c.ch = *p++;
            c.attr = *p++;
        }
    return true;
}

}  // namespace kit
