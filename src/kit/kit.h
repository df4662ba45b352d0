// kit: the low-level primitives the screen library is built on: an 80 x 25
// array of cells (CP437 code and attribute byte) that stands for the text
// video memory, the cursor, the keyboard with the system's key codes, the
// speaker and the video initialisation. What the cells look like on a real
// terminal, where keys come from and how a tone sounds is the business of the
// backend in use: the terminal (ncursesw) or the virtual one of the tests.
//
// Calls only the platform layer. Positions are (row, column), 0-based;
// rectangles are inclusive and clipped to the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/keys.h"

namespace kit {

constexpr int rows = 25;
constexpr int cols = 80;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

// The video memory and the cursor.
struct Video {
    Cell cells[rows][cols];
    int cursor_row = 0;
    int cursor_col = 0;
    uint8_t cursor_start = 6;   // scan lines of the cursor shape
    uint8_t cursor_end = 7;
    bool cursor_hidden = false;
};

const Video& video();

// Text output. `write_text` writes the characters of a NUL-terminated text;
// `write_field` writes exactly `count` cells, the text and blanks after its
// end; `write_cells` writes `count` raw bytes (a NUL shows as a blank cell).
// All of them stop at the end of the row.
void write_text(int row, int col, const char* text, uint8_t attr);
void write_field(int row, int col, const char* text, int count, uint8_t attr);
void write_cells(int row, int col, const uint8_t* bytes, int count, uint8_t attr);
void write_char(int row, int col, uint8_t ch, uint8_t attr, int count = 1);

// Sets the attribute of every cell of the rectangle, characters unchanged.
void fill_attr(int top, int left, int bottom, int right, uint8_t attr);
// Blanks the rectangle in `attr`.
void clear_rect(int top, int left, int bottom, int right, uint8_t attr);
// Scrolls the rectangle up by `lines` (down when negative); the lines that
// come in are blanks in `attr`. Scrolling by the height or more clears it.
void scroll_rect(int top, int left, int bottom, int right, int lines, uint8_t attr);
// The whole screen blank in attribute 0x07, the cursor at the top left.
void clear_screen();

void set_cursor(int row, int col);
int cursor_row();
int cursor_col();
void set_cursor_shape(uint8_t start, uint8_t end);
// Hides the cursor until the next set_cursor_shape.
void hide_cursor();
void normal_cursor();   // shape 6 to 7, shown

// Rectangle images: two bytes (character, attribute) per cell, row by row.
constexpr size_t rect_size(int top, int left, int bottom, int right) {
    return size_t(bottom - top + 1) * size_t(right - left + 1) * 2;
}
// False when the rectangle is not on the screen or `size` is too small.
bool save_rect(int top, int left, int bottom, int right, uint8_t* buffer, size_t size);
bool restore_rect(int top, int left, int bottom, int right, const uint8_t* buffer, size_t size);

// The whole screen with its cursor, to a file and back. Loading checks the
// file before it changes anything: a file that is short, foreign or of
// another size leaves the screen as it was and answers false.
bool save_screen_file(const char* dos_name);
bool load_screen_file(const char* dos_name);

// Keyboard. The screen is brought up to date before any wait.
bool key_waiting();
// Waits up to `ms` milliseconds for a key; true when one is waiting.
bool wait_for_key(int ms);
int read_key();
// Bits of the BIOS shift flags (kit/keys.h); a terminal reports none.
uint8_t shift_flags();

// The speaker: a tone of `freq` Hz for `ticks` clock ticks (18.2 a second).
void tone(unsigned freq, unsigned ticks);

// Seconds of a clock that counts on while the program waits.
long seconds();

// Brings the display up to date now (otherwise done before a key wait).
void flush();

// The video initialisation: the terminal is taken into use if no backend is
// in use yet. False when there is no terminal (the reason is on standard
// error): the program is to end then, with exit status `no_terminal_exit`;
// until it does, the display shows nothing and every key read is Esc.
[[nodiscard]] bool init_video();
constexpr int no_terminal_exit = 2;

// Ctrl-C and Ctrl-Break end the program while checking is on (the start
// state); with it off they are ordinary keys and an interrupt is ignored.
void set_break_checking(bool on);
bool break_checking();

// A source of keys and a display for the video memory.
class Backend {
public:
    virtual ~Backend() = default;
    virtual void show(const Video& v) = 0;
    // Waits up to `ms` milliseconds (0: only looks) for a key.
    virtual bool key_ready(int ms) = 0;
    virtual int next_key() = 0;
    virtual uint8_t shift_flags() = 0;
    virtual void tone(unsigned freq, unsigned ticks) = 0;
    virtual long seconds() = 0;
    virtual void break_checking_changed(bool /*on*/) {}
};

// The backend in use; the terminal is started on first need when none has
// been set.
Backend& backend();
// Installs `b` (nullptr: none, the terminal starts on next need); returns the
// previous one. The video memory is kept.
Backend* set_backend(Backend* b);
// Resets the video memory and cursor to the power-on state (tests).
void reset_video();

}  // namespace kit
