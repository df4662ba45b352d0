// refit: the four files whose record layout changed. Each record is read with
// the old field list and added with the current one; both lists point into the
// same record variable, so the common fields carry over and only the added
// fields need values.
#include <cstdio>
#include <cstring>

#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "rec_mgnt/rec_mgnt.h"
#include "refit/blocks.h"
#include "refit/refit.h"
#include "screen/screen.h"

namespace refit {

namespace {

constexpr uint16_t create_buffer_size = 500;
constexpr uint8_t message_attr = 0x07;
constexpr int close_line = 210;

struct Conversion {
    const char* old_name;
    dict::Slot slot;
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

Outcome convert(const Conversion& c) {
    static Block new_block;
    static Block old_block;
    static uint8_t create_buffer[create_buffer_size];
    const char* new_name = dict::slot_path(c.slot);

    eng::Fcb* new_file = new_block.get();
    const st::Status made = eng::Mcreate(new_file, new_name, create_buffer, create_buffer_size, 'S', 1, nullptr);
    if (made != st::ok) {
        kit::write_text(24, 20, "unable to create the file", message_attr);
        if (c.wait_after_create_failure) (void)kit::read_key();
        return Outcome::incomplete;
    }
    bool complete = true;
    close_reported(new_block, new_name, &complete);

    new_file = new_block.get();
    if (!rec::open_data_file(new_file, new_name)) return Outcome::incomplete;
    // Write mode 0 on a file that has just opened cannot be refused.
    (void)eng::Mmode(new_file, 0);
    eng::Fcb* old_file = old_block.get();
    if (!rec::open_data_file(old_file, c.old_name)) {
        complete = false;
    } else {
        (void)eng::Mmode(old_file, 0);
        st::Status s = eng::Mstep(old_file, 1, 3);
        for (; s == st::ok; s = eng::Mstep(old_file, 1, 1)) {
            if (eng::Mread(old_file, c.old_list) != st::ok) {
                complete = false;   // skipped, as the old list cannot read it
                continue;
            }
            if (c.shown_key != nullptr) kit::write_field(1, 1, c.shown_key, 15, scr::colour[1]);
            c.set_added_fields();
            if (!add_converted(new_file, c.new_list)) complete = false;
        }
        // The walk ends with "nothing found" past the last entry; anything else
        // stopped it early.
        if (s != st::failed) complete = false;
        close_reported(old_block, c.old_name, &complete);
    }
    kit::write_field(1, 1, "", 15, scr::colour[1]);
    close_reported(new_block, new_name, &complete);
    return complete ? Outcome::complete : Outcome::incomplete;
}

}  // namespace

void set_inventory_added_fields() {
    dict::InventoryRecord& r = dict::inventory_rec;
    const float single = float(r.value_double);
    r.value_rounded = single;
    r.added_flag_1[0] = 0;
    r.added_flag_2[0] = 0;
    if (!(r.value_single > 0.0f)) r.value_single = single;
}

namespace {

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

}  // namespace

bool add_converted(eng::Fcb* f, eng::FieldDesc* list) {
    const st::Status s = eng::Madd(f, list);
    if (s == st::ok) return true;
    char text[32];
    std::snprintf(text, sizeof text, "\nBad update %d ", int(s));
    console_write(text);
    (void)kit::read_key();
    return false;
}

Outcome convert_inventory() {
    return convert({"Invent.old", dict::Slot::invent, dict::inventory_old_fields, dict::inventory_fields,
                    dict::inventory_rec.item_key, set_inventory_added_fields, true});
}

Outcome convert_suppliers() {
    return convert({"apsup.old", dict::Slot::apsup, dict::supplier_old_fields, dict::supplier_fields,
                    dict::supplier_rec.supplier_key, set_supplier_added_fields, false});
}

Outcome convert_payables_journal() {
    return convert({"apjournl.old", dict::Slot::apjournl, dict::ap_journal_old_fields, dict::ap_journal_fields,
                    dict::ap_journal_rec.journal_key, set_journal_added_fields, false});
}

Outcome convert_tender_summary() {
    return convert({"tendsumm.old", dict::Slot::tndrsumm, dict::tender_old_fields, dict::tender_fields, nullptr,
                    set_tender_added_fields, false});
}

}  // namespace refit
