// report: the page heading and the page check after each detail line.
#include "report/report.h"

#include "dictionary/system_files.h"
#include "kit/kit.h"
#include "report/detail.h"
#include "screen/screen.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace rpt {

namespace {

// Control strings of the heading.
constexpr int subtitle_on = 0, subtitle_off = 1, title_on = 2, title_off = 3, title_emphasis = 6, page_start = 7;

constexpr int name_length = 30;
constexpr int name_margin = 9;
constexpr int all_blank_lead = 2;
// The title starts at column 40 minus half its length, so a title of 20 characters gets 30 blanks.
constexpr int page_centre = 40;
constexpr int page_lines_after_break = 5;

constexpr char cancel_question[] = "Do you wish to Cancel report printing? (Y/N)";
constexpr int cancel_row = 21, cancel_col = 2;
// The answer goes one column past the end of the question.
constexpr int cancel_answer_col = cancel_col + int(sizeof cancel_question - 1) + 1;

// Sends a control string of the heading. An entry that was never set (its
// first byte NUL) sends nothing.
void send_control(int entry) {
    // Each control entry is sent as 24 bytes through `print_field`. Only an entry beginning with
    // ESC or DLE is held back from files and takes no column.
    const char* s = reinterpret_cast<const char*>(state.control[entry]);
    if (s[0] != '\0') print_field(s, control_send_length);
}

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

}  // namespace

void clock_text(const plat::DateTime& t, char out[25]) {
    static constexpr const char* days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = t.weekday >= 0 && t.weekday < 7 ? days[t.weekday] : "???";
    const char* month = t.month >= 1 && t.month <= 12 ? months[t.month - 1] : "???";
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %02d:%02d:%02d %4d", day, month, t.day % 100, t.hour % 100,
                  t.minute % 100, t.second % 100, t.year % 10000);
    std::memcpy(out, text, 24);
    out[24] = '\0';
}

void print_page_header(int page, const char* title, const char* subtitle1, const char* subtitle2, int indent,
                       bool emphasise) {
    send_control(page_start);
    print_newlines(1);

    char clock[25];
    clock_text(plat::local_now(), clock);
    print_text(clock);

    // The business name between margins that keep "Page" in one place; NUL
    // padding of the name counts as blanks.
    char name[name_length + 1];
    const char* stored = dict::settings_rec.business_name;
    for (int i = 0; i < name_length; ++i) name[i] = stored[i] == '\0' ? ' ' : stored[i];
    name[name_length] = '\0';
    int lead = 0;
    while (lead < name_length && name[lead] == ' ') ++lead;
    // With an even lead the heading keeps 48 columns before "Page": for lead 4 that is 11 blanks,
    // 26 name characters and 11 blanks. An all-blank name is treated as lead 2.
    if (lead == name_length) lead = all_blank_lead;
    print_blanks(lead / 2 + name_margin);
    detail::emit(name + lead, name_length - lead);
    // The name goes through `emit` directly, so the column is advanced here.
    state.column += name_length - lead;
    print_blanks(lead / 2 + name_margin);

    char number[32];
    std::snprintf(number, sizeof number, "%3.0f", double(page));
    print_text("Page ");
    print_text(number);
    print_newlines(1);

    print_blanks(page_centre - int(std::strlen(title)) / 2);
    send_control(title_on);
    print_text(title);
    send_control(title_off);
    if (emphasise) send_control(title_emphasis);
    print_newlines(2);

    if (!empty(subtitle1)) {
        print_blanks(indent);
        // `subtitle_on` is sent before the first subtitle only when there is no second one.
        // `subtitle_off` follows each subtitle.
        if (empty(subtitle2)) send_control(subtitle_on);
        print_text(subtitle1);
        send_control(subtitle_off);
        print_newlines(1);
    }
    if (!empty(subtitle2)) {
        print_blanks(indent);
        send_control(subtitle_on);
        print_text(subtitle2);
        send_control(subtitle_off);
        print_newlines(1);
    }
}

bool check_page(int* lines, int* page, int group, int limit, const char* title, const char* subtitle1,
                const char* subtitle2, int indent, bool emphasise) {
    // Any waiting key is read, so a key other than Esc is used up and ignored.
    if (kit::key_waiting() && kit::read_key() == kit::key::esc) {
        kit::write_text(cancel_row, cancel_col, cancel_question, scr::colour[1]);
        scr::set_prompt(cancel_row, cancel_answer_col);
        const char answer = scr::ask_yes_no('N');
        kit::clear_rect(cancel_row, cancel_col, cancel_row, cancel_answer_col, scr::colour[0]);
        if (answer == 'Y') {
            print_text("-- Aborted --");
            return false;
        }
    }
    // For example, with a limit of 55, the check at 56 lines starts a new page and sets the count
    // to 5 for the heading. The caller counts its own detail lines.
    if (*lines > limit) {
        print_text("-- More --");
        *page += 1;
        print_new_page();
        print_page_header(*page, title, subtitle1, subtitle2, indent, emphasise);
        *lines = page_lines_after_break;
        return true;
    }
    // For example, with a group of 5 and 10 lines, a blank line is added and the count becomes 11.
    if (group != 0 && *lines % group == 0) {
        print_newlines(1);
        *lines += 1;
    }
    return true;
}

}  // namespace rpt
