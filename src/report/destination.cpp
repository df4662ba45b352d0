// report: choosing where a report goes (printer, screen, text file), the
// printer checks and settings files, naming and opening the report file, and
// the end of a report.
#include "report/report.h"

#include "dictionary/system_files.h"
#include "kit/kit.h"
#include "kit/printer.h"
#include "report/detail.h"
#include "screen/screen.h"

#include <cstring>

namespace rpt {

namespace {


constexpr int list_col = 50, list_row = 10;
constexpr char list_title[] = "Printer Selection";
constexpr int marker_row = 0, marker_col = 50;

constexpr char screen_template[] = "SCRXXXXX";

constexpr int name_row = 21;
constexpr int name_prompt_col = 2;
constexpr int name_field_col = 25;
constexpr int mask_any = 1;   // edit_field mask type: any printable character
constexpr char exists_question[] = "        Selected file exists.  Do you want to overwrite it (Y/N)? N";
constexpr int exists_answer_col = name_prompt_col + int(sizeof exists_question - 1) - 1;

bool status_ready(uint8_t status) { return status != 0 && (status & detail::printer_faults) == 0; }

// Port of a printer from its number in the system settings (counted from 1);
// a number never set (0) stands for the first port.
int port_of(uint8_t number) { return number == 0 ? 0 : number - 1; }

// The printer is ready: the marker, then the question for this kind.
bool printer_go(int kind) {
    kit::write_text(marker_row, marker_col, "REPORT", scr::colour[1]);
    return confirm_printer(kind);
}

void clear_name_line(int last_col) { kit::clear_rect(name_row, name_prompt_col, name_row, last_col, scr::colour[0]); }

// The operator names the text file; false for Esc. The name is left in the
// output state, free of the characters DOS names cannot hold.
bool ask_file_name() {
    plat::Files& f = plat::files();
    for (;;) {
        kit::write_text(name_row, name_prompt_col, "Enter Filename ", scr::colour[1]);
        // The offered name, blank-padded to the field.
        char name[file_name_length + 1];
        std::memset(name, ' ', file_name_length);
        name[file_name_length] = '\0';
        std::memcpy(name, default_file_name, sizeof default_file_name - 1);
        const int k = scr::edit_field(name_row, name_field_col, name, file_name_length, true, mask_any, scr::colour[1]);
        if (k == kit::key::esc) {
            clear_name_line(name_field_col + file_name_length - 1);
            return false;
        }
        int len = int(strnlen(name, file_name_length));
        while (len > 0 && name[len - 1] == ' ') --len;
        name[len] = '\0';
        if (len == 0) continue;
        for (int i = 0; i < len; ++i)
            if (name[i] == '*' || name[i] == '?' || name[i] == '@') name[i] = '_';
        std::memcpy(state.file_name, name, size_t(len) + 1);

        if (!f.exists(state.file_name)) return true;
        kit::write_text(name_row, name_prompt_col, exists_question, scr::colour[1]);
        scr::set_prompt(name_row, exists_answer_col);
        const char answer = scr::ask_yes_no('N');
        clear_name_line(exists_answer_col);
        if (answer != 'Y') continue;
        if (f.remove(state.file_name) == plat::ok) return true;
        scr::file_message(scr::FileKind::create, state.file_name);
    }
}

}  // namespace

bool printer_ready(int port) {
    if (status_ready(kit::printer_status(port))) return true;
    kit::write_text(24, 20, " Printer   is not Ready - Please Attend. ", scr::colour[2]);
    kit::write_char(24, 29, uint8_t('0' + port + 1), scr::colour[2]);
    scr::wait_ack();
    return status_ready(kit::printer_status(port));
}

bool confirm_printer(int kind) {
    if (kind == state.last_kind_confirmed) return true;
    const char* what = kind == kind_receipt ? "a receipt? (Y/N)"
                       : kind == kind_labels ? "labels? (Y/N)   "
                       : kind == kind_cheque ? "a cheque? (Y/N) "
                                             : "a report? (Y/N) ";
    kit::write_text(24, 21, "Is printer ready for ", scr::colour[1]);
    kit::write_text(24, 42, what, scr::colour[1]);
    scr::set_prompt(24, 59);
    const char answer = scr::ask_yes_no('N');
    scr::frame_line(24, 21, 59 - 21 + 1);
    if (answer == 'N') return false;
    state.last_kind_confirmed = kind;
    return true;
}

bool load_printer_settings(const char* name) {
    plat::Handle h = plat::no_handle;
    if (scr::open_with_retry(name, 0, 0x40, &h) < 0) return false;
    plat::Files& f = plat::files();
    uint64_t size = 0;
    uint8_t bytes[settings_size];
    size_t got = 0;
    bool read = f.size(h, &size) == plat::ok;
    if (read) {
        const size_t want = size == old_settings_size ? old_settings_size : settings_size;
        read = f.read_at(h, 0, bytes, want, &got) == plat::ok && (size != old_settings_size || got == want);
    }
    (void)f.close(h);   // opened for reading only: nothing of ours to lose
    if (!read) return false;
    if (size == old_settings_size) {
        // Entries of 10 bytes whose first byte is not part of the string.
        std::memset(state.control, 0, sizeof state.control);
        for (int i = 0; i < control_count; ++i)
            std::memcpy(state.control[i], bytes + i * old_control_size + 1, old_control_size - 1);
    } else {
        std::memcpy(state.control, bytes, got);
    }
    return true;
}

bool open_report_file(bool screen) {
    plat::Files& f = plat::files();
    for (;;) {
        if (screen) {
            std::memcpy(state.file_name, screen_template, sizeof screen_template);
            if (f.make_temp(state.file_name) != plat::ok) {
                scr::file_message(scr::FileKind::create, screen_template);
                return false;
            }
        } else if (!ask_file_name()) {
            return false;
        }
        plat::Handle made = plat::no_handle;
        if (f.create(state.file_name, &made) != plat::ok) {
            scr::file_message(scr::FileKind::create, state.file_name);
            if (!screen) continue;
            (void)f.remove(state.file_name);   // the temporary name is given up; nothing else to do
            return false;
        }
        (void)f.close(made);   // an empty new file: nothing written that a failed close could lose
        plat::Handle h = plat::no_handle;
        if (scr::open_with_retry(state.file_name, 2, 0x10, &h) < 0) {
            if (!screen) continue;
            (void)f.remove(state.file_name);   // as above
            return false;
        }
        state.output_file = h;
        state.file_offset = 0;
        state.pending_count = 0;
        return true;
    }
}

bool select_destination(int kind) {
    const bool second = dict::settings_rec.second_printer != no_second_printer;
    const char* items[4];
    char keys[5] = {};
    int count = 0;
    items[count] = "Printer 1";
    keys[count++] = 'P';
    if (second) {
        items[count] = "Printer 2";
        keys[count++] = '2';
    }
    items[count] = "Screen";
    keys[count++] = 'S';
    items[count] = "Text File";
    keys[count++] = 'T';

    state.write_failed = false;
    char chosen[16];
    const int n = popup_list(list_col, list_row, items, keys, count, list_title, chosen);
    bool ok = false;
    switch (n == 0 ? '\0' : keys[n - 1]) {
    case 'P': {
        state.printer_port = port_of(dict::settings_rec.first_printer_port);
        const bool ready = printer_ready(state.printer_port);
        (void)load_printer_settings(printer1_settings);   // a missing file keeps the strings; the open reports it
        ok = ready && printer_go(kind);
        break;
    }
    case '2':
        state.printer_port = port_of(dict::settings_rec.second_printer_port);
        (void)load_printer_settings(printer2_settings);   // as for printer 1
        ok = printer_ready(state.printer_port) && printer_go(kind);
        break;
    case 'S':
        state.screen_report = true;
        state.printer_port = 0;
        ok = open_report_file(true);
        if (ok) kit::write_text(marker_row, marker_col, " FILE ", scr::colour[1]);
        break;
    case 'T':
        ok = open_report_file(false);
        if (ok) kit::write_text(marker_row, marker_col, " FILE ", scr::colour[1]);
        break;
    default:
        break;
    }
    if (!ok) {
        state.printer_port = 0;
        state.output_file = plat::no_handle;
        state.screen_report = false;
    }
    return ok;
}

bool close_report() {
    plat::Files& f = plat::files();
    detail::flush();
    if (state.output_file != plat::no_handle) {
        // A close can still report a write the file system deferred.
        if (f.close(state.output_file) != plat::ok) detail::write_failed();
        state.output_file = plat::no_handle;
    }
    if (!kit::printer_release(state.printer_port)) detail::write_failed();
    const bool written = !state.write_failed;

    if (state.screen_report) {
        if (f.exists(state.file_name)) {
            view_report(state.file_name);
            (void)f.remove(state.file_name);   // a leftover temporary file harms nothing
        }
        state.screen_report = false;
    }
    state.write_failed = false;
    state.file_offset = 0;
    state.pending_count = 0;
    return written;
}

}  // namespace rpt
