// screen: the edit box and the single-field entry on it.
//
// Mask letters, one per field position:
//   'a'  any printable character
//   'A'  any printable character, lower-case letters in upper case
//   'p'  any printable character, a lower-case letter in upper case at the
//        field's first position and after a blank
//   '#'  a digit, '+', '-' or one '.' in the field; typing the literal that
//        follows in the mask jumps to it
//   else a literal: typing it puts it there, typing anything else puts the
//        literal there and tries the key at the next position
// Shift held while Caps Lock is on keeps a letter as typed in 'A' and 'p'.
#include "kit/kit.h"
#include "screen/screen.h"

#include <cctype>
#include <cstring>

namespace scr {

// Holds the field text while it is edited; edit_field copies the caller's text in, and edit_box
// puts a NUL at the field length when the edit ends.
char edit_buffer[edit_buffer_size];
// One mask letter per field position, written by build_mask and ended by a NUL at the field
// length.
char edit_mask[max_field + 1];
int current_field = 1;
// Set by navigate from the key that ended the edit and from current_field.
int next_field = 1;
// Stack of fields left going forward, newest at index 0; a zero entry means no field is stored
// there.
int field_history[history_size];

namespace {

constexpr uint8_t field_attr = 0x70;
constexpr unsigned error_freq = 197, error_ticks = 3;

void error_tone() { kit::tone(error_freq, error_ticks); }

// The four mask letters; any other mask character is a literal.
bool is_mask_letter(char m) { return m == 'a' || m == 'A' || m == 'p' || m == '#'; }

// Home and End treat NULs left in the buffer by strncpy as blanks too.
bool blank(char c) { return c == ' ' || c == '\0'; }

// One edit in progress.
struct Edit {
    int length;
    int start;
    // It may equal length, one past the last position; printable keys there are refused with a
    // tone.
    int pos;            // field position of the cursor, 0..length
    // Toggled by Ins and false at the start of every edit_box call, which matches the OVR label it
    // draws.
    bool insert = false;

    // Keeping prompt_col in step lets a later edit_box call start at the same position, since it
    // derives pos from prompt_col.
    void place_cursor() {
        prompt_col = start + pos;
        kit::set_cursor(prompt_row, prompt_col);
    }

    // Redraws field positions from..length-1.
    void redraw_from(int from) {
        kit::hide_cursor();
        kit::write_cells(prompt_row, start + from, reinterpret_cast<const uint8_t*>(edit_buffer + from),
                         length - from, field_attr);
        kit::normal_cursor();
    }

    // Searches the whole field, so a '.' anywhere, including the one under the cursor, refuses
    // another '.'.
    bool has_decimal() const { return std::memchr(edit_buffer, '.', size_t(length)) != nullptr; }

    // True only when Caps Lock is on and either Shift key is held.
    bool caps_with_shift() const {
        const uint8_t flags = kit::shift_flags();
        return (flags & kit::key::caps_lock) && (flags & (kit::key::left_shift | kit::key::right_shift));
    }

    // Puts `ch` at the cursor and moves on.
    void put(char ch) {
        if (insert) {
            // Shifts positions pos..length-2 right by one and drops the last character; e.g.
            // length 5, pos 1 moves 3 bytes from 1..3 to 2..4, and the old character at 4 is lost.
            std::memmove(edit_buffer + pos + 1, edit_buffer + pos, size_t(length - pos - 1));
            edit_buffer[pos] = ch;
            redraw_from(pos);
        } else {
            edit_buffer[pos] = ch;
            kit::write_char(prompt_row, start + pos, uint8_t(ch), field_attr);
        }
        ++pos;
    }

    // Loops because a literal in the mask can move the cursor on and the same key is then tried at
    // the next position.
    void printable(int k) {
        for (;;) {
            if (pos >= length) {
                error_tone();
                return;
            }
            const char m = edit_mask[pos];
            char ch = char(k);
            switch (m) {
            case 'a':
                break;
            case 'A':
                if (std::islower(k) && !caps_with_shift()) ch = char(std::toupper(k));
                break;
            case 'p':
                // Only a space before the cursor counts here, not a NUL.
                if (std::islower(k) && (pos == 0 || edit_buffer[pos - 1] == ' ') && !caps_with_shift())
                    ch = char(std::toupper(k));
                break;
            case '#':
                if (std::isdigit(k) || k == '+' || k == '-') break;
                if (k == '.' && !has_decimal()) break;
                // With mask "###-###-####", '-' at position 2 sees the literal at 3, moves there,
                // and the literal branch then puts '-' and leaves the cursor at 4.
                if (pos + 1 < length && !is_mask_letter(edit_mask[pos + 1]) && k == edit_mask[pos + 1]) {
                    ++pos;
                    continue;  // the literal's own position takes it
                }
                return;  // refused without a sound
            default:
                // With mask "AAA AAA", 'b' at position 3 puts ' ' there, moves to 4, and the 'A'
                // case then stores 'B'.
                if (k != m) {
                    put(m);
                    continue;
                }
                break;
            }
            put(ch);
            return;
        }
    }
};

// Keys that leave the edit loop; navigate treats 15 the same way as Shift Tab.
bool ends_edit(int k) {
    switch (k) {
    case kit::key::enter:
    case kit::key::tab:
    case kit::key::ctrl_enter:
    case kit::key::esc:
    case 15:
    case kit::key::shift_tab:
    case kit::key::up:
    case kit::key::down:
    case kit::key::shift_f1:
        return true;
    default:
        return false;
    }
}

// Other keys that reach it are ignored without a sound.
bool refused_with_tone(int k) {
    if (k >= kit::key::f1 && k <= kit::key::f9) return true;
    // The range starts after Shift F1, which ends the edit instead.
    if (k > kit::key::shift_f1 && k <= kit::key::shift_f10) return true;
    switch (k) {
    case kit::key::f11:
    case kit::key::f12:
    case kit::key::pgup:
    case kit::key::pgdn:
    case kit::key::ctrl_pgup:
    case kit::key::ctrl_pgdn:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Returns the key that ended the edit; the cursor starts at prompt_col, clamped to the field.
int edit_box(int length, int start_col) {
    if (length < 1) length = 1;
    if (length > max_field) length = max_field;
    Edit e{length, start_col, prompt_col - start_col};
    if (e.pos < 0) e.pos = 0;
    if (e.pos > length) e.pos = length;
    // Starting at the first position means the first printable key blanks the whole field before
    // it is placed, so typing replaces the old value.
    bool first_key = e.pos == 0;

    kit::write_text(0, 65, "OVR", field_attr);
    // Marks column 1 of the prompt row while the edit runs; the mark is blanked when the edit
    // ends.
    kit::write_char(prompt_row, 1, 26, colour[1]);
    e.place_cursor();
    kit::write_text(0, 50, " EDIT ", colour[1]);
    e.redraw_from(0);

    int k = 0;
    for (;;) {
        wait_key();
        k = kit::read_key();
        if (k >= 32 && k <= 126) {
            if (first_key) {
                std::memset(edit_buffer, ' ', size_t(length));
                e.redraw_from(0);
            }
            e.printable(k);
        } else if (k == kit::key::left) {
            if (e.pos == 0) error_tone();
            else --e.pos;
        } else if (k == kit::key::right) {
            if (e.pos >= length) error_tone();
            else ++e.pos;
        } else if (k == kit::key::home) {
            e.pos = 0;
            while (e.pos < length && blank(edit_buffer[e.pos])) ++e.pos;
            // A field that is all blank leaves the cursor at position 0.
            if (e.pos == length) e.pos = 0;
        } else if (k == kit::key::end) {
            // Lands just after the last non-blank character, or at 0 if all are blank.
            e.pos = length;
            while (e.pos > 0 && blank(edit_buffer[e.pos - 1])) --e.pos;
        } else if (k == kit::key::backspace) {
            // At the first position the cursor cannot move left: it rings and
            // blanks the character under the cursor all the same.
            if (e.pos == 0) error_tone();
            else --e.pos;
            edit_buffer[e.pos] = ' ';
            e.redraw_from(e.pos);
        } else if (k == kit::key::del) {
            if (e.pos >= length) {
                error_tone();
            } else {
                // Closes the gap and blanks the last position; e.g. "ABCDE" with the cursor at 1
                // becomes "ACDE ".
                std::memmove(edit_buffer + e.pos, edit_buffer + e.pos + 1, size_t(length - e.pos - 1));
                edit_buffer[length - 1] = ' ';
                e.redraw_from(e.pos);
            }
        } else if (k == kit::key::ins) {
            e.insert = !e.insert;
            kit::write_text(0, 65, e.insert ? "INS" : "OVR", field_attr);
        } else if (k == kit::key::f10) {
            if (help_topic != no_help) show_help();
        } else if (ends_edit(k)) {
            break;
        } else if (refused_with_tone(k)) {
            error_tone();
        }
        // Any key, even an ignored one, ends the replace-on-first-key behaviour.
        first_key = false;
        e.place_cursor();
    }

    edit_buffer[length] = '\0';
    // Redraws the frame line over the INS/OVR label.
    frame_line(0, 65, 10);
    kit::write_char(prompt_row, 1, ' ', colour[0]);
    return k;
}

namespace {

// Type 2 is all '#', types 3, 4 and 7 use the fixed patterns, type 5 is 'p', type 6 is 'A', and
// any other type is all 'a'.
void build_mask(int type, int length) {
    const char* fixed = nullptr;
    char letter = 'a';
    switch (type) {
    case 2: letter = '#'; break;
    case 3: fixed = "AAA AAA"; break;
    case 4: fixed = "###-###-####"; break;
    case 5: letter = 'p'; break;
    case 6: letter = 'A'; break;
    case 7: fixed = "AAAAA-AAAA"; break;
    default: break;
    }
    // Positions past a fixed mask take anything.
    const int fixed_len = fixed != nullptr ? int(std::strlen(fixed)) : 0;
    // E.g. type 4 with length 14: positions 0..11 follow "###-###-####" and 12 and 13 get 'a'.
    for (int i = 0; i < length; ++i) edit_mask[i] = i < fixed_len ? fixed[i] : letter;
    edit_mask[length] = '\0';
}

void remember_field(int field) {
    // Shifts the first history_size-1 entries up one, dropping the oldest.
    std::memmove(field_history + 1, field_history, sizeof field_history - sizeof field_history[0]);
    field_history[0] = field;
}

// Only keys for which ends_edit is true arrive here, so the default case covers Enter, Tab, Ctrl
// Enter and Down.
void navigate(int k) {
    switch (k) {
    case kit::key::esc:
        next_field = current_field;
        break;
    case kit::key::shift_f1:
        std::memset(field_history, 0, sizeof field_history);
        next_field = end_of_input_field;
        break;
    case 15:
    case kit::key::shift_tab:
    case kit::key::up:
        // At the first field a back key rings and stays on field 1.
        if (current_field <= 1) {
            error_tone();
            next_field = 1;
        } else if (field_history[0] != 0) {
            next_field = field_history[0];
            // Pops the newest entry and zeroes the freed last slot.
            std::memmove(field_history, field_history + 1, sizeof field_history - sizeof field_history[0]);
            field_history[history_size - 1] = 0;
        } else {
            next_field = current_field - 1;
        }
        break;
    default:
        remember_field(current_field);
        next_field = current_field + 1;
        break;
    }
}

}  // namespace

int edit_field(int row, int col, char* text, int length, bool left_align, int type, uint8_t colour_attr) {
    // Returns 0 without editing or drawing when the length is out of range or the text is null.
    if (length < 1 || length > max_field || text == nullptr) return 0;
    build_mask(type, length);
    set_prompt(row, col);
    // A text shorter than length leaves NULs in the rest of the field.
    std::strncpy(edit_buffer, text, size_t(length));
    edit_buffer[length] = '\0';

    const int k = edit_box(length, col);

    // On Esc the caller's text is left as it was, but it is still redrawn below.
    if (k != kit::key::esc) {
        // NULs the edit left in the field count as blanks.
        for (int i = 0; i < length; ++i)
            if (edit_buffer[i] == '\0') edit_buffer[i] = ' ';
        // Leading blanks move to the end: "  AB " becomes "AB   ". Otherwise trailing blanks move
        // to the front: "  AB " becomes "   AB".
        if (left_align) {
            int first = 0;
            while (first < length && edit_buffer[first] == ' ') ++first;
            const int n = length - first;
            std::memcpy(text, edit_buffer + first, size_t(n));
            std::memset(text + n, ' ', size_t(first));
        } else {
            int n = length;
            while (n > 0 && edit_buffer[n - 1] == ' ') --n;
            std::memset(text, ' ', size_t(length - n));
            std::memcpy(text + (length - n), edit_buffer, size_t(n));
        }
        // The caller's text must hold length+1 bytes.
        text[length] = '\0';
    }

    if (left_align) {
        kit::clear_rect(row, col, row, col + length - 1, 0x07);
        // strnlen stops at a NUL in a text that was not rewritten because of Esc.
        int n = int(strnlen(text, size_t(length)));
        while (n > 0 && text[n - 1] == ' ') --n;
        // Only the text up to its last non-blank is drawn, ending at the field's last column; e.g.
        // "AB   " in a field of 5 is drawn from col+3.
        kit::write_cells(row, col + length - n, reinterpret_cast<const uint8_t*>(text), n, colour_attr);
    } else {
        kit::write_field(row, col, text, length, colour_attr);
    }
    // Runs after the redraw, so next_field reflects the key that ended this edit.
    navigate(k);
    return k;
}

}  // namespace scr
