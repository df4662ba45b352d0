// Which data files are missing, and the files that later releases added, which
// an existing data set gains without a question.
#include <cstdio>

#include "dictionary/dictionary.h"
#include "engine/engine.h"
#include "newbase/newbase.h"
#include "newbase/screen_steps.h"
#include "platform/platform.h"

namespace newbase {
namespace {

using dict::Slot;

uint8_t work_area[8000];

constexpr int message_row = 24;
constexpr int message_col = 20;

// A file exists when a directory search for its slot text finds a normal file.
bool present(Slot slot) {
    plat::FindState state;
    plat::FindData found;
    return plat::files().find_first(dict::slot_path(slot), &state, &found) == plat::ok;
}

// Creates an empty record file and closes it again; false after a failure.
bool create_empty(Slot slot, uint16_t work_size, const char* failure) {
    bf::Fcb fcb;
    const eng::Status s = eng::Mcreate(&fcb, dict::slot_path(slot), work_area, work_size, 'S', 1, nullptr);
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

}  // namespace

bool data_set_complete() {
    static constexpr Slot tested[] = {
        Slot::codes,    Slot::ret_sys,  Slot::ret_sys2, Slot::tax_file, Slot::sales,
        Slot::employee, Slot::apjournl, Slot::apsup,    Slot::customer, Slot::accounts,
        Slot::journal,  Slot::arjournl, Slot::layaways, Slot::lay_indx, Slot::laydetal,
    };
    bool complete = present(Slot::invent) && present(Slot::package);
    for (Slot s : tested) complete = complete && present(s);
    return complete;
}

bool create_data_set(char) {
    create_later_additions();
    // Creating the missing files needs the operator's answer, which comes with
    // the dialogs; until then a data set with missing files is left as it is.
    return data_set_complete();
}

}  // namespace newbase
