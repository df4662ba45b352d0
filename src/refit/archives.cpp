// refit: the monthly archive copies in "months" (the current directory here).
// Each archive is copied to the old name of its kind, converted into the
// working file like the main file, and the working file is copied back over
// the archive. The archives exist nowhere else: one is replaced only by a
// complete conversion of itself, and a failed copy leaves it as it was.
#include <cstdio>
#include <cstring>

#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "refit/refit.h"
#include "screen/screen.h"

namespace refit {

namespace {

constexpr int max_names = 50;
constexpr int name_size = 13;   // 8.3 and the NUL
constexpr uint8_t label_attr = 0x07;
constexpr int label_row = 8;
constexpr int label_col = 46;
constexpr int copy_line = 410;
constexpr char system_copy[] = "Ret_sys.dat";
constexpr char converted_version[] = "3.40";

struct Kind {
    const char* pattern;
    const char* label;
    const char* old_name;
    const char* working_file;
    Outcome (*convert)();
};

constexpr Kind kinds[] = {
    {"sup?????.*", "Supplier ", "apsup.old", "Apsup.dat", convert_suppliers},
    {"Inv?????.*", "Inventory", "invent.old", "Invent.dat", convert_inventory},
    {"Apj?????.*", "A/P      ", "apjournl.old", "apjournl.dat", convert_payables_journal},
};

struct Names {
    char name[max_names][name_size];
    int count = 0;
};

// At most 50 names, in the order the directory search gives them.
void collect(const char* pattern, Names* out) {
    plat::Files& fs = plat::files();
    plat::FindState search;
    plat::FindData found;
    out->count = 0;
    for (plat::Err e = fs.find_first(pattern, &search, &found); e == plat::ok && out->count < max_names;
         e = fs.find_next(&search, &found)) {
        if (found.name.size() >= name_size) continue;   // no DOS name
        std::memcpy(out->name[out->count], found.name.c_str(), found.name.size() + 1);
        ++out->count;
    }
}

void show(const char* text) { kit::write_text(label_row, label_col, text, label_attr); }

void set_system_slot(const char* name) {
    char* slot = dict::slot_path(dict::Slot::ret_sys);
    std::snprintf(slot, dict::slot_size, "%s", name);
}

st::Status copy_status(plat::Err e) {
    switch (e) {
        case plat::disk_full: return st::disk_full;
        case plat::write_fault: return st::write_failed;
        case plat::read_fault: return st::short_read;
        default: return st::failed;
    }
}

// Copies and reports a failure once; true when the copy is whole.
bool copy_reported(const char* from, const char* to, const char* archive) {
    const plat::Err e = plat::copy_file(from, to);
    if (e == plat::ok) return true;
    rec::file_error(rec::saving_record, copy_status(e), copy_line, archive);
    return false;
}

void convert_system_archives() {
    show("System  ");
    static Names names;
    collect("SYS?????.*", &names);
    if (names.count > 0) {
        set_system_slot(names.name[0]);
        if (data_needs_conversion()) {
            set_system_slot(system_copy);
            plat::Files& fs = plat::files();
            (void)fs.remove(system_copy);   // none there is fine
            for (int i = 0; i < names.count; ++i) {
                const char* archive = names.name[i];
                show(archive);
                if (!copy_reported(archive, system_copy, archive)) continue;
                stamp_data_version();
                (void)copy_reported(system_copy, archive, archive);
                (void)fs.remove(system_copy);
            }
        }
    }
    set_system_slot(system_copy);
}

void convert_kind(const Kind& k) {
    show(k.label);
    static Names names;
    collect(k.pattern, &names);
    if (names.count == 0) return;
    plat::Files& fs = plat::files();
    (void)fs.remove(k.working_file);   // none there is fine
    for (int i = 0; i < names.count; ++i) {
        const char* archive = names.name[i];
        show(archive);
        // Without a whole copy of this archive under the old name, the
        // conversion would read whatever the old name held before.
        if (!copy_reported(archive, k.old_name, archive)) continue;
        // An incomplete conversion has been reported; the archive stays as it was.
        if (k.convert() == Outcome::complete) (void)copy_reported(k.working_file, archive, archive);
        (void)fs.remove(k.working_file);
    }
}

}  // namespace

void convert_archives() {
    kit::write_text(9, 28, "Archive Files:  ", scr::colour[0]);
    convert_system_archives();
    if (std::strncmp(version_text, converted_version, 4) == 0) {
        kit::write_text(24, 2, " Error - files in MONTHS directory already convert?", scr::colour[2]);
        scr::wait_ack();
        return;
    }
    for (const Kind& k : kinds) convert_kind(k);
}

}  // namespace refit
