// screen: the library's state, the screen frame, boxes, separators and dates.
#include "kit/kit.h"
#include "screen/screen.h"

#include <cstdio>
#include <cstring>

namespace scr {

// Working copies of the presets; drawing code reads them each time it draws.
uint8_t colour[5] = {colour_presets[0], colour_presets[1], colour_presets[2], colour_presets[3],
                     colour_presets[4]};
int prompt_row = 0;
// edit_box reads this to find the cursor's starting position in a field.
int prompt_col = 0;
// Screen index that show_help opens at; no_help makes F10 do nothing.
uint8_t help_topic = no_help;
uint8_t screen_saver = 0;

namespace {

constexpr uint8_t top_left = 218, top_right = 191, bottom_left = 192, bottom_right = 217;
constexpr uint8_t horizontal = 196, vertical = 179, tee_left = 195, tee_right = 180;

constexpr const char* weekdays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr const char* months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JLY", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

bool init_screen() { return kit::init_video(); }

void draw_box(int left, int right, int top, int bottom, uint8_t attr) {
    // An inverted rectangle draws nothing.
    if (left > right || top > bottom) return;
    kit::write_char(top, left + 1, horizontal, attr, right - left - 1);
    kit::write_char(bottom, left + 1, horizontal, attr, right - left - 1);
    for (int r = top + 1; r < bottom; ++r) {
        kit::write_char(r, left, vertical, attr);
        kit::write_char(r, right, vertical, attr);
    }
    kit::write_char(top, left, top_left, attr);
    kit::write_char(top, right, top_right, attr);
    kit::write_char(bottom, left, bottom_left, attr);
    kit::write_char(bottom, right, bottom_right, attr);
}

void draw_screen_frame(uint8_t attr) {
    // Colours the whole screen first, so the border is drawn over an already coloured background.
    kit::fill_attr(0, 0, kit::rows - 1, kit::cols - 1, colour[1]);
    draw_box(0, kit::cols - 1, 0, kit::rows - 1, attr);
    show_date(1, 65, kit::today, colour[1]);
}

// The tee characters join the separator to the frame's vertical sides.
void draw_separator(int row, uint8_t attr) {
    kit::write_char(row, 0, tee_left, attr);
    kit::write_char(row, 1, horizontal, attr, kit::cols - 2);
    kit::write_char(row, kit::cols - 1, tee_right, attr);
}

// Redraws a piece of frame line in colour[3]; used to erase labels written over the frame.
void frame_line(int row, int col, int count) { kit::write_char(row, col, horizontal, colour[3], count); }

void show_date(int row, int col, const kit::DateRecord& date, uint8_t attr) {
    char text[16];
    kit::write_text(row, col, date.weekday < 7 ? weekdays[date.weekday] : "???", attr);
    // Day right-aligned in three cells, e.g. 5 gives "  5".
    std::snprintf(text, sizeof text, "%3.0f", double(date.day));
    kit::write_field(row, col + 3, text, 3, attr);
    kit::write_text(row, col + 7, date.month < 12 ? months[date.month] : "???", attr);
    std::snprintf(text, sizeof text, "%4.0d", 1900 + date.year);
    // Shows only the last two digits of 1900 + year.
    kit::write_text(row, col + 11, text + std::strlen(text) - 2, attr);
}

}  // namespace scr
