/*
 * Runs the program from command line to exit: help and version answers, option checks, screen
 * set-up, creation of the missing data files, then the start of the next program chosen by the
 * mode letter. set_unattended runs before prepare_screen, which reads its answer to choose a
 * screen without a terminal. A run that starts the next program does not come back; otherwise the
 * exit status tells whether the data set is complete.
 */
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

Options parse_options(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--yes") == 0) {
            o.yes = true;
        } else if (std::strcmp(argv[i], "--system-dir") == 0 && i + 1 < argc) {
            o.system_dir = argv[++i];
        } else {
            break;
        }
    }
    // Shifts argv so that its element 1 is the first argument the loop left: for newbase --yes
    // --system-dir D S the loop stops at i 4, and mode_letter sees argc 2 with S as element 1;
    // with nothing left it sees argc 1 and gives 0.
    o.mode = mode_letter(argc - (i - 1), argv + (i - 1));
    // Both answers are needed when nobody is there to give them.
    o.usable = o.yes == (o.system_dir != nullptr);
    return o;
}

namespace {

constexpr char usage[] =
    "usage: newbase [S|G|I]\n"
    "       newbase --yes --system-dir DIR [S|G|I]\n"
    "Creates the data files of a store that are missing, in the data directory\n"
    "that FILELOCT.DAT names (else the current one), then starts the next program:\n"
    "S tilo.exe, G and I firstrun.exe, otherwise portico.exe.\n"
    "\n"
    "  --yes --system-dir DIR  no operator: the question is answered Y, DIR (at most\n"
    "                          30 characters) is where the suite's programs are; no\n"
    "                          terminal is needed and messages go to standard error\n"
    "  --help, --version       this text, the release\n"
    "\n"
    "Exit status when nothing is started: 0 the data set is complete, 1 files are\n"
    "still missing, 2 no terminal, 4 DIR does not hold TILO.exe, 64 bad usage.\n";

}  // namespace

int run(int argc, char** argv) {
    // Help and version count only as the first argument.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return exit_complete;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("newbase %s (data version %s)\n", dict::program_release, dict::data_version);
        return exit_complete;
    }
    const Options o = parse_options(argc, argv);
    // set_unattended fails on a directory longer than 30 characters, and that is a usage error
    // too.
    if (!o.usable || (o.yes && !set_unattended(o.system_dir))) {
        std::fputs(usage, stderr);
        return exit_usage;
    }
    const char mode = o.mode;
    scr::refresh_today();
    // Files are always untranslated here: no end-of-line conversion exists.
    if (!prepare_screen()) return kit::no_terminal_exit;
    if (mode == 'I') clear_system_directory();
    draw_start_screen();
    start::locate_data_files();
    const bool go_on = create_data_set(mode);
    // By the contract of create_data_set this happens only without an operator, so o.system_dir is
    // set for the message.
    if (main_program_missing()) {
        show_title_line();
        std::fprintf(stderr, "newbase: TILO.exe is not in the system directory %s\n", o.system_dir);
        return exit_no_main_program;
    }
    // Without an operator, a data set left incomplete is not handed over:
    // the exit status has to tell the script.
    if (go_on && (!unattended() || data_set_complete())) {
        const HandOver& h = hand_over_for(mode);
        // Returns only when the program could not be started.
        (void)plat::replace_program(h.program, {h.arg0, h.arg1});
    }
    // Reached when nothing was handed over or the next program could not be started.
    show_title_line();
    return data_set_complete() ? exit_complete : exit_incomplete;
}

}  // namespace newbase
