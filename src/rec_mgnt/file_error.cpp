// The file-error report: a window over the saved screen that names the
// failed operation, where it happened and the likely cause, acknowledged by
// the operator.
#include <cstdio>
#include <new>

#include "kit/kit.h"
#include "rec_mgnt/rec_mgnt.h"
#include "screen/screen.h"

namespace rec {

namespace {

constexpr uint8_t window_attr = 0x4E;   // yellow on red
constexpr uint8_t shadow_attr = 0x07;
// Must hold a save of the whole screen; the static_assert at the start of file_error checks this
// at compile time.
constexpr size_t save_area_size = 4096;

// Centred by file_error at column 40 minus half its length: 21 characters give 40 - 10 = 30.
constexpr char title[] = "Caution - File Error!";
constexpr int body_col = 12;
// Rows are absolute screen rows inside the window of rows 7 to 19; rows 18 and 19 are left for the
// operation and cause lines.
constexpr struct {
    int row;
    const char* text;
} body[] = {
    {9, "The System has encountered a file error and it"},
    {10, "should corrected immediately.  It is recommended"},
    {11, "that you find the reason and correct the problem."},
    {12, "The Utility menu has a file Utility program that"},
    {14, "may help to correct the problem.  If you are running"},
    {15, "the REBUILD utility, you may have a hardware failure"},
    {16, "or other problem that the system cannot fix. For more"},
    {17, "information, refer to the error codes in the manual."},
};

// Indexed by kind - 1, so the order must follow ErrorKind 1 to 6; each line takes the status, then
// the location.
const char* const operation_lines[] = {
    "Error: Opening file [%d] [%s]",
    "Error: Saving Record [%d] [%s]",
    "Error: Reading Record [%d] [%s]",
    "Error: Closing file [%d] [%s]",
    "Error: Msetrec [%d] [%s]",
    "Error: Adding Record [%d] [%s]",
};

constexpr char program_error[] = "Possible Program Error, contact Brantwick";
constexpr char disk_error[] = "Disk Error - This could be a corrupted or FULL disk.";
constexpr char corrupted[] = "File is corrupted - try Running Rebuild";

// Uses nothrow new, so a failed allocation yields nullptr and file_error shows the report without
// saving the screen.
uint8_t* heap_area(size_t size) { return new (std::nothrow) uint8_t[size]; }
SaveAreaSource save_area_source = heap_area;

}  // namespace

// Status codes not listed, including any positive ones, get the default line.
const char* cause_line(Status status) {
    switch (int(status)) {
        case -1: return "Likely Cause: Disk or sharing Errors";
        case -2: return program_error;
        case -3: return "Corrupted file handle";
        case -4: case -6: case -7: case -9: return disk_error;
        case -5: return "File Index is out of Order - Run Rebuild";
        case -8: return "You have run out of DISK SPACE - DELETE FILES.";
        case -10: case -11: return "Error on cbuild";
        case -12: case -13: case -14: case -15: case -18: case -20: case -21: case -31: return corrupted;
        case -16: return "Program error - No current Record";
        case -17: return "Failure on index update - run Rebuild";
        case -19: return "Failure on delete - run Rebuild";
        case -22: case -23: case -24: case -25: case -26: case -27: case -28: return program_error;
        case -34: return "Ran out of Memory (RAM).  Operation Failed";
        default: return "Low Level File Error.  Run Rebuld.";
    }
}

// Returns the source that was installed before; passing nullptr puts heap_area back.
SaveAreaSource set_save_area_source(SaveAreaSource source) {
    SaveAreaSource old = save_area_source;
    save_area_source = source != nullptr ? source : heap_area;
    return old;
}

void file_error(int kind, Status status, int line, const char* module) {
    static_assert(kit::rect_size(0, 0, kit::rows - 1, kit::cols - 1) <= save_area_size);
    uint8_t* saved = save_area_source(save_area_size);
    if (saved != nullptr)
        kit::save_rect(0, 0, kit::rows - 1, kit::cols - 1, saved, save_area_size);
    else
        (void)scr::out_of_memory(false);   // never asks to end; the report then stays on the screen

    // The shadow is drawn first, one row lower and slightly further right, so the window leaves
    // only its bottom row and right edge showing.
    kit::clear_rect(8, 11, 20, 72, shadow_attr);
    kit::clear_rect(7, 10, 19, 70, window_attr);
    kit::write_text(7, 40 - int(sizeof title - 1) / 2, title, window_attr);
    for (const auto& b : body) kit::write_text(b.row, body_col, b.text, window_attr);

    char location[64];
    // Builds "module line", for example "nw 133"; a null module gives " 133", and longer text is
    // cut at 63 characters.
    std::snprintf(location, sizeof location, "%s %d", module != nullptr ? module : "", line);
    // The message is formatted in the screen library's shared edit buffer, which overwrites what
    // it held.
    char* message = scr::edit_buffer;
    // A kind outside 1 to 6 gets the generic line, which also shows the kind number.
    if (kind >= opening_file && kind <= adding_record)
        std::snprintf(message, scr::edit_buffer_size, operation_lines[kind - 1], int(status), location);
    else
        std::snprintf(message, scr::edit_buffer_size, "Error: [%d]  [%d] [%s]", kind, int(status), location);
    kit::write_text(18, body_col, message, window_attr);
    std::snprintf(message, scr::edit_buffer_size, "%s", cause_line(status));
    kit::write_text(19, body_col, message, window_attr);

    scr::wait_ack();

    // Without a save the report stays on the screen; delete[] matches the new[] memory the save
    // area source must supply.
    if (saved != nullptr) {
        kit::restore_rect(0, 0, kit::rows - 1, kit::cols - 1, saved, save_area_size);
        delete[] saved;
    }
}

}  // namespace rec
