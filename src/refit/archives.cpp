// refit: the monthly archive copies in "months" (the current directory here).
// Each archive is copied to the old name of its kind and converted from there
// into a file built whole, which then takes the archive's name in one step.
// The archives exist nowhere else: one is replaced only by a complete
// conversion of itself, and a failed copy leaves it as it was.
//
// Each archive is a step. It begins once its copy under the old name is
// whole, and the next archive of the kind is copied there only after it is
// done, so an interrupted archive is built again from that copy, whatever
// its own name holds by then. An archive with records that could not be read
// or added keeps its old copy as "old_" and its name.
#include <cstdio>
#include <cstring>
#include <string>

#include "dictionary/dictionary.h"
#include "kit/kit.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "refit/conversion.h"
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
constexpr char months_prefix[] = "months\\";
constexpr char kept_prefix[] = "old_";
// The step that decides about the system archives; its "begin" line keeps
// the first system archive's version as it was read.
constexpr char system_step[] = "months\\SYS";
constexpr char version_label[] = "version ";

struct Kind {
    const char* pattern;
    const char* label;
    const char* old_name;
    const char* working_file;
    Layout layout;
};

constexpr Kind kinds[] = {
    {"sup?????.*", "Supplier ", "apsup.old", "Apsup.dat", Layout::suppliers},
    {"Inv?????.*", "Inventory", "invent.old", "Invent.dat", Layout::inventory},
    {"Apj?????.*", "A/P      ", "apjournl.old", "apjournl.dat", Layout::payables_journal},
};

std::string step_of(const char* archive) { return std::string(months_prefix) + archive; }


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

// Whether the system archives are to be stamped; version_text then holds
// the first one's version as it was before any was stamped.
bool system_archives_need_stamp(const Names& names) {
    Progress& p = progress();
    if (p.begun(system_step)) {
        const std::string d = p.begin_details(system_step);
        std::snprintf(version_text, sizeof version_text, "%.4s", d.c_str() + std::min(d.size(), sizeof version_label - 1));
        return std::memcmp(version_text, dict::data_version, 4) != 0;
    }
    set_system_slot(names.name[0]);
    const bool needed = data_needs_conversion();
    if (!p.begin(system_step, version_label + std::string(version_text))) {
        step_failed(system_step, "the progress record cannot be written");
        return false;
    }
    return needed;
}

void convert_system_archives() {
    show("System  ");
    static Names names;
    collect("SYS?????.*", &names);
    if (names.count > 0 && system_archives_need_stamp(names)) {
        set_system_slot(system_copy);
        plat::Files& fs = plat::files();
        (void)fs.remove(system_copy);   // none there is fine
        for (int i = 0; i < names.count; ++i) {
            const char* archive = names.name[i];
            const std::string step = step_of(archive);
            if (progress().done(step)) continue;
            show(archive);
            // Stamping again is harmless: an interrupted archive is simply redone.
            const bool stamped = copy_reported(archive, system_copy, archive) && stamp_data_version() &&
                                 copy_reported(system_copy, archive, archive);
            (void)fs.remove(system_copy);
            if (!stamped) step_failed(step, "the version cannot be stamped");
            else if (!progress().done(step, Counts{})) all_steps_done = false;
        }
    }
    set_system_slot(system_copy);
}

// Keeps the old copy of an archive some of whose records did not convert.
bool keep_old_copy(const Kind& k, const char* archive, const std::string& step) {
    const std::string kept = kept_prefix + std::string(archive);
    if (!copy_reported(k.old_name, kept.c_str(), archive)) {
        step_failed(step, "its old copy cannot be kept as " + kept);
        return false;
    }
    progress().note(step, "the old copy with the records not converted is " + step_of(kept.c_str()));
    return true;
}

void convert_kind(const Kind& k) {
    show(k.label);
    static Names names;
    collect(k.pattern, &names);
    if (names.count == 0) return;
    plat::Files& fs = plat::files();
    (void)fs.remove(k.working_file);   // none there is fine
    Progress& p = progress();
    for (int i = 0; i < names.count; ++i) {
        const char* archive = names.name[i];
        const std::string step = step_of(archive);
        if (p.done(step)) continue;
        show(archive);
        if (!p.begun(step)) {
            // Without a whole copy of this archive under the old name, the
            // conversion would read whatever the old name held before.
            if (!copy_reported(archive, k.old_name, archive)) {
                step_failed(step, std::string("it cannot be copied to ") + k.old_name);
                continue;
            }
            if (!p.begin(step)) {
                step_failed(step, "the progress record cannot be written");
                continue;
            }
        }
        const Tally t = convert_file(k.layout, k.old_name, archive, Publish::over_existing, step);
        const bool whole = t.complete && (t.counts.unreadable + t.counts.refused == 0 || keep_old_copy(k, archive, step));
        // An archive that is not done keeps the old name's copy for the next
        // run: the kind's later archives wait.
        if (!whole || !p.done(step, t.counts)) {
            all_steps_done = false;
            return;
        }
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
