// report: the pop-up list of the destination choice: a framed list over a
// saved screen, chosen with the arrows, Enter, Tab or an item's key letter.
#include "report/report.h"

#include "kit/kit.h"
#include "screen/screen.h"

#include <cctype>
#include <cstring>

namespace rpt {

namespace {
constexpr uint8_t highlight_attr = 0x70;
// Key code 15 is taken like `kit::key::shift_tab`.
constexpr int shift_tab_char = 15;
}  // namespace

int popup_list(int col, int row, const char* const* items, const char* key_letters, int count, const char* title,
               char* chosen) {
    chosen[0] = '\0';
    if (count <= 0) return 0;
    scr::save_screen();
    // The box width comes from the first item alone, so later items must be no longer than it to
    // stay inside the frame.
    const int w = int(std::strlen(items[0]));
    kit::clear_rect(row - 1, col, row + count + 3, col + w + 2, scr::colour[0]);
    scr::draw_box(col, col + w + 3, row, row + count + 4, scr::colour[3]);
    kit::write_text(row + 1, col + 2, title, scr::colour[3]);
    auto item_row = [&](int i) { return row + 3 + i; };
    // Items on rows past the screen are not drawn, but they can still be reached with the arrows
    // or their letter.
    auto drawn = [&](int i) { return item_row(i) < kit::rows; };
    for (int i = 0; i < count; ++i)
        if (drawn(i)) kit::write_text(item_row(i), col + 2, items[i], scr::colour[1]);

    int current = 0;
    int result = -1;
    for (;;) {
        if (drawn(current)) kit::write_text(item_row(current), col + 2, items[current], highlight_attr);
        scr::wait_key();
        const int k = kit::read_key();
        if (drawn(current)) kit::write_text(item_row(current), col + 2, items[current], scr::colour[1]);
        if (k == kit::key::esc) break;
        if (k == kit::key::up) {
            // Up from the first item wraps to the last, and down from the last wraps to the first.
            current = current == 0 ? count - 1 : current - 1;
        } else if (k == kit::key::down) {
            current = current == count - 1 ? 0 : current + 1;
        } else if (k == kit::key::enter || k == kit::key::tab || k == kit::key::shift_tab || k == shift_tab_char) {
            result = current;
            break;
        } else if (k > 0 && k < 256) {
            // The key is upper-cased before comparing, so only upper-case letters or digits in
            // `key_letters` can match. The first matching item wins.
            const char letter = char(std::toupper(k));
            for (int i = 0; i < count && result < 0; ++i)
                if (key_letters[i] == letter) result = i;
            if (result >= 0) break;
        }
    }
    if (result >= 0) std::strcpy(chosen, items[result]);
    scr::restore_screen();
    // Esc leaves result at -1, so the answer is 0. Otherwise it is the item's number counted from
    // 1.
    return result + 1;
}

}  // namespace rpt
