// The steps of the run that draw on the screen.
#include "newbase/screen_steps.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/kit.h"
#include "platform/platform.h"
#include "platform/terminal_host.h"
#include "rec_mgnt/rec_mgnt.h"
#include "screen/screen.h"

namespace newbase {

char system_directory[40] = "C:\\TILO\\                               ";

namespace {

constexpr char title_line[] = "Tillora  -  New Data Set";
constexpr uint8_t screen_colour = 0x1F;   // bright white on blue
constexpr uint8_t general_help = 0;
constexpr uint8_t newbase_help = 81;
constexpr uint8_t status_attr = 0x70;     // the empty status lines
constexpr int reason_row = 23;            // a failure's status and meaning
constexpr int directory_row = 21;
constexpr int directory_col = 44;
constexpr int directory_length = 30;
constexpr int upper_case_mask = 6;

bool without_operator = false;
char given_directory[directory_length + 1];

// The text of a row between the frame's sides, printable characters only.
std::string row_text(int row) {
    std::string text;
    for (int c = 1; c < kit::cols - 1; ++c) {
        const uint8_t ch = kit::video().cells[row][c].ch;
        text += ch >= 32 && ch < 127 ? char(ch) : ' ';
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Stands in front of the terminal when nobody sits at it: every key the run
// waits for is an acknowledgement, given at once, and what was to be
// acknowledged goes to standard error.
class Acknowledger : public kit::Backend {
public:
    explicit Acknowledger(kit::Backend& inner) : inner_(inner) {}
    void show(const kit::Video& v) override { inner_.show(v); }
    bool key_ready(int) override { return true; }
    int next_key() override {
        int rows[] = {7, 18, 19, reason_row, 24};
        const bool window = row_text(7).find("File Error") != std::string::npos;
        for (int r : rows) {
            if (!window && r < reason_row) continue;
            const std::string text = row_text(r);
            if (!text.empty()) std::fprintf(stderr, "newbase: %s\n", text.c_str());
        }
        return kit::key::enter;
    }
    uint8_t shift_flags() override { return 0; }
    void tone(unsigned freq, unsigned ticks) override { inner_.tone(freq, ticks); }
    long seconds() override { return inner_.seconds(); }
    void break_checking_changed(bool on) override { inner_.break_checking_changed(on); }

private:
    kit::Backend& inner_;
};

// The screen of a run without a terminal: kept in memory, shown nowhere.
class Unseen : public kit::Backend {
public:
    void show(const kit::Video&) override {}
    bool key_ready(int) override { return true; }
    int next_key() override { return kit::key::esc; }
    uint8_t shift_flags() override { return 0; }
    void tone(unsigned, unsigned) override {}
    long seconds() override { return long(uint64_t(plat::clock_ticks()) * 10000 / 182065); }
};

}  // namespace

bool prepare_screen() {
    // Without an operator no terminal is needed: the screens are kept in
    // memory and what is to be acknowledged goes to standard error.
    static Unseen unseen;
    if (without_operator && !plat::terminal_on_stdio()) kit::set_backend(&unseen);
    if (!scr::init_screen()) return false;
    for (int i = 0; i < 4; ++i) scr::colour[i] = screen_colour;
    // Ctrl-C and Ctrl-Break must not end the run half way through.
    kit::set_break_checking(false);
    scr::help_topic = general_help;
    if (without_operator) {
        static Acknowledger acknowledger(kit::backend());
        kit::set_backend(&acknowledger);
    }
    return true;
}

void clear_system_directory() { system_directory[0] = '\0'; }

void draw_start_screen() {
    kit::clear_screen();
    scr::draw_screen_frame(scr::colour[3]);
    scr::show_status_lines(scr::clear_status_lines);
    scr::help_topic = newbase_help;
}

void show_title_line() {
    kit::clear_screen();
    kit::write_field(1, 1, title_line, 78, scr::colour[3]);
    kit::flush();
}

void show_failure(int row, int col, const char* text, int status, uint8_t attr) {
    kit::write_text(row, col, text, attr);
    if (status != 0) {
        char why[80];
        std::snprintf(why, sizeof why, " Status %d: %s ", status, rec::cause_line(st::Status(status)));
        kit::write_field(reason_row, 2, why, 76, attr);
    }
    scr::wait_ack();
    if (status != 0) kit::clear_rect(reason_row, 2, reason_row, 77, status_attr);
}

}  // namespace newbase

namespace newbase {

bool enter_system_directory() {
    kit::write_field(directory_row, 18, "Enter System Directory:", 22, scr::colour[0]);
    if (!without_operator &&
        scr::edit_field(directory_row, directory_col, system_directory, directory_length, true, upper_case_mask,
                        scr::colour[0]) == kit::key::esc)
        return false;
    kit::write_field(directory_row, directory_col, system_directory, directory_length, scr::colour[0]);
    finish_system_directory();
    return true;
}

void finish_system_directory() {
    size_t cut = 0;
    while (cut < sizeof system_directory - 2 && system_directory[cut] != ' ' && system_directory[cut] != '\0') ++cut;
    if (cut == 0 || system_directory[cut - 1] != '\\') system_directory[cut++] = '\\';
    system_directory[cut] = '\0';
}

bool file_present(const char* dos_path) {
    plat::FindState state;
    plat::FindData found;
    return plat::files().find_first(dos_path, &state, &found) == plat::ok;
}

bool set_unattended(const char* directory) {
    const size_t n = std::strlen(directory);
    if (n > size_t(directory_length)) return false;
    // As the entry field takes it: letters in upper case, blanks after.
    std::memset(given_directory, ' ', directory_length);
    for (size_t i = 0; i < n; ++i) given_directory[i] = char(std::toupper(static_cast<unsigned char>(directory[i])));
    given_directory[directory_length] = '\0';
    std::memcpy(system_directory, given_directory, sizeof given_directory);
    without_operator = true;
    return true;
}

bool give_system_directory() {
    char entry[sizeof system_directory];
    std::memcpy(entry, system_directory, sizeof entry);
    std::memcpy(system_directory, given_directory, sizeof given_directory);
    finish_system_directory();
    return std::strcmp(entry, system_directory) != 0;
}

bool unattended() { return without_operator; }

}  // namespace newbase
