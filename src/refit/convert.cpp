// refit: the four files whose record layout changed. Each record is read with
// the old field list and added with the current one; both lists point into the
// same record variable, so the common fields carry over and only the added
// fields need values. The new file is built under a hidden name, held by this
// program alone, and gets its real name only when it is whole and on disk.
#include <cstdio>
#include <cstring>
#include <string>

#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "refit/blocks.h"
#include "refit/conversion.h"
#include "refit/refit.h"
#include "screen/screen.h"

namespace refit {

namespace {

constexpr uint16_t create_buffer_size = 500;
constexpr uint8_t message_attr = 0x07;
constexpr int close_line = 210;
constexpr int open_line = 220;
constexpr int load_line = 230;
constexpr int question_row = 24;

struct Conversion {
    eng::FieldDesc* old_list;
    eng::FieldDesc* new_list;
    const char* shown_key;        // nullptr: nothing shown while converting
    void (*set_added_fields)();
    bool wait_after_create_failure;
};

// Console output: characters at the cursor, a line feed moves down a row in
// the same column, the end of a row wraps to the next.
void console_write(const char* text) {
    int row = kit::cursor_row();
    int col = kit::cursor_col();
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            if (row < kit::rows - 1) ++row;
            continue;
        }
        kit::write_char(row, col, uint8_t(*p), message_attr);
        if (++col == kit::cols) {
            col = 0;
            if (row < kit::rows - 1) ++row;
        }
    }
    kit::set_cursor(row, col);
}

void close_reported(Block& b, const char* name, bool* complete) {
    if (!b.close(name, close_line)) *complete = false;
}

// The start of the key value of the entry a step reached, kept before the
// read (which reuses the engine's key buffer) for the log.
struct ShownKey {
    uint8_t bytes[40];
};

void keep_key(const eng::Fcb* f, ShownKey* k) { std::memcpy(k->bytes, f->key_buf, sizeof k->bytes); }

// "record 17, key "ITEM0017"" of the old file's current record, for the log.
std::string where(const eng::Fcb* f, const ShownKey& k) {
    std::string key;
    for (size_t i = 0; i < sizeof k.bytes && k.bytes[i] != 0; ++i) {
        const uint8_t c = k.bytes[i];
        key += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return "record " + std::to_string(f->cur_rec) + ", key \"" + key + "\"";
}

// Opens the old file for this program alone; a failure has been reported.
bool open_old(Block& b, const char* name) {
    static uint8_t buffer[rec::record_buffer_size];
    for (;;) {
        const st::Status s = eng::Mopen(b.get(), name, buffer, sizeof buffer, 'E', 1, nullptr);
        if (s == st::ok) return true;
        // Somebody else has it open: wait for them, or leave the file for later.
        plat::Handle h = plat::no_handle;
        const plat::Err e = plat::files().open(name, plat::read_only, plat::deny_all, &h);
        if (e == plat::ok) (void)plat::files().close(h);   // only a probe
        if (e == plat::sharing_violation && retry_in_use(name)) continue;
        rec::file_error(rec::opening_file, s, open_line, name);
        return false;
    }
}

// "Bad update <status>" at the cursor, and a key.
void show_refusal(st::Status s) {
    char text[32];
    std::snprintf(text, sizeof text, "\nBad update %d ", int(s));
    console_write(text);
    (void)kit::read_key();
}

// Whether the new file refused this one record (a duplicate key, a field it
// cannot take) and can go on with the next; anything else is the file's failure.
bool refuses_record(st::Status s) {
    switch (s) {
        case st::failed:
        case st::key_not_in_list:
        case st::data_not_stored:
        case st::list_mismatch:
        case st::bad_type_letter:
        case st::key_type_mismatch:
        case st::bad_key_flag:
        case st::bad_length:
        case st::too_long:
        case st::bad_key_number:
        case st::record_too_big:
        case st::bad_key_type:
        case st::bad_components: return true;
        default: return false;
    }
}

// Walks the old file into the new one; false when the walk stopped early.
bool copy_records(const Conversion& c, eng::Fcb* old_file, eng::Fcb* new_file, const std::string& step,
                  Counts* counts) {
    ShownKey key;
    st::Status s = eng::Mstep(old_file, 1, 3);
    for (; s == st::ok; s = eng::Mstep(old_file, 1, 1)) {
        keep_key(old_file, &key);
        const st::Status r = eng::Mread(old_file, c.old_list);
        if (r != st::ok) {
            ++counts->unreadable;
            progress().unreadable(step, where(old_file, key) + ", status " + std::to_string(int(r)));
            continue;
        }
        if (c.shown_key != nullptr) kit::write_field(1, 1, c.shown_key, 15, scr::colour[1]);
        c.set_added_fields();
        const st::Status a = eng::Mload_add(new_file, c.new_list);
        if (a == st::ok) {
            ++counts->converted;
            continue;
        }
        show_refusal(a);
        if (!refuses_record(a)) {
            // The new file failed, not the record: nothing after it can be trusted.
            progress().failed(step, "adding " + where(old_file, key) + " failed, status " + std::to_string(int(a)));
            return false;
        }
        ++counts->refused;
        progress().refused(step, where(old_file, key) + ", status " + std::to_string(int(a)));
    }
    // The walk ends with "nothing found" past the last entry; anything else
    // stopped it early, and the records after it were never reached.
    if (s == st::failed) return true;
    progress().failed(step, "the walk of the old file stopped at " + where(old_file, key) + ", status " +
                                std::to_string(int(s)));
    return false;
}

bool publish(const char* built, const char* target, Publish how) {
    plat::Err e = plat::ok;
    if (how == Publish::as_new) {
        e = plat::publish_built(built, target);
    } else {
        e = plat::commit_file(built);
        if (e == plat::ok) e = plat::files().replace(built, target);
    }
    return e == plat::ok;
}

Tally convert(const Conversion& c, const char* old_name, const char* target, Publish how, const std::string& step) {
    static Block new_block;
    static Block old_block;
    static uint8_t create_buffer[create_buffer_size];
    static uint8_t new_buffer[rec::record_buffer_size];
    Tally t;
    const std::string built = plat::build_name(target);
    const char* new_name = built.c_str();
    auto create_failed = [&](const std::string& why) {
        kit::write_text(24, 20, "unable to create the file", message_attr);
        if (c.wait_after_create_failure) (void)kit::read_key();
        progress().failed(step, why);
        return t;
    };

    // A file left here by an interrupted run is this program's own.
    (void)plat::files().remove(new_name);
    // A new file never replaces one of its name that is there already.
    if (how == Publish::as_new && plat::files().exists(target))
        return create_failed(std::string("a file ") + target + " is there already");
    const bool have_old = plat::files().exists(old_name);
    if (!have_old && how == Publish::over_existing) {
        rec::file_error(rec::opening_file, st::failed, open_line, old_name);
        progress().failed(step, std::string("the old copy ") + old_name + " is missing");
        return t;
    }
    eng::Fcb* new_file = new_block.get();
    const st::Status made = eng::Mcreate(new_file, new_name, create_buffer, create_buffer_size, 'E', 1, nullptr);
    if (made != st::ok) return create_failed("unable to create the file, status " + std::to_string(int(made)));
    bool complete = true;
    close_reported(new_block, new_name, &complete);
    new_file = new_block.get();
    const st::Status opened = complete ? eng::Mopen(new_file, new_name, new_buffer, sizeof new_buffer, 'E', 2, nullptr)
                                       : st::failed;
    if (opened != st::ok) {
        if (complete) rec::file_error(rec::opening_file, opened, open_line, target);
        progress().failed(step, std::string("the new file cannot be opened again, status ") +
                                    std::to_string(int(opened)));
        (void)plat::files().remove(new_name);
        t.reopen_failed = true;
        return t;
    }
    // Nobody else can see the new file before it has its name: its changes
    // stay in the cache until the close writes them.
    (void)eng::Mmode(new_file, 0);  // a valid mode on an open file is never refused
    if (!have_old) {
        // Nothing to convert: the new file stays empty, as the old one was absent.
        rec::file_error(rec::opening_file, st::failed, open_line, old_name);
        t.no_old_file = true;
        progress().note(step, std::string("no old file ") + old_name + ": the new file is empty");
    } else if (!open_old(old_block, old_name)) {
        complete = false;
        progress().failed(step, std::string("the old file ") + old_name + " cannot be opened");
    } else {
        // The new file is private until it has its name: it is loaded in one
        // pass and its index built at the end.
        st::Status l = eng::Mload_begin(new_file);
        if (l == st::ok) {
            if (!copy_records(c, old_block.get(), new_file, step, &t.counts)) complete = false;
            if (complete) l = eng::Mload_end(new_file);
        }
        if (l != st::ok) {
            complete = false;
            rec::file_error(rec::saving_record, l, load_line, target);
            progress().failed(step, "writing the new file failed, status " + std::to_string(int(l)));
        }
        close_reported(old_block, old_name, &complete);
    }
    kit::write_field(1, 1, "", 15, scr::colour[1]);
    close_reported(new_block, new_name, &complete);
    if (complete && !publish(new_name, target, how)) {
        complete = false;
        progress().failed(step, std::string("the new file cannot be given the name ") + target);
    }
    if (!complete) (void)plat::files().remove(new_name);
    t.complete = complete;
    return t;
}

void set_supplier_added_fields() {
    dict::SupplierRecord& r = dict::supplier_rec;
    r.added_factor_single = 1.0f;
    r.added_flag[0] = 0;
    r.added_factor_double = 1.0;
    std::memset(r.added_text, ' ', sizeof r.added_text - 1);
    r.added_text[50] = '\0';
    r.added_text[sizeof r.added_text - 1] = '\0';
}

void set_journal_added_fields() { dict::ap_journal_rec.added_number = 0; }

void set_tender_added_fields() {
    dict::TenderSummaryRecord& r = dict::tender_rec;
    std::memset(r.added_text, 0, sizeof r.added_text - 1);
    r.added_flag[0] = 1;
}

const Conversion& conversion(Layout l) {
    static const Conversion table[] = {
        {dict::inventory_old_fields, dict::inventory_fields, dict::inventory_rec.item_key,
         set_inventory_added_fields, true},
        {dict::supplier_old_fields, dict::supplier_fields, dict::supplier_rec.supplier_key,
         set_supplier_added_fields, false},
        {dict::ap_journal_old_fields, dict::ap_journal_fields, dict::ap_journal_rec.journal_key,
         set_journal_added_fields, false},
        {dict::tender_old_fields, dict::tender_fields, nullptr, set_tender_added_fields, false},
        {dict::inventory_old_fields, dict::inventory_fields, nullptr, set_inventory_added_fields, false},
    };
    return table[int(l)];
}

}  // namespace

bool all_steps_done = true;

void step_failed(const std::string& step, const std::string& why) {
    all_steps_done = false;
    progress().failed(step, why);
}

void set_inventory_added_fields() {
    dict::InventoryRecord& r = dict::inventory_rec;
    const float single = float(r.value_double);
    r.value_rounded = single;
    r.added_flag_1[0] = 0;
    r.added_flag_2[0] = 0;
    if (!(r.value_single > 0.0f)) r.value_single = single;
}

bool add_converted(eng::Fcb* f, eng::FieldDesc* list) {
    const st::Status s = eng::Madd(f, list);
    if (s == st::ok) return true;
    show_refusal(s);
    return false;
}

bool retry_in_use(const char* name) {
    char text[81];
    std::snprintf(text, sizeof text, "%s is in use on another workstation. Try again (Y/N)?", name);
    kit::clear_rect(question_row, 1, question_row, kit::cols - 2, scr::colour[2]);
    const int n = int(strnlen(text, kit::cols - 6));
    kit::write_field(question_row, 1, text, n, scr::colour[2]);
    scr::set_prompt(question_row, 2 + n);
    const char answer = scr::ask_yes_no('Y');
    kit::clear_rect(question_row, 1, question_row, kit::cols - 2, scr::colour[0]);
    return answer == 'Y';
}

bool remove_if_present(const char* name) {
    for (;;) {
        const plat::Err e = plat::files().remove(name);
        if (e == plat::ok || e == plat::file_not_found) return true;
        if (e == plat::sharing_violation && retry_in_use(name)) continue;
        return !plat::files().exists(name);
    }
}

std::string step_name(dict::Slot slot) { return dict::unpadded(dict::stored_name(slot)); }

Tally convert_file(Layout layout, const char* old_name, const char* target, Publish how, const std::string& step) {
    return convert(conversion(layout), old_name, target, how, step);
}

namespace {

Outcome main_file(Layout l, const char* old_name, dict::Slot slot) {
    return convert(conversion(l), old_name, dict::slot_path(slot), Publish::as_new, step_name(slot)).complete
               ? Outcome::complete
               : Outcome::incomplete;
}

}  // namespace

Outcome convert_inventory() { return main_file(Layout::inventory, "Invent.old", dict::Slot::invent); }
Outcome convert_suppliers() { return main_file(Layout::suppliers, "apsup.old", dict::Slot::apsup); }
Outcome convert_payables_journal() {
    return main_file(Layout::payables_journal, "apjournl.old", dict::Slot::apjournl);
}
Outcome convert_tender_summary() { return main_file(Layout::tender_summary, "tendsumm.old", dict::Slot::tndrsumm); }

}  // namespace refit
