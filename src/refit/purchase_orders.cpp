// refit: the purchase-order line files. Each order of "Purchase.dat" has its
// lines in a record file of inventory-layout records; the old file is kept
// under its ".bak" name and its records are added to a new line file in the
// current layout. Each order is a step of its own, resumed as the main files
// are: the ".bak" of an earlier upgrade goes only before the order begins.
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
#include "report/report.h"
#include "screen/screen.h"

namespace refit {

namespace {

constexpr char header_file[] = "Purchase.dat";
constexpr uint16_t small_buffer_size = 500;
constexpr uint8_t message_attr = 0x07;
constexpr uint8_t purchase_order_help = 93;
constexpr int close_line = 310;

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

void po_file_names(const char* number, char line[13], char backup[13]) { dict::po_file_names(number, line, backup); }

void convert_purchase_orders() {
    static Block inventory_block;
    static Block header_block;
    static uint8_t inventory_buffer[rec::record_buffer_size];
    static uint8_t header_buffer[small_buffer_size];

    // Held exclusively so that nobody works with stock while the orders change.
    if (eng::Mopen(inventory_block.get(), dict::slot_path(dict::Slot::invent), inventory_buffer,
                   sizeof inventory_buffer, 'E', 2, nullptr) != st::ok) {
        // The orders wait for a run that has the stock to itself.
        step_failed(header_file, "the inventory file cannot be had for this program alone");
        return;
    }
    const bool headers_open = eng::Mopen(header_block.get(), header_file, header_buffer, sizeof header_buffer, 'S', 2,
                                         dict::purchase_keys) == st::ok;
    scr::help_topic = purchase_order_help;

    bool dropped = false;
    eng::Fcb* headers = header_block.get();
    Progress& p = progress();
    st::Status s = headers_open ? eng::Mstep(headers, 1, 3) : st::failed;
    for (; s == st::ok; s = eng::Mstep(headers, 1, 1)) {
        if (eng::Mread(headers, dict::po_header_fields) != st::ok) {
            step_failed(header_file, "an order's header record cannot be read");
            continue;
        }
        char line_name[13];
        char backup_name[13];
        po_file_names(dict::po_header_rec.po_number, line_name, backup_name);
        if (p.done(line_name) || !prepare_step(line_name, line_name, backup_name)) continue;

        const Tally t = convert_file(Layout::order_lines, backup_name, line_name, Publish::as_new, line_name);
        if (t.reopen_failed) {
            // The order cannot hold lines: it leaves the header file and is
            // printed for the operator to enter again; its lines stay in the backup.
            if (rec::delete_record(headers, dict::po_header_fields)) {
                print_dropped_order(dict::po_header_rec.po_number);
                dropped = true;
                p.note(line_name, std::string("order dropped from ") + header_file + ", its lines are in " +
                                      backup_name);
                if (p.done(line_name, t.counts)) continue;
            }
            all_steps_done = false;
            continue;
        }
        // A line file that cannot be made keeps its lines in the backup; the
        // other orders go on, and the next run tries this one again.
        if (!t.complete || !p.done(line_name, t.counts)) all_steps_done = false;
    }
    if (s != st::failed) {
        // The walk stopped early: the orders after it were never reached.
        step_failed(header_file, "the walk of the orders stopped, status " + std::to_string(int(s)));
    }
    if (headers_open) close_reported(header_block, header_file);
    close_reported(inventory_block, dict::slot_path(dict::Slot::invent));
    // A write that failed has been shown to the operator by the report output.
    if (dropped) (void)rpt::close_report();
}

}  // namespace refit
