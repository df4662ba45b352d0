// Which data files are missing, the operator's consent, and the creation of
// each missing file in its order. A file that exists is never replaced: every
// create here is create-new, so even a file that appears between the test
// and the create is left alone (the create fails and says so).
#include <cstdio>
#include <cstring>

#include "dictionary/dictionary.h"
#include "engine/engine.h"
#include "kit/kit.h"
#include "newbase/built_file.h"
#include "newbase/default_records.h"
#include "newbase/newbase.h"
#include "newbase/screen_steps.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "screen/screen.h"

namespace newbase {
namespace {

using dict::Slot;

uint8_t work_area[8000];
bool no_main_program = false;

constexpr int message_row = 24;
constexpr int message_col = 20;
constexpr int list_row = 6;
constexpr int list_col = 35;
constexpr int list_cells = 13;
constexpr int question_row = 20;
constexpr int status_pair_creation = 12;
constexpr uint8_t progress_attr = 0x07;
constexpr int rebuild_line = 1351;

bool present(Slot slot) { return file_present(dict::slot_path(slot)); }

// Creates an empty record file and closes it again; false after a failure.
bool create_empty(Slot slot, uint16_t work_size, const char* failure, const eng::KeyDesc* keys = nullptr) {
    bf::Fcb fcb;
    const eng::Status s = eng::Mcreate(&fcb, dict::slot_path(slot), work_area, work_size, 'S', 1, keys);
    if (s != st::ok) {
        if (failure != nullptr) {
            show_failure(message_row, message_col, failure, s);
        } else {
            char text[80];
            std::snprintf(text, sizeof text, "Error [%d] creating file [%s]", s, dict::slot_path(slot));
            show_failure(message_row, message_col, text, s);
        }
        return false;
    }
    // The file is whole on disk before Mcreate reports it; a failed close
    // changes nothing that was written.
    return eng::Mclose(&fcb) == st::ok;
}

void create_later_additions() {
    struct Addition {
        Slot slot;
        const char* failure;
    };
    static constexpr Addition additions[] = {
        {Slot::invpurch, "Unable to create Inventory Purchase History"},
        {Slot::invsales, "Unable to create Inventory Sales History"},
        {Slot::tndrsumm, "Unable to create Tender Summary History  "},
        {Slot::serial, "Unable to create Serial File"},
        {Slot::serlsale, "Unable to create Serial Sales"},
        {Slot::cstitems, "Unable to create Serial File"},
        {Slot::laydetal, "Unable to create"},
    };
    for (const Addition& a : additions)
        if (!present(a.slot)) create_empty(a.slot, 500, a.failure);
    // The three quotation files come together, decided by the first alone.
    // It is made last, so that a run cut short before the group is whole
    // leaves the decision to the next run, which makes the rest.
    if (!present(Slot::quotes)) {
        if (!present(Slot::qutdetal)) create_empty(Slot::qutdetal, 8000, nullptr);
        if (!present(Slot::quteindx)) create_empty(Slot::quteindx, 8000, nullptr);
        create_empty(Slot::quotes, 8000, nullptr);
    }
}

// The existence flags of the files the question is about.
struct Flags {
    bool codes, inventory, invent, ret_sys, ret_sys2, tax_file, sales, employee, apjournl, apsup, customer,
        accounts, journal, arjournl, layaways, lay_indx, laydetal;

    bool all() const {
        return codes && inventory && ret_sys && ret_sys2 && tax_file && sales && employee && apjournl && apsup &&
               customer && accounts && journal && arjournl && layaways && lay_indx && laydetal;
    }
};

Flags take_flags() {
    Flags f{};
    f.codes = present(Slot::codes);
    f.invent = present(Slot::invent);
    f.inventory = f.invent && present(Slot::package);
    f.ret_sys = present(Slot::ret_sys);
    f.ret_sys2 = present(Slot::ret_sys2);
    f.tax_file = present(Slot::tax_file);
    f.sales = present(Slot::sales);
    f.employee = present(Slot::employee);
    f.apjournl = present(Slot::apjournl);
    f.apsup = present(Slot::apsup);
    f.customer = present(Slot::customer);
    f.accounts = present(Slot::accounts);
    f.journal = present(Slot::journal);
    f.arjournl = present(Slot::arjournl);
    f.layaways = present(Slot::layaways);
    f.lay_indx = present(Slot::lay_indx);
    f.laydetal = present(Slot::laydetal);
    return f;
}

void list_missing(const Flags& f) {
    kit::write_text(3, 23, "The Current Files Were Not Found", scr::colour[2]);
    kit::write_text(4, 28, "In The Current Directory", scr::colour[2]);
    scr::draw_separator(5, scr::colour[3]);
    int row = list_row;
    auto list = [&row](bool there, const char* name) {
        if (there) return;
        kit::write_field(row++, list_col, name, list_cells, scr::colour[0]);
    };
    list(f.codes, dict::slot_path(Slot::codes));
    if (!f.inventory) list(false, dict::slot_path(f.invent ? Slot::package : Slot::invent));
    list(f.ret_sys, dict::slot_path(Slot::ret_sys));
    list(f.ret_sys2, dict::stored_name(Slot::ret_sys2));
    list(f.tax_file, dict::slot_path(Slot::tax_file));
    list(f.sales, dict::slot_path(Slot::sales));
    list(f.employee, dict::slot_path(Slot::employee));
    list(f.apjournl, dict::slot_path(Slot::apjournl));
    list(f.apsup, dict::slot_path(Slot::apsup));
    list(f.customer, dict::slot_path(Slot::customer));
    list(f.accounts, dict::slot_path(Slot::accounts));
    list(f.journal, dict::slot_path(Slot::journal));
    list(f.arjournl, dict::slot_path(Slot::arjournl));
    list(f.layaways, dict::slot_path(Slot::layaways));
    list(f.lay_indx, dict::slot_path(Slot::lay_indx));
}

void create_inventory_files() {
    if (!present(Slot::invent)) create_empty(Slot::invent, 500, "Unable to create Invent  ");
    if (!present(Slot::package)) create_empty(Slot::package, 500, "Unable to create Package ");
}

void create_layaway_file() {
    create_empty(Slot::layaways, 8000, "Unable to create Lay Away");
    // The index is derived from the lay-aways: it is rebuilt from them next.
    (void)plat::files().remove(dict::slot_path(Slot::lay_indx));
}

void close_reported(bf::Fcb* f, const char* name) {
    const eng::Status s = eng::Mclose(f);
    if (s != st::ok) rec::file_error(rec::closing_file, s, 0, name);
}

}  // namespace

void rebuild_layaway_index() {
    const char* path = dict::slot_path(Slot::lay_indx);
    // A missing index is nothing to delete.
    (void)plat::files().remove(path);
    static uint8_t create_area[500];
    constexpr char failure[] = "Unable to create Layindx ";
    BuiltFile index;
    eng::Status s = begin_build(&index, path, create_area, sizeof create_area);
    if (s != st::ok) {
        show_failure(message_row, message_col, failure, s);
        return;
    }

    // An index of lay-aways that could not be opened would be taken as
    // theirs: it is not published, and the next run builds it again.
    bf::Fcb layaways;
    if (!rec::open_data_file(&layaways, dict::slot_path(Slot::layaways))) {
        abandon_build(&index);
        return;
    }
    bool whole = true;
    if (eng::Mstep(&layaways, 1, 3) == st::ok) {
        dict::LayawayRecord& from = dict::layaway_rec;
        dict::LayIndexRecord& to = dict::lay_index_rec;
        do {
            s = eng::Mread(&layaways, dict::layaway_fields);
            kit::write_field(2, 1, from.layaway_no, 5, progress_attr);
            if (s != st::ok) {
                show_failure(message_row, 28, " Error getting lay away.", s, scr::colour[2]);
                continue;
            }
            std::memcpy(to.layaway_no, from.layaway_no, sizeof to.layaway_no);
            to.layaway_no[sizeof to.layaway_no - 1] = '\0';
            // Field 2 (at most 10 characters) directly followed by the number
            // (at most 5): 15 characters and the NUL fit the 17-byte field.
            const size_t front = strnlen(from.second_key, sizeof from.second_key - 1);
            std::memcpy(to.sort_key, from.second_key, front);
            const size_t back = strnlen(from.layaway_no, sizeof to.sort_key - 1 - front);
            std::memcpy(to.sort_key + front, from.layaway_no, back);
            to.sort_key[front + back] = '\0';
            std::memcpy(to.listed_text, from.listed_text, sizeof to.listed_text);
            to.listed_text[sizeof to.listed_text - 1] = '\0';
            to.listed_value = from.listed_value;
            // An index that misses a readable lay-away is not published.
            whole = rec::add_record(&index.fcb, dict::lay_index_fields, "newbase", rebuild_line);
        } while (whole && eng::Mstep(&layaways, 1, 1) == st::ok);
    }
    close_reported(&layaways, dict::slot_path(Slot::layaways));
    if (!whole) {
        abandon_build(&index);
        return;
    }
    s = close_build(&index);
    if (s != st::ok) {
        rec::file_error(rec::closing_file, s, 0, path);
        return;
    }
    s = publish_build(&index);
    if (s != st::ok) show_failure(message_row, message_col, failure, s);
}

bool data_set_complete() { return take_flags().all(); }

bool main_program_missing() { return no_main_program; }

bool create_data_set(char mode) {
    no_main_program = false;
    create_later_additions();
    const Flags f = take_flags();
    if (f.all()) return true;

    kit::clear_screen();
    scr::draw_screen_frame(scr::colour[3]);
    scr::show_status_lines(status_pair_creation);

    char answer = 'Y';
    // Esc at a system directory question: the settings file is not made, the
    // other files are, and the run does not hand over.
    bool directory_given = true;
    if (mode == 'I') {
        kit::write_text(12, 29, "Creating Data Files...", scr::colour[1]);
    } else {
        list_missing(f);
        kit::write_text(question_row, 18, "Do you wish to create empty files (Y/N)?  N", scr::colour[1]);
        scr::set_prompt(question_row, 60);
        if (unattended()) kit::write_char(question_row, 60, 'Y', scr::colour[1]);
        else answer = scr::ask_yes_no('N');
        if (answer == 'Y' && !f.ret_sys2) directory_given = enter_system_directory();
    }
    if (answer != 'Y') return false;

    kit::write_text(0, 50, " WAIT ", scr::colour[1]);
    scr::show_status_lines(scr::clear_status_lines);

    if (!f.codes) create_codes_file();
    if (!f.inventory) create_inventory_files();
    if (!f.ret_sys) {
        create_system_file();
        scr::show_status_lines(scr::clear_status_lines);
    }
    if (!f.ret_sys2 && directory_given && !create_settings_file()) {
        if (unattended()) {
            no_main_program = true;
            return false;
        }
        directory_given = false;
    }
    if (!f.tax_file) create_tax_file();
    if (!f.sales) create_sales_file();
    if (!f.employee) create_empty(Slot::employee, 1000, "Unable to create Employee");
    if (!f.apjournl) create_empty(Slot::apjournl, 500, "Unable to create A/P file");
    if (!f.apsup) create_empty(Slot::apsup, 500, "Unable to create Supplier");
    if (!f.customer) create_empty(Slot::customer, 500, "Unable to create Customer");
    if (!f.accounts) create_accounts_file();
    if (!f.journal) {
        bf::Fcb fcb;
        const eng::Status s =
            eng::Mcreate(&fcb, dict::slot_path(Slot::journal), work_area, 1000, 'S', 1, dict::journal_keys);
        if (s != st::ok) show_failure(message_row, 24, " error creating file  ", s, scr::colour[2]);
        else close_reported(&fcb, dict::slot_path(Slot::journal));
    }
    if (!f.arjournl) create_empty(Slot::arjournl, 500, "Unable to create A/R file");
    if (!f.layaways) create_layaway_file();
    if (!present(Slot::lay_indx)) rebuild_layaway_index();
    return directory_given;
}

}  // namespace newbase
