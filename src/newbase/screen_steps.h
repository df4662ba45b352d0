// newbase: the steps of the run that draw on the screen, the system
// directory text that mode I empties, and the answers of a run without an
// operator.
#pragma once

#include <cstdint>

namespace newbase {

// "C:\TILO\" and blanks that fill the edit field; emptied in mode I.
extern char system_directory[40];

// The text screen with colours 0 to 3 bright white on blue, Ctrl-Break
// checking off and help topic 0. False without a terminal when an operator
// is to answer: the run ends (without one, no terminal is needed).
[[nodiscard]] bool prepare_screen();
void clear_system_directory();
// The cleared screen with its frame and empty status lines; help topic 81.
void draw_start_screen();
// The cleared screen with the title line, as the run leaves it.
void show_title_line();
// A failure message of the creation steps, acknowledged by the operator;
// with a status, its number and meaning stand on row 23 meanwhile.
void show_failure(int row, int col, const char* text, int status = 0, uint8_t attr = 0x07);

// "Enter System Directory:" and the operator's entry on row 21 (without an
// operator, the directory given), then finish_system_directory. False when
// the operator left the entry with Esc: the text is as it was.
[[nodiscard]] bool enter_system_directory();
// Cuts the system directory text at its first blank and ends it with a
// backslash; only blanks leave a single backslash.
void finish_system_directory();

// Whether a directory search finds `dos_path` as a normal file.
bool file_present(const char* dos_path);

// A run without an operator: the question is answered Y, the system
// directory is `directory` (as if typed), and every acknowledgement is given
// at once, the message going to standard error as well. False when the
// directory does not fit the entry field.
[[nodiscard]] bool set_unattended(const char* directory);
bool unattended();
// Puts the given directory into the system directory text (finished); false
// when it held that already, so that looking there again is no use.
[[nodiscard]] bool give_system_directory();

}  // namespace newbase
