// kit: the video memory and the operations on its cells and cursor.
#include "kit/kit.h"
#include "kit/state.h"

#include <algorithm>
#include <cstring>

namespace kit {

namespace {

// The one screen buffer of the program; video() hands it out read-only and detail::memory_for_load
// hands it out for writing.
Video memory;

// Clips a rectangle to the screen; false when nothing of it is left.
bool clip(int& top, int& left, int& bottom, int& right) {
    // Each edge is pulled inside the screen on its own, so a rectangle lying wholly off one side
    // comes out with top > bottom or left > right, and the function answers false.
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, cols - 1);
    return top <= bottom && left <= right;
}

bool on_screen(int row, int col) { return row >= 0 && row < rows && col >= 0 && col < cols; }

}  // namespace

namespace detail {
// Set by every call below that changes the cells or the cursor, and by reset_video; it starts
// true, so the first screen counts as changed.
bool dirty = true;
}

const Video& video() { return memory; }

void reset_video() {
    memory = Video{};
    detail::dirty = true;
}

// Bytes are matched to columns one for one, so those before column 0 are skipped but still used
// up: col -2 with count 5 puts bytes[2..4] in columns 0..2. Writing stops at the right edge with
// no wrap.
void write_cells(int row, int col, const uint8_t* bytes, int count, uint8_t attr) {
    if (row < 0 || row >= rows || bytes == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const int c = col + i;
        if (c >= cols) break;
        if (c < 0) continue;
        memory.cells[row][c] = Cell{bytes[i], attr};
    }
    detail::dirty = true;
}

void write_text(int row, int col, const char* text, uint8_t attr) {
    if (text == nullptr) return;
    write_cells(row, col, reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)), attr);
}

void write_field(int row, int col, const char* text, int count, uint8_t attr) {
    if (row < 0 || row >= rows) return;
    // A null text counts as already ended, so the field is filled with blanks. After the NUL the
    // text is never read again, and the rest of the count is blanked.
    bool ended = text == nullptr;
    for (int i = 0; i < count; ++i) {
        uint8_t ch = ' ';
        if (!ended) {
            if (text[i] == '\0') ended = true;
            else ch = uint8_t(text[i]);
        }
        const int c = col + i;
        if (c >= cols) break;
        if (c >= 0) memory.cells[row][c] = Cell{ch, attr};
    }
    detail::dirty = true;
}

void write_char(int row, int col, uint8_t ch, uint8_t attr, int count) {
    // Each cell is checked alone, so an off-screen row writes nothing, yet the screen is still
    // marked changed.
    for (int i = 0; i < count; ++i)
        if (on_screen(row, col + i)) memory.cells[row][col + i] = Cell{ch, attr};
    detail::dirty = true;
}

void fill_attr(int top, int left, int bottom, int right, uint8_t attr) {
    if (!clip(top, left, bottom, right)) return;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) memory.cells[r][c].attr = attr;
    detail::dirty = true;
}

void clear_rect(int top, int left, int bottom, int right, uint8_t attr) {
    if (!clip(top, left, bottom, right)) return;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) memory.cells[r][c] = Cell{' ', attr};
    detail::dirty = true;
}

void scroll_rect(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    if (!clip(top, left, bottom, right)) return;
    // The height is that of the clipped rectangle, so a scroll as tall as the visible part clears
    // it.
    const int height = bottom - top + 1;
    if (lines == 0) return;
    if (lines >= height || -lines >= height) {
        clear_rect(top, left, bottom, right, attr);
        return;
    }
    const int width = right - left + 1;
    if (lines > 0) {
        for (int r = top; r + lines <= bottom; ++r)
            std::copy_n(&memory.cells[r + lines][left], width, &memory.cells[r][left]);
        clear_rect(bottom - lines + 1, left, bottom, right, attr);
    } else {
        const int n = -lines;
        for (int r = bottom; r - n >= top; --r)
            std::copy_n(&memory.cells[r - n][left], width, &memory.cells[r][left]);
        clear_rect(top, left, top + n - 1, right, attr);
    }
    detail::dirty = true;
}

void clear_screen() {
    clear_rect(0, 0, rows - 1, cols - 1, 0x07);
    // The cursor goes home after the whole screen has been blanked.
    set_cursor(0, 0);
}

void set_cursor(int row, int col) {
    memory.cursor_row = std::clamp(row, 0, rows - 1);
    memory.cursor_col = std::clamp(col, 0, cols - 1);
    detail::dirty = true;
}

int cursor_row() { return memory.cursor_row; }
int cursor_col() { return memory.cursor_col; }

void set_cursor_shape(uint8_t start, uint8_t end) {
    memory.cursor_start = start;
    memory.cursor_end = end;
    // Giving the cursor a shape also shows it again after hide_cursor.
    memory.cursor_hidden = false;
    detail::dirty = true;
}

void hide_cursor() {
    memory.cursor_hidden = true;
    detail::dirty = true;
}

void normal_cursor() { set_cursor_shape(6, 7); }

bool save_rect(int top, int left, int bottom, int right, uint8_t* buffer, size_t size) {
    // No clipping happens here: a rectangle that reaches off the screen, or a buffer smaller than
    // rect_size, is refused. Cells are stored row by row, each as its character byte and then its
    // attribute byte. restore_rect reads the same layout.
    if (buffer == nullptr || top < 0 || left < 0 || bottom >= rows || right >= cols || top > bottom ||
        left > right || size < rect_size(top, left, bottom, right))
        return false;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            *buffer++ = memory.cells[r][c].ch;
            *buffer++ = memory.cells[r][c].attr;
        }
    return true;
}

bool restore_rect(int top, int left, int bottom, int right, const uint8_t* buffer, size_t size) {
    if (buffer == nullptr || top < 0 || left < 0 || bottom >= rows || right >= cols || top > bottom ||
        left > right || size < rect_size(top, left, bottom, right))
        return false;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            memory.cells[r][c].ch = *buffer++;
            memory.cells[r][c].attr = *buffer++;
        }
    detail::dirty = true;
    return true;
}

namespace detail {

Video& memory_for_load() {
    // The caller may change anything through this reference, so the screen is marked changed
    // before it is handed out.
    dirty = true;
    return memory;
}

}  // namespace detail

}  // namespace kit
