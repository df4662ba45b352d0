// screen: the help screens of "Help.Tlo" and the function-key menu.
//
// The help file holds 132 screens of 1260 bytes, screen k at offset 1260 k;
// a screen is 20 lines of 63 bytes of which the first 61 are shown.
#include "kit/kit.h"
#include "platform/platform.h"
#include "screen/screen.h"

#include <cctype>
#include <cstring>

namespace scr {

namespace {

constexpr unsigned error_freq = 197, error_ticks = 3;
constexpr unsigned help_freq = 196, help_ticks = 3;
// Each screen line stores 63 bytes, but only the first line_cells of them are drawn.
constexpr int line_bytes = 63;
constexpr int line_cells = 61;
constexpr int help_lines = 20;
constexpr int max_choices = 8;
constexpr int slot_width = 10;

// Ten-character slots; the first letter of each slot is its hot key.
constexpr char help_labels[] = "Return    Next      Previous  Edit Box  Menu      Hoz. Menu  ";
constexpr const char* help_descriptions[] = {
    "Exit Help and return to previous function",
    "Display the Next Help Screen.",
    "Display the Previous Help Screen.",
    "Display help for the Edit Box and entering data.",
    "Display help on screen menus and the selection methods.",
    "Display help on horizontal menus and the selection methods.",
};

// Choice 1 starts at column 2 and choice 8 at 72; the last slot is 6 cells wide so it ends at
// column 77.
int slot_col(int choice) { return 2 + slot_width * (choice - 1); }
int slot_cells(int choice) { return choice == max_choices ? 6 : slot_width; }

// The menu's letter of a choice: the first character of its slot.
char slot_letter(const char* labels, int choice) {
    // A choice past the end of the labels has no letter, and no key matches it.
    const size_t at = size_t(slot_width * (choice - 1));
    return at < std::strlen(labels) ? labels[at] : '\0';
}

void show_description(const char* const* descriptions, int choice) {
    const char* d = descriptions != nullptr && descriptions[choice - 1] != nullptr ? descriptions[choice - 1] : "";
    kit::clear_rect(23, 2, 23, 77, colour[0]);
    kit::write_field(23, 2, d, int(strnlen(d, 76)), colour[1]);
}

// " Error reading help file. " until Esc or Enter.
void help_read_error() {
    kit::write_text(24, 27, " Error reading help file. ", colour[2]);
    kit::tone(help_freq, help_ticks);
    for (;;) {
        const int k = kit::read_key();
        if (k == kit::key::esc || k == kit::key::enter) break;
    }
    frame_line(24, 27, 27);
}

}  // namespace

// Returns the F key of the chosen slot, Esc, or 1 for PgUp and PgDn; a count below 1 returns Esc
// before drawing.
int function_key_menu(const char* labels, const char* const* descriptions, int count) {
    if (labels == nullptr) labels = "";
    if (count > max_choices) count = max_choices;
    if (count < 1) return kit::key::esc;

    kit::write_text(0, 50, " MENU ", colour[1]);
    kit::hide_cursor();
    // Caps the labels at 76 characters, which is slot_col(8) + 6 - 2, so they fill columns 2 to
    // 77.
    const int label_len = int(strnlen(labels, size_t(slot_col(max_choices) + slot_cells(max_choices) - 2)));
    kit::write_cells(22, 2, reinterpret_cast<const uint8_t*>(labels), label_len, colour[0]);
    kit::clear_rect(22, 2 + label_len, 22, 78, colour[0]);
    kit::fill_attr(22, slot_col(1), 22, slot_col(1) + slot_cells(1) - 1, 0x70);
    show_description(descriptions, 1);

    int n = 1;
    int result = 0;
    while (result == 0) {
        // Resets the first cell of each slot before the current slot is highlighted in full.
        for (int i = 1; i <= count; ++i) kit::fill_attr(22, slot_col(i), 22, slot_col(i), colour[1]);
        kit::fill_attr(22, slot_col(n), 22, slot_col(n) + slot_cells(n) - 1, 0x70);
        wait_key();
        const int k = kit::read_key();
        if (k >= 'A' && k <= 'z') {
            const int wanted = std::toupper(k);
            for (int i = 1; i <= count && result == 0; ++i)
                if (std::toupper(static_cast<unsigned char>(slot_letter(labels, i))) == wanted) result = kit::key::f(i);
            if (result == 0) kit::tone(error_freq, error_ticks);
        } else if (k == kit::key::enter) {
            result = kit::key::f(n);
        } else if (k == kit::key::esc) {
            result = kit::key::esc;
        } else if (k >= kit::key::f1 && k <= kit::key::f9 && (k & 0xFF) == 0) {
            // The F keys are taken as 0x100 apart, so f1 + 0x200 gives choice 3; an F key past
            // count rings instead.
            const int choice = (k - kit::key::f1) / 0x100 + 1;
            if (choice <= count) {
                kit::fill_attr(22, slot_col(n), 22, slot_col(n) + slot_cells(n) - 1, colour[0]);
                n = choice;
                kit::fill_attr(22, slot_col(n), 22, slot_col(n) + slot_cells(n) - 1, 0x70);
                show_description(descriptions, n);
                result = k;
            } else {
                kit::tone(error_freq, error_ticks);
            }
        } else if (k == kit::key::left || k == kit::key::right) {
            kit::fill_attr(22, slot_col(n), 22, slot_col(n) + slot_cells(n) - 1, colour[0]);
            // Left from the first slot wraps to the last, and right from the last wraps to the
            // first.
            n = k == kit::key::left ? (n == 1 ? count : n - 1) : (n == count ? 1 : n + 1);
            show_description(descriptions, n);
        } else if (k == kit::key::f10) {
            if (help_topic != no_help) show_help();
        } else if (k == kit::key::pgup || k == kit::key::pgdn) {
            kit::tone(error_freq, error_ticks);
            result = 1;
        } else {
            kit::tone(error_freq, error_ticks);
        }
    }

    kit::set_cursor(21, 2);
    kit::normal_cursor();
    frame_line(0, 50, 6);
    return result;
}

void show_help() {
    // Help is asked for while a message may stand on the message lines; a
    // message of its own (no help file) must not take that one away.
    const MessageLines kept;
    plat::Handle h = plat::no_handle;
    // Nothing is saved or drawn when the help file cannot be opened.
    if (open_with_retry(help_file, 0, plat::deny_none, &h) == -1) return;

    // The menu and the help screens move the cursor and change the prompt and topic, so these are
    // put back at the end.
    const int cursor_row = kit::cursor_row(), cursor_col = kit::cursor_col();
    const int saved_prompt_row = prompt_row, saved_prompt_col = prompt_col;
    const uint8_t saved_topic = help_topic;
    save_screen();
    kit::clear_screen();
    draw_screen_frame(colour[3]);
    kit::write_text(0, 60, "HELP", colour[3]);

    // Paging counts from the topic; the general screens leave it as it is.
    int topic = help_topic;
    // F4 to F6 show a general screen but leave topic alone, so F2 after F4 from topic 10 shows
    // screen 11.
    int screen = topic;
    for (;;) {
        kit::hide_cursor();
        if (screen < 0 || screen >= help_screens) {
            // Wrapping also resets topic, so paging continues from the wrapped screen.
            screen = screen < 0 ? help_screens - 1 : 0;
            topic = screen;
        }
        uint8_t page[help_screen_bytes];
        size_t done = 0;
        const plat::Err err =
            plat::files().read_at(h, uint64_t(help_screen_bytes) * uint64_t(screen), page, sizeof page, &done);
        // A short read is treated the same as a failed one, and help closes.
        if (err != plat::ok || done < sizeof page) {
            help_read_error();
            break;
        }
        for (int i = 0; i < help_lines; ++i) kit::write_cells(1 + i, 10, page + line_bytes * i, line_cells, colour[1]);

        help_topic = no_help;  // no help inside help
        const int choice = function_key_menu(help_labels, help_descriptions, 6);
        // Restored after the menu so that help stays open for the topic being shown.
        help_topic = uint8_t(topic);

        if (choice == kit::key::f1 || choice == kit::key::esc) break;
        switch (choice) {
        case kit::key::f2: screen = ++topic; break;
        case kit::key::f3: screen = --topic; break;
        case kit::key::f4: screen = help_edit_box; break;
        case kit::key::f5: screen = help_menu; break;
        case kit::key::f6: screen = help_hoz_menu; break;
        // Any other result, including 1 from PgUp or PgDn, rings and shows the same screen again.
        default: kit::tone(help_freq, help_ticks); break;
        }
    }

    plat::files().close(h);
    restore_screen();
    kit::set_cursor(cursor_row, cursor_col);
    set_prompt(saved_prompt_row, saved_prompt_col);
    kit::normal_cursor();
    help_topic = saved_topic;
}

}  // namespace scr
