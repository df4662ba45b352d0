// screen: acknowledgement and Y/N prompts, the standard messages and the
// status lines.
#include "kit/kit.h"
#include "screen/screen.h"

#include <cctype>

namespace scr {

namespace {

// One fixed attribute for rows 22 and 23, used both to write a status pair and to clear the rows,
// so clearing leaves them in the same colour as the text.
constexpr uint8_t status_attr = 0x70;

// Error tone of the prompts.
constexpr unsigned error_freq = 197, error_ticks = 3;

// F10 opens help only when a topic is set; with help_topic at no_help the key does nothing, and
// the caller's loop keeps waiting.
void help_if_any() {
    if (help_topic != no_help) show_help();
}

}  // namespace

// The banner wait_key moves about the blank screen; the assertion keeps it within the 46 cells
// that wait_key writes.
const char saver_banner[] = "Tillora Retail Systems  -  Press any key";
static_assert(sizeof saver_banner - 1 <= 46, "the banner has 46 cells");

// Only pair 12 is shown by these programs; the other pairs are blank.
const char status_lines[status_pair_count][2][status_line_length + 1] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {"Enter N to re-start the system with the proper files in Current Directory",
     "Enter Y to create new EMPTY files.  (Only if starting a new system.)"},
};

// Copies the whole of rows 0 and 24 into the member buffers, which rect_size sizes for exactly
// those rows; the destructor writes them back, so a message shown while the object lives leaves no
// trace once it goes out of scope.
MessageLines::MessageLines() {
    (void)kit::save_rect(0, 0, 0, kit::cols - 1, top_, sizeof top_);  // fixed rows: always on the screen
    (void)kit::save_rect(24, 0, 24, kit::cols - 1, bottom_, sizeof bottom_);
}

MessageLines::~MessageLines() {
    (void)kit::restore_rect(0, 0, 0, kit::cols - 1, top_, sizeof top_);
    (void)kit::restore_rect(24, 0, 24, kit::cols - 1, bottom_, sizeof bottom_);
}

// Only Enter or Esc end the wait, and other keys are dropped. Afterwards the six "ERROR " cells
// and columns 2 to 77 of row 24 are redrawn as frame line, which wipes whatever message the caller
// wrote there.
void wait_ack() {
    kit::write_text(0, 50, "ERROR ", colour[1]);
    kit::tone(error_freq, error_ticks);
    for (;;) {
        const int k = kit::read_key();
        if (k == kit::key::enter || k == kit::key::esc) break;
        if (k == kit::key::f10) help_if_any();
    }
    frame_line(0, 50, 6);
    frame_line(24, 2, 76);
}

// Each pass redraws the default and sounds a tone. wait_key runs the screen saver until a key
// arrives. Letters are folded to upper case, so 'n' gives 'N'. F10, or any other key, loops again;
// Enter takes the default.
char ask_yes_no(char default_answer) {
    int answer = 0;
    for (;;) {
        kit::write_char(prompt_row, prompt_col, uint8_t(default_answer), colour[1]);
        kit::set_cursor(prompt_row, prompt_col);
        kit::tone(130, 1);
        wait_key();
        int k = kit::read_key();
        if (k >= 'a' && k <= 'z') k = std::toupper(k);
        if (k == kit::key::f10) help_if_any();
        if (k == 'Y' || k == 'N') {
            answer = k;
            break;
        }
        if (k == kit::key::enter) {
            // The cast through unsigned char keeps a default above 127 from turning negative in
            // the int.
            answer = static_cast<unsigned char>(default_answer);
            break;
        }
    }
    kit::write_char(prompt_row, prompt_col, uint8_t(answer), colour[1]);
    return char(answer);
}

int press_any_key() {
    kit::write_text(24, 26, " Press Any Key To Continue ", colour[1]);
    const int k = kit::read_key();
    frame_line(24, 26, 27);
    return k;
}

// Returns its argument unchanged, so the caller decides by its own flag whether to end the
// program.
bool out_of_memory(bool end_program) {
    kit::tone(196, 2);
    kit::tone(260, 3);
    kit::tone(220, 2);
    kit::clear_rect(22, 2, 23, 77, colour[0]);
    kit::write_text(23, 14, "Out of Memory allocating storage space for program.", colour[2]);
    kit::write_text(24, 15, "Remove resident programs or increase memory size.", colour[2]);
    wait_ack();
    return end_program;
}

void file_message(FileKind kind, const char* name) {
    // The name is padded or cut to 13 cells at column 52, after the 21-cell label that starts at
    // column 31.
    kit::write_text(24, 31, kind == FileKind::open ? " Error opening file: " : " Error Creating file: ",
                    colour[2]);
    kit::write_field(24, 52, name, 13, colour[2]);
    wait_ack();
}

void show_status_lines(int index) {
    // Index 50 blanks both rows, and any other index outside 0 to 37 is ignored. Of the pairs in
    // the table, only pair 12 has text.
    if (index == clear_status_lines) {
        kit::clear_rect(22, 2, 23, 77, status_attr);
        return;
    }
    if (index < 0 || index >= status_pair_count) return;
    kit::write_field(22, 2, status_lines[index][0], status_line_length, status_attr);
    kit::write_field(23, 2, status_lines[index][1], status_line_length, status_attr);
}

}  // namespace scr
