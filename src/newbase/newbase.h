// newbase: the data-set creation program. Finds the data files, creates those
// that are missing and hands over to the next program of the installation.
#pragma once

#include <cstdint>

namespace newbase {

// Program, argument 0 and argument 1 started at the end of a run, by mode letter.
struct HandOver {
    const char* program;
    const char* arg0;
    const char* arg1;
};

// The mode letter of the command line: the first character of the first
// argument, or 0 without one. Any letter but S, G and I means the default mode.
char mode_letter(int argc, char** argv);
const HandOver& hand_over_for(char mode);

// True when the data set is complete afterwards or files could not be
// created; false when the operator declined to create the files or left a
// system directory question with Esc (the other files are made then, the
// settings file is not), or when nobody runs the program and the main
// program is not in the system directory given (main_program_missing then
// tells).
bool create_data_set(char mode);
bool main_program_missing();

// Whether every file of the data set is there.
bool data_set_complete();

// Exit statuses of a run that did not hand over: the data set is complete (no
// program could be started), or files are still missing (the operator said N
// or left the system directory question, or a create failed).
constexpr int exit_complete = 0;
constexpr int exit_incomplete = 1;
// Without an operator: the system directory given does not hold the main program.
constexpr int exit_no_main_program = 4;
// A command line that cannot be used.
constexpr int exit_usage = 64;

// The command line: `newbase [--yes --system-dir DIR] [mode [anything]]`.
struct Options {
    bool yes = false;
    const char* system_dir = nullptr;
    char mode = 0;
    bool usable = true;
};
Options parse_options(int argc, char** argv);

// The whole run; returns the exit status when no program was started.
int run(int argc, char** argv);

}  // namespace newbase
