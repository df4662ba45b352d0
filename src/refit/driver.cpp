// refit: the run from the version check to the hand-over.
#include <cstdio>
#include <cstring>

#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "refit/conversion.h"
#include "refit/progress.h"
#include "refit/refit.h"
#include "screen/screen.h"
#include "start/start.h"

namespace refit {

char version_text[5] = {};

namespace {

constexpr uint8_t frame_attr = 0x07;
constexpr uint8_t label_attr = 0x07;
constexpr int version_offset = 4;
constexpr int version_length = 4;
constexpr int label_row = 8;
constexpr int label_col = 46;
constexpr int stamp_line = 120;

constexpr char day_file[] = "Daily.dat";
constexpr char progress_file[] = "Refit.log";
constexpr char next_program[] = "portico.exe";
constexpr char next_arg0[] = "sell.exe";
constexpr char next_arg1[] = "sell";

constexpr const char* leftovers[] = {
    "invent.old",   "index.dat",    "ret_sys2.old", "ret_sys.old",  "tax_file.old", "Employee.old", "customer.old",
    "apsup.old",    "apjournl.old", "arjournl.old", "accounts.old", "journal.old",  "layaways.old", "package.old",
    "purchase.old", "employee.old", "sales.old",    "serial.old",   "serlsale.old",
};

// The system file in its slot, opened for reading and writing, nobody else in.
plat::Handle open_system_file() {
    plat::Handle h = plat::no_handle;
    scr::open_with_retry(dict::slot_path(dict::Slot::ret_sys), plat::read_write, plat::deny_all, &h);
    return h;
}

void show_label(const char* label, int cells) { kit::write_field(label_row, label_col, label, cells, label_attr); }

// The progress record beside the system file, in the data directory, as
// the operator names it.
std::string progress_name() {
    const std::string system = dict::slot_path(dict::Slot::ret_sys);
    const size_t cut = system.find_last_of("\\/:");
    return (cut == std::string::npos ? std::string() : system.substr(0, cut + 1)) + progress_file;
}

// "2026-12-13 11:40" for the progress record.
std::string now_text() {
    const plat::DateTime t = plat::local_now();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

bool ask_to_convert() {
    kit::clear_screen();
    scr::draw_screen_frame(frame_attr);
    kit::write_text(5, 28, "File Conversion Utility", scr::colour[3]);
    kit::write_text(6, 28, "Current Version is 4.03", scr::colour[1]);
    char question[80];
    std::snprintf(question, sizeof question,
                  "Data files from Version %4s. Do you want to Convert (Y/N):", version_text);
    kit::write_field(8, 8, question, 59, scr::colour[0]);
    kit::write_text(8, 68, "Y", scr::colour[0]);
    if (progress().interrupted()) {
        kit::write_text(10, 8, "An earlier conversion was interrupted: it resumes where it stopped.",
                        scr::colour[2]);
    }
    kit::set_cursor(8, 68);
    const int key = kit::read_key();
    return key == 'Y' || key == 'y' || key == kit::key::enter;
}

void show_day_open() {
    kit::clear_screen();
    kit::write_text(6, 22, "The current day has not been closed", scr::colour[0]);
    kit::write_text(8, 18, "You must do a Day End before installing the", scr::colour[0]);
    kit::write_text(10, 26, "new update of The Tillora", scr::colour[0]);
    kit::tone(196, 4);
    kit::flush();
}

// Takes up the progress record: a new conversion first removes the leftovers
// of an earlier one; an interrupted one keeps every file it may still need.
bool begin_or_resume() {
    Progress& p = progress();
    if (p.interrupted()) return p.resume(now_text());
    plat::Files& fs = plat::files();
    for (const char* name : leftovers) (void)fs.remove(name);  // a missing file is no error
    return p.start(std::string("conversion from version ") + version_text + " to " + dict::data_version +
                   " begun " + now_text());
}

// The last lines of the conversion screen, acknowledged by the operator.
void show_ending(const char* what, const char* where) {
    kit::write_field(12, 8, what, int(strnlen(what, 70)), scr::colour[2]);
    const std::string line = std::string(where) + progress_name() + ".";
    kit::write_field(13, 8, line.c_str(), int(strnlen(line.c_str(), 70)), scr::colour[2]);
    kit::flush();
    scr::wait_ack();
}

bool convert_data_set() {
    kit::clear_rect(8, 5, 8, 78, scr::colour[0]);
    kit::write_text(8, 28, "Converting File:", scr::colour[0]);
    kit::write_text(6, 28, "Converting to Ver. 4.03", label_attr);
    start::load_code_tables();
    all_steps_done = true;
    char text[120];
    if (!begin_or_resume()) {
        show_ending("Nothing was converted: the progress record cannot be written:", "");
        return false;
    }
    convert_main_files();
    show_label("PO's         ", 12);
    convert_purchase_orders();

    if (plat::files().chdir("months") == plat::ok) {
        convert_archives();
        // Back where the run started; ".." of a directory just entered is there.
        (void)plat::files().chdir("..");
    }
    // The version goes in last: until then the data set reads as not
    // converted, and the next run resumes.
    show_label("System   ", 9);
    const bool whole = all_steps_done && stamp_data_version() && progress().finish(now_text());
    const Counts c = progress().totals();
    if (!whole) {
        show_ending("The conversion is not complete: run refit again.", "Its progress is in ");
    } else if (c.unreadable + c.refused > 0) {
        std::snprintf(text, sizeof text, "%ld records could not be read and %ld not added.", c.unreadable, c.refused);
        show_ending(text, "They are in the old copies and listed in ");
    }
    return whole;
}

}  // namespace

bool data_needs_conversion() {
    const plat::Handle h = open_system_file();
    if (h == plat::no_handle) return false;
    plat::Files& fs = plat::files();
    uint8_t bytes[version_offset + version_length] = {};
    size_t done = 0;
    // A short file leaves the missing bytes as NULs: a version that is not current.
    (void)fs.read_at(h, 0, bytes, sizeof bytes, &done);
    (void)fs.close(h);  // nothing was written
    std::memcpy(version_text, bytes + version_offset, version_length);
    version_text[version_length] = '\0';
    return std::memcmp(version_text, dict::data_version, version_length) != 0;
}

bool stamp_data_version() {
    const plat::Handle h = open_system_file();
    if (h == plat::no_handle) return false;
    plat::Files& fs = plat::files();
    size_t done = 0;
    const plat::Err w = fs.write_at(h, version_offset, dict::data_version, version_length, &done);
    const plat::Err c = fs.close(h);
    if (w == plat::ok && done == version_length && c == plat::ok) return true;
    rec::file_error(rec::saving_record, w == plat::disk_full ? st::disk_full : st::write_failed, stamp_line,
                    dict::slot_path(dict::Slot::ret_sys));
    return false;
}

int run(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs("usage: refit\n"
                   "Converts a store's data set of the previous release to the current record\n"
                   "layouts (data version 4.05), in the current directory or the data directory\n"
                   "that FILELOCT.DAT names, then starts portico.exe. An interrupted conversion\n"
                   "resumes when refit is started again; its progress is kept in Refit.log.\n"
                   "\n"
                   "  --help, --version  this text, the release\n"
                   "\n"
                   "Exit status when nothing is started: 0 the business day is not closed,\n"
                   "1 the conversion is not complete (run refit again), 2 no terminal,\n"
                   "255 portico.exe could not be started.\n",
                   stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("refit %s (data version %s)\n", dict::program_release, dict::data_version);
        return 0;
    }
    // Files are always untranslated here: no end-of-line conversion exists.
    scr::refresh_today();
    if (!scr::init_screen()) return kit::no_terminal_exit;
    start::locate_data_files();
    if (data_needs_conversion()) {
        // The archives are converted from "months": the record stays where it is.
        progress().load(plat::full_path(progress_name().c_str()));
        if (ask_to_convert()) {
            if (plat::files().exists(day_file)) {
                show_day_open();
                return exit_day_open;
            }
            if (!convert_data_set()) return exit_incomplete;
        }
    }
    kit::normal_cursor();
    // Returns only when the program could not be started.
    (void)plat::replace_program(next_program, {next_arg0, next_arg1});
    return exit_no_program;
}

}  // namespace refit
