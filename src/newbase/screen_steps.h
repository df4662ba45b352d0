// newbase: the steps of the run that draw on the screen or look for the data
// directory, and the system directory text that mode I empties.
#pragma once

namespace newbase {

// "C:\TILO\" and blanks that fill the edit field; emptied in mode I.
extern char system_directory[40];

void prepare_screen();
void clear_system_directory();
void draw_start_screen();
void locate_data_files();
void show_title_line();
// A failure message of the creation steps, acknowledged by the operator.
void show_failure(int row, int col, const char* text);

}  // namespace newbase
