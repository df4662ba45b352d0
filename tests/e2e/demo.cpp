// A small program on the screen library for the terminal tests.
//
//   e2e_demo           frame, a Y/N question, an edit field, help on F10
//                      (from the acknowledgement prompt), then any key ends it
//   e2e_demo keys      shows the code of every key until 'q'
//   e2e_demo wait      draws the frame and waits for one key, break checking on;
//                      its process id goes to "demo.pid"
//
// What the operator answered goes to "demo.out" in the current directory,
// one line each, so that a test can check it besides the screen.
#include "kit/kit.h"
#include "platform/platform.h"
#include "screen/screen.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool start(bool break_checking) {
    const plat::DateTime now = plat::local_now();
    kit::today = kit::DateRecord{uint8_t(now.day), uint8_t(now.month - 1), uint8_t(now.year - 1900),
                                   uint8_t(now.weekday)};
    for (int i = 0; i < 4; ++i) scr::colour[i] = 0x1F;
    if (!scr::init_screen()) return false;
    kit::set_break_checking(break_checking);
    kit::clear_screen();
    scr::draw_screen_frame(scr::colour[3]);
    return true;
}

int dialogs() {
    if (!start(false)) return kit::no_terminal_exit;
    std::FILE* out = std::fopen("demo.out", "w");
    if (out == nullptr) return 1;
    scr::show_status_lines(12);
    kit::write_text(3, 10, "Screen library demonstration", scr::colour[0]);

    kit::write_text(10, 10, "Create the demo files (Y/N)?", scr::colour[0]);
    scr::set_prompt(10, 40);
    const char answer = scr::ask_yes_no('Y');
    char line[80];
    std::snprintf(line, sizeof line, "Answer: %c", answer);
    kit::write_text(11, 10, line, scr::colour[0]);
    std::fprintf(out, "answer %c\n", answer);

    kit::write_text(13, 10, "Name:", scr::colour[0]);
    char name[21] = "old name";
    const int k = scr::edit_field(13, 20, name, 20, true, 6, scr::colour[0]);
    std::snprintf(line, sizeof line, "Stored: [%s] key %d", name, k);
    kit::write_text(14, 10, line, scr::colour[0]);
    std::fprintf(out, "name [%s] key %d\n", name, k);

    scr::help_topic = 5;
    kit::write_text(16, 10, "F10 opens help; Enter goes on", scr::colour[0]);
    scr::wait_ack();
    std::fprintf(out, "acknowledged\n");

    kit::write_text(18, 10, "Done.", scr::colour[0]);
    const int last = scr::press_any_key();
    std::fprintf(out, "last key %d\n", last);
    std::fclose(out);
    return 0;
}

int keys() {
    if (!start(false)) return kit::no_terminal_exit;
    kit::write_text(3, 10, "Press keys; q ends", scr::colour[0]);
    std::FILE* out = std::fopen("demo.out", "w");
    if (out == nullptr) return 1;
    int count = 0;
    for (;;) {
        const int k = kit::read_key();
        char line[40];
        std::snprintf(line, sizeof line, "Key %d: %04X", ++count, unsigned(k));
        kit::write_field(5, 10, line, 30, scr::colour[0]);
        std::fprintf(out, "%04X\n", unsigned(k));
        std::fflush(out);
        if (k == 'q') break;
    }
    std::fclose(out);
    return 0;
}

int wait_one() {
    std::FILE* pid = std::fopen("demo.pid", "w");
    if (pid == nullptr) return 1;
    std::fprintf(pid, "%d\n", int(getpid()));
    std::fclose(pid);
    if (!start(true)) return kit::no_terminal_exit;
    kit::write_text(3, 10, "Waiting for a key", scr::colour[0]);
    (void)kit::read_key();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "keys") == 0) return keys();
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) return wait_one();
    return dialogs();
}
