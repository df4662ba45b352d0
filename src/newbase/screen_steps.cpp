// The steps of the run that draw on the screen.
#include "newbase/screen_steps.h"

#include <cstdio>

#include "kit/kit.h"
#include "rec_mgnt/rec_mgnt.h"
#include "screen/screen.h"

namespace newbase {

char system_directory[40] = "C:\\TILO\\                               ";

namespace {

constexpr char title_line[] = "Tillora  -  New Data Set";
constexpr uint8_t screen_colour = 0x1F;   // bright white on blue
constexpr uint8_t general_help = 0;
constexpr uint8_t newbase_help = 81;
constexpr uint8_t message_attr = 0x07;    // creation failures: grey on black
constexpr uint8_t status_attr = 0x70;     // the empty status lines
constexpr int reason_row = 23;            // a failure's status and meaning

}  // namespace

bool prepare_screen() {
    if (!scr::init_screen()) return false;
    for (int i = 0; i < 4; ++i) scr::colour[i] = screen_colour;
    // Ctrl-C and Ctrl-Break must not end the run half way through.
    kit::set_break_checking(false);
    scr::help_topic = general_help;
    return true;
}

void clear_system_directory() { system_directory[0] = '\0'; }

void draw_start_screen() {
    kit::clear_screen();
    scr::draw_screen_frame(scr::colour[3]);
    scr::show_status_lines(scr::clear_status_lines);
    scr::help_topic = newbase_help;
}

void show_title_line() {
    kit::clear_screen();
    kit::write_field(1, 1, title_line, 78, scr::colour[3]);
    kit::flush();
}

void show_failure(int row, int col, const char* text, int status) {
    kit::write_text(row, col, text, message_attr);
    if (status != 0) {
        char why[80];
        std::snprintf(why, sizeof why, " Status %d: %s ", status, rec::cause_line(st::Status(status)));
        kit::write_field(reason_row, 2, why, 76, message_attr);
    }
    scr::wait_ack();
    if (status != 0) kit::clear_rect(reason_row, 2, reason_row, 77, status_attr);
}

}  // namespace newbase
