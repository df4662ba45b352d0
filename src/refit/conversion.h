// refit (internal): one file's conversion, built whole before it gets its
// name, and the steps of a conversion that can be interrupted and resumed.
#pragma once

#include <string>

#include "dictionary/file_table.h"
#include "refit/progress.h"

namespace refit {

// The file kinds whose record layout changed; order lines have the inventory
// layout but show nothing while they convert.
enum class Layout { inventory, suppliers, payables_journal, tender_summary, order_lines };

// How a converted file gets its name: as a new file (never over an existing
// one), or over an existing file in one step (an archive).
enum class Publish { as_new, over_existing };

struct Tally {
    Counts counts;
    bool complete = false;   // every record was reached and the new file has its name
    bool no_old_file = false;
    bool reopen_failed = false;  // the new file was made but did not open again
};

// Reads every record of `old_name` (held exclusively) with the old field list
// and adds it with the current one to a new file built under a hidden name,
// which then gets the name `target`. Records that cannot be read or added are
// counted and listed in the progress record under `step`; they stay in the
// old file. Without an old file the new file is published empty for
// Publish::as_new and nothing is published for over_existing. Any other
// failure publishes nothing and has been reported.
Tally convert_file(Layout layout, const char* old_name, const char* target, Publish how, const std::string& step);

// The step of a main file in the progress record: its name, without blanks.
std::string step_name(dict::Slot slot);

// A file that another workstation has open: the operator is asked to try
// again (true) or to leave the step for a later run (false).
bool retry_in_use(const char* name);

// Removes `name` when it is there; a file in use is offered again (retry_in_use).
// False when it is still there.
bool remove_if_present(const char* name);

// Renames `from` to `to`; a file in use is offered again (retry_in_use).
bool move_aside(const char* from, const char* to);

// Brings the step that moves `real` aside as `old_copy` to the point where
// the new file can be built from `old_copy`: before it begins, a leftover
// `old_copy` goes and "begin" is recorded; once begun, a new file published
// by an interrupted run is removed, and `real` is moved aside unless that
// happened already. False (recorded, all_steps_done cleared) when that fails.
bool prepare_step(const std::string& step, const char* real, const char* old_copy);

// The inventory, supplier, payables-journal and tender-summary files.
void convert_main_files();

// Whether every step so far has been done; a step that is not done clears it.
extern bool all_steps_done;
// A step that is not done: all_steps_done is cleared and `why` recorded.
void step_failed(const std::string& step, const std::string& why);

}  // namespace refit
