// The text screen arrives with the screen library and the data directory with
// the start-up code. Until then the run draws nothing, file names stay relative
// to the current directory, and the title line and failure messages go to the
// standard streams.
#include "newbase/screen_steps.h"

#include <cstdio>
#include <cstring>

namespace newbase {

char system_directory[40] = "C:\\TILO\\                               ";

namespace {
constexpr char title_line[] = "Tillora  -  New Data Set";
}

void prepare_screen() {}

void clear_system_directory() { system_directory[0] = '\0'; }

void draw_start_screen() {}

void locate_data_files() {}

void show_title_line() { std::printf("%-78s\n", title_line); }

void show_failure(int, int, const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace newbase
