// screen: the screen library of both programs: the colour table, the screen
// frame and date, boxes and separators, the frame-line messages and prompts,
// the status lines, the key wait with its screen saver, the stack of saved
// screens, the edit box, the help screens and the function-key menu, and the
// retrying open of plain files whose prompts live here too.
//
// Calls the kit, the platform layer and the data dictionary (today's date).
// Positions are (row, column) on the 80 x 25 screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/date.h"
#include "kit/keys.h"
#include "kit/kit.h"
#include "platform/platform.h"

namespace scr {

// ---- State shared with the programs -------------------------------------

// Colour table: 0 body and windows, 1 prompts and highlights, 2 error
// messages, 3 frame lines, 4 spare.
extern uint8_t colour[5];
inline constexpr uint8_t colour_presets[5] = {0x0F, 0x0E, 0x0C, 0x08, 0x00};

// Where the Y/N answer and the edit cursor go; callers set it before asking.
extern int prompt_row;
extern int prompt_col;
inline void set_prompt(int row, int col) {
    prompt_row = row;
    prompt_col = col;
}

// The help screen F10 opens.
inline constexpr uint8_t no_help = 0xFF;
extern uint8_t help_topic;

// Screen-saver switch of the system settings record; 0 is off.
extern uint8_t screen_saver;

// The text of the saver banner (at most 46 characters).
extern const char saver_banner[];

// ---- Screen, frame and date ---------------------------------------------

// Takes the display into use as an 80 x 25 colour text screen. False when
// there is no terminal: the program is to end (kit::no_terminal_exit).
[[nodiscard]] bool init_screen();
// Sets the program-wide today's date from the local clock.
void refresh_today();
// Every cell's attribute to colour 1, a box round the screen in `attr` and
// today's date at row 1, column 65.
void draw_screen_frame(uint8_t attr);
void draw_box(int left, int right, int top, int bottom, uint8_t attr);
void draw_separator(int row, uint8_t attr);
// Redraws `count` cells of a frame line ('─' in colour 3).
void frame_line(int row, int col, int count);
// "FRI  31 DEC 99": weekday at col, day at col + 3, month at col + 7, the
// year's last two digits at col + 11.
void show_date(int row, int col, const kit::DateRecord& date, uint8_t attr);
using kit::day_number;

// ---- Messages and prompts -------------------------------------------------

// "ERROR" on the top frame line, a tone, then Enter or Esc (F10 opens help).
void wait_ack();
// 'Y' or 'N' at the prompt position; Enter gives `default_answer`.
char ask_yes_no(char default_answer);
int press_any_key();
// Keeps the message lines (rows 0 and 24) while a message of its own comes and
// goes over them, and puts them back as they were when it goes.
class MessageLines {
public:
    MessageLines();
    ~MessageLines();
    MessageLines(const MessageLines&) = delete;
    MessageLines& operator=(const MessageLines&) = delete;

private:
    uint8_t top_[kit::rect_size(0, 0, 0, kit::cols - 1)];
    uint8_t bottom_[kit::rect_size(24, 0, 24, kit::cols - 1)];
};

// The out-of-memory message. With end_program it returns true: the caller
// is to return to the program's main, which ends with `out_of_memory_exit`.
bool out_of_memory(bool end_program);
constexpr int out_of_memory_exit = 3;
enum class FileKind { open, create };
void file_message(FileKind kind, const char* name);
// Pair `index` (0 to 37) on rows 22 and 23; index 50 clears the two rows.
void show_status_lines(int index);
inline constexpr int status_pair_count = 38;
inline constexpr int status_line_length = 76;
inline constexpr int clear_status_lines = 50;
extern const char status_lines[status_pair_count][2][status_line_length + 1];

// ---- Keys and saved screens -----------------------------------------------

// Waits for a key, with the screen saver, and leaves it waiting.
void wait_key();
// Pushes the whole screen onto the stack of temporary files, and pops it.
void save_screen();
void restore_screen();
// The name the next save_screen starts from (the last saved one).
const char* screen_save_name();

// ---- Edit box ---------------------------------------------------------------

// The text being edited, shared with the messages of the record access layer.
inline constexpr size_t edit_buffer_size = 128;
extern char edit_buffer[edit_buffer_size];
inline constexpr int max_field = 80;
// One mask character per field position (see edit_box.cpp).
extern char edit_mask[max_field + 1];

// Edits edit_buffer in the field of `length` cells at (prompt row,
// start_col) with the cursor at the prompt column; returns the ending key.
int edit_box(int length, int start_col);
// Edits `text` (at least length + 1 bytes) in a field; returns the ending
// key, or 0 without doing anything when the length is not 1 to 80.
int edit_field(int row, int col, char* text, int length, bool left_align, int type, uint8_t colour_attr);

// Form navigation of edit_field for screens with several fields.
extern int current_field;
extern int next_field;
inline constexpr int history_size = 30;
extern int field_history[history_size];   // newest first, 0 for none
inline constexpr int end_of_input_field = 125;

// ---- Help and the function-key menu ---------------------------------------

inline constexpr char help_file[] = "Help.Tlo";
inline constexpr int help_screens = 132;
inline constexpr int help_screen_bytes = 1260;
inline constexpr int help_edit_box = 78;
inline constexpr int help_hoz_menu = 79;
inline constexpr int help_menu = 80;

// Help screens from the current help topic until the operator leaves.
void show_help();
// Returns the chosen choice's function key (F1 for choice 1 ...), 27 for Esc,
// or 1 when PgUp or PgDn ended it.
int function_key_menu(const char* labels, const char* const* descriptions, int count);

// ---- Plain files ----------------------------------------------------------

// Opens a plain file with retries and the operator's help; `access` and
// `sharing` are DOS open-mode bits (2 read/write, 0 read; 0x10 deny all,
// 0x40 deny none). Returns the handle, or -1 (also stored in *handle).
int open_with_retry(const char* path, int access, int sharing, plat::Handle* handle);

}  // namespace scr
