// refit: the purchase-order line files. Each order of "Purchase.dat" has its
// lines in a record file of inventory-layout records; the old file is kept
// under its ".bak" name and its records are added to a new line file in the
// current layout.
#include <cstdio>
#include <cstring>

#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "refit/blocks.h"
#include "refit/refit.h"
#include "report/report.h"
#include "screen/screen.h"

namespace refit {

namespace {

constexpr char header_file[] = "Purchase.dat";
constexpr uint16_t small_buffer_size = 500;
constexpr uint8_t message_attr = 0x07;
constexpr uint8_t purchase_order_help = 93;
constexpr int close_line = 310;
constexpr int number_length = sizeof dict::po_header_rec.po_number - 1;

// A failed close has been reported; the run goes on.
void close_reported(Block& b, const char* name) { (void)b.close(name, close_line); }

// The order's number goes to the printer so that the operator can enter the
// order again.
void print_dropped_order(const char* number) {
    rpt::print_text("PO Number:");
    rpt::print_text(number);
    rpt::print_newlines(1);
}

}  // namespace

void po_file_names(const char* number, char line[13], char backup[13]) {
    char digits[number_length + 1] = {};
    for (int i = 0; i < number_length && number[i] != '\0'; ++i) digits[i] = number[i] == ' ' ? '0' : number[i];
    std::snprintf(line, 13, "PO%s.dat", digits);
    std::snprintf(backup, 13, "PO%s.bak", digits);
}

void convert_purchase_orders() {
    static Block inventory_block;
    static Block header_block;
    static Block backup_block;
    static Block line_block;
    static uint8_t inventory_buffer[rec::record_buffer_size];
    static uint8_t header_buffer[small_buffer_size];
    static uint8_t line_buffer[small_buffer_size];

    // Held exclusively so that nobody works with stock while the orders change.
    if (eng::Mopen(inventory_block.get(), dict::slot_path(dict::Slot::invent), inventory_buffer,
                   sizeof inventory_buffer, 'E', 2, nullptr) != st::ok)
        return;
    const bool headers_open = eng::Mopen(header_block.get(), header_file, header_buffer, sizeof header_buffer, 'S', 2,
                                         dict::purchase_keys) == st::ok;
    scr::help_topic = purchase_order_help;

    bool dropped = false;
    plat::Files& fs = plat::files();
    eng::Fcb* headers = header_block.get();
    for (st::Status s = headers_open ? eng::Mstep(headers, 1, 3) : st::not_open; s == st::ok;
         s = eng::Mstep(headers, 1, 1)) {
        if (eng::Mread(headers, dict::po_header_fields) != st::ok) continue;
        char line_name[13];
        char backup_name[13];
        po_file_names(dict::po_header_rec.po_number, line_name, backup_name);
        // A missing backup or line file is no error here: the open below reports it.
        (void)fs.remove(backup_name);
        (void)fs.rename(line_name, backup_name);
        eng::Fcb* backup = backup_block.get();
        const bool have_backup = rec::open_data_file(backup, backup_name);

        const st::Status made =
            eng::Mcreate(line_block.get(), line_name, line_buffer, sizeof line_buffer, 'S', 1, nullptr);
        if (made != st::ok) {
            kit::write_text(24, 20, "unable to create the file", message_attr);
            if (have_backup) close_reported(backup_block, backup_name);
            break;
        }
        close_reported(line_block, line_name);
        eng::Fcb* lines = line_block.get();
        if (!rec::open_data_file(lines, line_name)) {
            // The order cannot hold lines: it leaves the header file and is
            // printed for the operator to enter again.
            if (rec::delete_record(headers, dict::po_header_fields)) {
                print_dropped_order(dict::po_header_rec.po_number);
                dropped = true;
            }
            if (have_backup) close_reported(backup_block, backup_name);
            continue;
        }
        // As for the main files, no commit after every line: the old lines
        // stay in the backup, and the close writes everything.
        (void)eng::Mmode(lines, 0);  // a valid mode on an open file is never refused
        if (have_backup) {
            for (st::Status r = eng::Mstep(backup, 1, 3); r == st::ok; r = eng::Mstep(backup, 1, 1)) {
                if (eng::Mread(backup, dict::inventory_old_fields) != st::ok) continue;
                set_inventory_added_fields();
                (void)add_converted(lines, dict::inventory_fields);  // a refusal has been shown
            }
            close_reported(backup_block, backup_name);
        }
        close_reported(line_block, line_name);
    }
    if (headers_open) close_reported(header_block, header_file);
    close_reported(inventory_block, dict::slot_path(dict::Slot::invent));
    // A write that failed has been shown to the operator by the report output.
    if (dropped) (void)rpt::close_report();
}

}  // namespace refit
