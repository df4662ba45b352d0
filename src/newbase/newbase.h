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

// True when the data set is complete afterwards.
bool create_data_set(char mode);

// The whole run; returns the exit status when no program could be started.
int run(int argc, char** argv);

}  // namespace newbase
