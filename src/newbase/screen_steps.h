// newbase: the steps of the run that draw on the screen, and the system
// directory text that mode I empties.
#pragma once

namespace newbase {

// "C:\TILO\" and blanks that fill the edit field; emptied in mode I.
extern char system_directory[40];

// The text screen with colours 0 to 3 bright white on blue, Ctrl-Break
// checking off and help topic 0. False without a terminal: the run ends.
[[nodiscard]] bool prepare_screen();
void clear_system_directory();
// The cleared screen with its frame and empty status lines; help topic 81.
void draw_start_screen();
// The cleared screen with the title line, as the run leaves it.
void show_title_line();
// A failure message of the creation steps, acknowledged by the operator;
// with a status, its number and meaning stand on row 23 meanwhile.
void show_failure(int row, int col, const char* text, int status = 0);

}  // namespace newbase
