// report: the report output of the programs. Owns the one output state of the
// program (printer port, report file, screen-report flag, column, printer
// control strings), every print function, the printer settings files
// "Printer.tlo" and "Printer2.tlo", the choice of destination with its pop-up
// list, the printer-ready checks, the naming of the report file, and the
// screen-report viewer.
//
// Output goes to the report file when one is open, else to the printer port
// (port 0, the first parallel port, until a destination is chosen). When a
// write fails, the operator is told once, the rest of that report is dropped
// and close_report answers false, so a report that was not written never
// passes for printed.
//
// Calls the screen library, the kit, the data dictionary (the system settings
// record) and the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace rpt {

// ---- The output state -----------------------------------------------------------

constexpr int control_count = 20;      // printer control strings
constexpr int control_size = 40;
constexpr int control_send_length = 24;   // bytes sent of each string
constexpr size_t settings_size = size_t(control_count) * control_size;   // 800
constexpr int old_control_size = 10;
constexpr size_t old_settings_size = size_t(control_count) * old_control_size;   // 200

constexpr int file_name_length = 20;
constexpr char default_file_name[] = "Report.txt";

// Report kinds of the printer-ready question.
constexpr int kind_receipt = 1;
constexpr int kind_report = 2;
constexpr int kind_labels = 3;
constexpr int kind_cheque = 4;
constexpr int no_kind = -1;

constexpr size_t file_block_size = 4096;

struct OutputState {
    int printer_port = 0;                  // 0-based, used while no file is open
    plat::Handle output_file = plat::no_handle;   // the report file, none: the printer
    bool screen_report = false;            // the file is the screen report's temporary file
    int column = 0;                        // columns written on the current line
    int last_kind_confirmed = no_kind;
    char file_name[file_name_length + 1] = "Report.txt";
    uint8_t control[control_count][control_size] = {};
    uint64_t file_offset = 0;              // bytes of the file written so far
    bool write_failed = false;             // a write of this report failed: output dropped
    // Bytes for the file not yet written: a file gets whole blocks rather
    // than one write per print call.
    uint8_t pending[file_block_size] = {};
    size_t pending_count = 0;
};

extern OutputState state;

// ---- Printing ---------------------------------------------------------------------

// n carriage return / line feed pairs; the column becomes 0.
void print_newlines(int n);
void print_blanks(int n);
void print_text(const char* text);
void print_char(char c);
// n bytes of text. A text beginning with ESC or DLE is a printer control
// string: never written to a file, its DLE dropped, the column unchanged.
void print_field(const char* text, int n);
// A field of width n: left-aligned, centred, or without its leading blanks.
void print_left(const char* text, int n);
void print_centred(const char* text, int n);
void print_trimmed(const char* text, int n);
// Six newlines to a file, a form feed to a printer.
void print_new_page();
// A bit-image graphic of `count` columns. Density 2 is mode 'Y' (up to 960
// columns), 960 'L' (960), 1920 'Z' (1920), any other 'K' (480). Answers -1
// and prints nothing for a count of zero or above the limit; a file gets "+".
int print_image(int density, int count, const uint8_t* bytes);
// The page heading: the date and time, the business name, the page number,
// the title centred and the subtitles after `indent` blanks.
void print_page_header(int page, const char* title, const char* subtitle1, const char* subtitle2, int indent,
                       bool emphasise);
// Blanks, the label, blanks, the number in `format` (one floating-point
// conversion), then the newlines.
void print_labelled_number(int blanks_before, const char* label, int blanks_between, double number,
                           const char* format, int newlines_after);
// After each detail line: Esc and a yes cancel the report (false); past
// `limit` lines a new page with its heading; every `group` lines a blank line.
bool check_page(int* lines, int* page, int group, int limit, const char* title, const char* subtitle1,
                const char* subtitle2, int indent, bool emphasise);

// The 24-character clock text "Mon Jul 15 09:05:03 1996" of a date and time.
void clock_text(const plat::DateTime& t, char out[25]);

// ---- Destinations -------------------------------------------------------------------

constexpr char printer1_settings[] = "Printer.tlo";
constexpr char printer2_settings[] = "Printer2.tlo";
// The second printer setting of the system settings record that means none.
constexpr uint8_t no_second_printer = 12;

// The "Printer Selection" list and everything the chosen destination needs;
// true when output may begin.
bool select_destination(int kind);
// Whether the printer on `port` is ready, after the operator has been asked
// to attend to it once.
bool printer_ready(int port);
// Asks whether the printer is ready for this kind of report, unless the last
// confirmed kind is the same.
bool confirm_printer(int kind);
// Reads a printer settings file into the control strings; false (strings as
// they were) when it cannot be opened or read.
bool load_printer_settings(const char* name);
// Asks for the report file's name and opens the new file (text file), or
// makes the temporary file of a screen report; false when given up.
bool open_report_file(bool screen);
// Ends the report: closes the file, shows a screen report in the viewer and
// deletes its file. False when a write of the report failed.
bool close_report();

// ---- Pop-up list and viewer ---------------------------------------------------------

// The list of `count` items at (row, col) with its title; the chosen item's
// number from 1 and its text in `chosen` (size at least the longest item + 1),
// or 0 and an empty text for Esc.
int popup_list(int col, int row, const char* const* items, const char* key_letters, int count, const char* title,
               char* chosen);

constexpr int viewer_rows = 21;
constexpr int viewer_cols = 76;
constexpr int viewer_line_size = 140;
constexpr int viewer_max_offset = 60;
constexpr int viewer_chunks = 300;
constexpr int viewer_read_size = 200;
// Line buffers the viewer asks for: a multiple of the 21 visible rows. A
// setting of the library; tests may lower it (to 21 at least).
extern int viewer_buffers;
constexpr int default_viewer_buffers = 5 * viewer_rows;

// Shows a report file in the scrolling viewer until Esc.
void view_report(const char* name);

}  // namespace rpt
