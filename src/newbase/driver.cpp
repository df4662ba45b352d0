#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "newbase/newbase.h"
#include "newbase/screen_steps.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "start/start.h"

namespace newbase {

namespace {

constexpr HandOver hand_overs[] = {
    {"tilo.exe", "NEWBASE.exe", "newbase"},      // S
    {"firstrun.exe", "NEWBASE.exe", "NEWBASE"},  // G
    {"firstrun.exe", "NEWBASE.exe", "NEWBASE"},  // I
    {"portico.exe", "NEWBASE.exe", "newbase"},   // any other
};

}  // namespace

char mode_letter(int argc, char** argv) { return argc > 1 && argv[1] != nullptr ? argv[1][0] : 0; }

const HandOver& hand_over_for(char mode) {
    switch (mode) {
        case 'S': return hand_overs[0];
        case 'G': return hand_overs[1];
        case 'I': return hand_overs[2];
        default: return hand_overs[3];
    }
}

int run(int argc, char** argv) {
    const char mode = mode_letter(argc, argv);
    scr::refresh_today();
    // Files are always untranslated here: no end-of-line conversion exists.
    if (!prepare_screen()) return kit::no_terminal_exit;
    if (mode == 'I') clear_system_directory();
    draw_start_screen();
    start::locate_data_files();
    if (create_data_set(mode)) {
        const HandOver& h = hand_over_for(mode);
        // Returns only when the program could not be started.
        (void)plat::replace_program(h.program, {h.arg0, h.arg1});
    }
    show_title_line();
    return data_set_complete() ? exit_complete : exit_incomplete;
}

}  // namespace newbase
