// refit: the four main files as steps that can be interrupted and resumed.
// A step moves the file aside under its ".old" name and builds the new file
// from it. What the files on disk say, with the progress record, tells where
// an interrupted step stands: the old copy is removed only before the step
// begins (a leftover of an earlier upgrade), so once it has begun, an ".old"
// file is this step's own, and a file under the real name beside it is a new
// file that was published but not yet recorded as done: it is built again.
#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "platform/platform.h"
#include "refit/conversion.h"
#include "refit/refit.h"

namespace refit {

namespace {

constexpr uint8_t label_attr = 0x07;
constexpr int label_row = 8;
constexpr int label_col = 46;

struct MainFile {
    dict::Slot slot;
    const char* old_name;
    const char* label;
    Layout layout;
};

constexpr MainFile main_files[] = {
    {dict::Slot::invent, "invent.old", "Inventory   ", Layout::inventory},
    {dict::Slot::apsup, "apsup.old", "Suppliers   ", Layout::suppliers},
    {dict::Slot::apjournl, "apjournl.old", "A/P         ", Layout::payables_journal},
    {dict::Slot::tndrsumm, "tendsumm.old", "Tenders     ", Layout::tender_summary},
};


}  // namespace

bool move_aside(const char* from, const char* to) {
    for (;;) {
        const plat::Err e = plat::files().rename(from, to);
        if (e == plat::ok) return true;
        if (e != plat::sharing_violation || !retry_in_use(from)) return false;
    }
}

bool prepare_step(const std::string& step, const char* real, const char* old_copy) {
    Progress& p = progress();
    if (!p.begun(step)) {
        // A leftover of an earlier upgrade would be taken for this step's copy.
        if (!remove_if_present(old_copy)) {
            step_failed(step, std::string("the leftover ") + old_copy + " cannot be removed");
            return false;
        }
        if (!p.begin(step)) {
            step_failed(step, "the progress record cannot be written");
            return false;
        }
    }
    plat::Files& fs = plat::files();
    if (fs.exists(old_copy)) {
        if (fs.exists(real) && !remove_if_present(real)) {
            step_failed(step, std::string("the unrecorded new file ") + real + " cannot be removed");
            return false;
        }
    } else if (fs.exists(real) && !move_aside(real, old_copy)) {
        step_failed(step, std::string(real) + " cannot be renamed to " + old_copy);
        return false;
    }
    return true;
}

void convert_main_files() {
    for (const MainFile& m : main_files) {
        const std::string step = step_name(m.slot);
        // The slot's name as the operator sees it.
        const std::string name = dict::unpadded(dict::slot_path(m.slot));
        const char* real = name.c_str();
        kit::write_field(label_row, label_col, m.label, 12, label_attr);
        if (progress().done(step) || !prepare_step(step, real, m.old_name)) continue;
        const Tally t = convert_file(m.layout, m.old_name, real, Publish::as_new, step);
        if (!t.complete) {
            all_steps_done = false;
        } else if (!progress().done(step, t.counts)) {
            // Done but not recorded: the next run builds it again from the old copy.
            all_steps_done = false;
        }
    }
}

}  // namespace refit
