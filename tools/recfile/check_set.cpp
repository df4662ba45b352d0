/*
 * Builds a list of the files a store's data set should hold, then looks at each one and records
 * its state in a SetReport. The list holds every slot of the file table except the screen-save
 * pattern, then Purchase.dat, the order line files that Purchase.dat names, and the files in
 * "months" that match the archive patterns. Slots listed in data_directory_slots are looked for in
 * the data directory that the location file names; all other files are looked for in the start
 * directory. Presence is checked only after the whole list is built, so the progress line can show
 * a total. Each present file is then checked according to its kind, and print_set or
 * print_set_json writes out the finished report.
 */
#include "recfile/check_set.h"

#include <cstdio>
#include <cstring>

#include "dictionary/dictionary.h"
#include "dictionary/system_files.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/terminal_host.h"
#include "recfile/check.h"
#include "recfile/dump.h"

namespace rf {

namespace {

using dict::Slot;

// The files every data set has: those that newbase makes.
constexpr Slot required_slots[] = {
    Slot::codes,    Slot::invent,   Slot::package,  Slot::ret_sys,  Slot::ret_sys2, Slot::tax_file, Slot::sales,
    Slot::employee, Slot::apjournl, Slot::apsup,    Slot::customer, Slot::accounts, Slot::journal,  Slot::arjournl,
    Slot::layaways, Slot::lay_indx, Slot::laydetal, Slot::invpurch, Slot::invsales, Slot::tndrsumm, Slot::serial,
    Slot::serlsale, Slot::cstitems, Slot::quotes,   Slot::qutdetal, Slot::quteindx,
};

// Plain files of fixed size (0: any size).
struct Plain {
    Slot slot;
    size_t size;
};
// Used twice: to give a slot the kind "plain", and to find the expected size of a plain file by
// its name. A size of 0 skips the size check, so the sales file passes at any length.
constexpr Plain plain_files[] = {
    {Slot::codes, dict::codes_file_size},       {Slot::ret_sys, dict::system_file_size},
    {Slot::ret_sys2, dict::settings_file_size}, {Slot::tax_file, dict::tax_file_size},
    {Slot::sales, 0},
};

// Archive kinds in "months" and the layouts of the record kinds.
struct ArchiveKind {
    const char* pattern;
    const char* layout;   // null: a system-file archive
};
// Every file in "months" that matches a pattern becomes an entry. SYS archives have no layout and
// are checked as plain system files. The other archives are record files, and their layout name is
// looked up with find_layout.
constexpr ArchiveKind archive_kinds[] = {
    {"SYS?????.*", nullptr}, {"sup?????.*", "suppliers"}, {"Inv?????.*", "inventory"}, {"Apj?????.*", "ap-journal"},
};

constexpr char purchase_file[] = "Purchase.dat";
constexpr char months_dir[] = "months";

// Keeps paths in the current directory bare. For example, joined(".", "Invent.dat") gives
// "Invent.dat", and joined("store", "Invent.dat") gives "store/Invent.dat".
std::string joined(const std::string& dir, const std::string& name) {
    return dir.empty() || dir == "." ? name : dir + "/" + name;
}

// The data directory named by the data-location file of `start`, as a path
// from here; the start directory itself without one.
std::string data_directory(const std::string& start) {
    plat::Files& fs = plat::files();
    plat::Handle h = plat::no_handle;
    // If there is no readable location file, the start directory is the data directory.
    if (fs.open(joined(start, dict::location_file).c_str(), plat::read_only, plat::deny_none, &h) != plat::ok)
        return start;
    // The buffer is zero-filled and two bytes longer than the longest read, so it still ends in a
    // NUL after the read. std::string dir(text) relies on that NUL.
    char text[dict::location_length + 2] = {};
    size_t got = 0;
    // A failed read counts as zero bytes read.
    if (fs.read_at(h, 0, text, dict::location_length, &got) != plat::ok) got = 0;
    (void)fs.close(h);   // only read
    if (dict::location_directory(text, got) == 0) return start;
    std::string dir(text);
    // Converts the stored path to this platform's form. For example, "C:\DATA" becomes "C:/DATA"
    // here, then "/DATA" once the drive letter is dropped. It is absolute, so it is returned
    // unchanged.
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.size() > 2 && dir[1] == ':') dir.erase(0, 2);   // the drive letter names nothing here
    // A relative directory is relative to the start directory, as it is to the programs.
    return dir[0] == '/' ? dir : joined(start, dir);
}

// Matches a layout by the file it describes, not by its own name, and returns the first match.
// Returns null when no layout names this file.
const Layout* layout_for(const std::string& name) {
    for (const Layout& l : layouts())
        if (name == l.file) return &l;
    return nullptr;
}

// At most 20 problems are listed. Any further ones become a single "N more problems" entry, which
// print_set also counts as a problem. The result of check is ignored: soundness depends only on
// the problems list. records stays -1 when the header could not be read.
void check_record_file(SetFile* f, const Layout* layout) {
    CheckOptions o;
    o.layout = layout;
    o.max_problems = 20;
    Report r;
    (void)check(f->path, o, &r);
    if (r.header_read) f->records = r.records;
    for (const Problem& p : r.problems) f->problems.push_back(describe(r, p));
    if (r.problems_left_out > 0) f->problems.push_back(std::to_string(r.problems_left_out) + " more problems");
    if (!f->sound())
        f->repair = "recfile rebuild " + f->path + " " + f->path + ".new, then put " + f->path + ".new in its place";
}

// The size is recorded before it is compared. When the size is wrong, the function returns before
// looking at the data version, so a file gets at most one of the two problems.
void check_plain_file(SetFile* f, size_t size, bool system_file) {
    plat::Files& fs = plat::files();
    plat::Handle h = plat::no_handle;
    if (fs.open(f->path.c_str(), plat::read_only, plat::deny_none, &h) != plat::ok) {
        f->problems.push_back("cannot be opened");
        f->repair = "restore it from a backup";
        return;
    }
    uint64_t bytes = 0;
    uint8_t head[8] = {};
    size_t got = 0;
    // If either the size query or the read fails, got becomes 0. For a system file this is then
    // reported as a data-version problem.
    if (fs.size(h, &bytes) != plat::ok || fs.read_at(h, 0, head, sizeof head, &got) != plat::ok) got = 0;
    (void)fs.close(h);   // only read
    f->bytes = int64_t(bytes);
    if (size != 0 && bytes != size) {
        f->problems.push_back(std::to_string(bytes) + " bytes, not " + std::to_string(size));
        f->repair = "restore it from a backup";
        return;
    }
    // The version is held in bytes 4 to 7 of the header. A read shorter than 8 bytes also fails
    // this check, and the message then shows the bytes that stayed zero.
    if (system_file && (got < sizeof head || std::memcmp(head + 4, dict::data_version, 4) != 0)) {
        f->problems.push_back("data version \"" + std::string(reinterpret_cast<const char*>(head + 4), 4) +
                              "\", not \"" + dict::data_version + "\"");
        f->repair = "refit (converts a data set of the previous release)";
    }
}

// The line files of the orders in "Purchase.dat".
std::vector<std::string> order_line_files(const std::string& path) {
    // Returns an empty list if Purchase.dat cannot be opened, so a missing Purchase.dat adds no
    // line files. Each order header that reads adds the name of its line file; the backup name is
    // not used. An order line file named twice is listed twice.
    std::vector<std::string> names;
    bf::Fcb f;
    static uint8_t buffer[1024];
    if (eng::Mopen(&f, path.c_str(), buffer, sizeof buffer, 'S', 1, dict::purchase_keys) != st::ok) return names;
    for (st::Status s = eng::Mstep(&f, 1, 3); s == st::ok; s = eng::Mstep(&f, 1, 1)) {
        if (eng::Mread(&f, dict::po_header_fields) != st::ok) continue;   // the check of the file names it
        char line[13], backup[13];
        dict::po_file_names(dict::po_header_rec.po_number, line, backup);
        names.push_back(line);
    }
    (void)eng::Mclose(&f);   // read only
    return names;
}

// A progress line on a terminal once the run has taken more than a second.
class SetProgress {
public:
    // Draws nothing unless it was asked for and standard error is a terminal.
    explicit SetProgress(bool wanted) : shown_(wanted && plat::terminal_on_stderr()), start_(plat::clock_ticks()) {}
    void at(const std::string& name, size_t k, size_t n) {
        // Nothing appears until the tick counter has moved on by the threshold since construction,
        // so short runs print no progress line.
        if (!shown_ || plat::clock_ticks() - start_ < 19) return;
        // The position is shown counting from 1. The name is padded or cut to 40 columns, so each
        // redraw after "\r" fully covers the one before.
        std::fprintf(stderr, "\rchecking %zu of %zu: %-40.40s", k + 1, n, name.c_str());
        drawn_ = true;
    }
    ~SetProgress() {
        // Blanks the line and returns to its start, so the report that follows begins on a clean
        // line.
        if (drawn_) std::fprintf(stderr, "\r%70s\r", "");
    }

private:
    bool shown_;
    uint32_t start_;
    bool drawn_ = false;
};

}  // namespace

// Counts files, not problem lines: two files with three problems each give 2. A missing required
// file counts because it carries a "missing" problem. A missing optional file carries no problem,
// so it does not count.
int SetReport::problems() const {
    int n = 0;
    for (const SetFile& f : files) n += !f.sound();
    return n;
}

SetReport check_set(const std::string& start_dir, bool progress) {
    SetReport r;
    r.start_dir = start_dir;
    r.data_dir = data_directory(start_dir);
    plat::Files& fs = plat::files();

    std::vector<SetFile> files;
    // Slots are numbered from 1 to slot_count.
    for (int i = 1; i <= dict::slot_count; ++i) {
        const Slot slot = Slot(i);
        if (slot == Slot::screen_save) continue;   // a name pattern, not a file
        SetFile f;
        f.name = dict::unpadded(dict::stored_name(slot));
        bool in_data_dir = false;
        for (Slot d : dict::data_directory_slots) in_data_dir |= d == slot;
        f.path = joined(in_data_dir ? r.data_dir : start_dir, f.name);
        for (Slot q : required_slots) f.required |= q == slot;
        // A marker file matters only by being present. plain_files overrides the default "record"
        // kind.
        f.kind = slot == Slot::daily ? "marker" : "record";
        for (const Plain& p : plain_files)
            if (p.slot == slot) f.kind = "plain";
        // Only record files get a layout. Without one, the record check covers the file's
        // structure only.
        if (const Layout* l = layout_for(f.name); l != nullptr && f.kind == "record") f.layout = l->name;
        files.push_back(f);
    }
    // Purchase.dat is always looked for in the start directory. It is not required, and its
    // headers are checked with the po-header layout.
    SetFile purchase;
    purchase.name = purchase_file;
    purchase.path = joined(start_dir, purchase_file);
    purchase.kind = "record";
    purchase.layout = "po-header";
    files.push_back(purchase);
    // Purchase.dat is read here, before its own check, to find the line files. Each line file is
    // marked required, so if an order names one that is absent, it is reported missing.
    for (const std::string& line : order_line_files(purchase.path)) {
        SetFile f;
        f.name = line;
        f.path = joined(start_dir, line);
        f.kind = "record";
        f.layout = "inventory";
        f.required = true;   // the order's lines
        files.push_back(f);
    }
    // The months directory is under the start directory. If it is absent or empty, no archive
    // entries are added.
    const std::string months = joined(start_dir, months_dir);
    for (const ArchiveKind& k : archive_kinds) {
        plat::FindState search;
        plat::FindData found;
        for (plat::Err e = fs.find_first(joined(months, k.pattern).c_str(), &search, &found); e == plat::ok;
             e = fs.find_next(&search, &found)) {
            SetFile f;
            f.name = std::string(months_dir) + "/" + found.name;
            f.path = joined(months, found.name);
            f.kind = k.layout == nullptr ? "plain" : "record";
            if (k.layout != nullptr) f.layout = k.layout;
            files.push_back(f);
        }
    }

    // The progress line is created after the list is complete, so the "of N" total is known.
    SetProgress shown(progress);
    for (size_t i = 0; i < files.size(); ++i) {
        SetFile& f = files[i];
        shown.at(f.name, i, files.size());
        f.present = fs.exists(f.path.c_str());
        // An absent optional file is left with no problems and counts as sound.
        if (!f.present) {
            if (f.required) {
                f.problems.push_back("missing");
                // The test is a prefix check. Names starting with "PO" get the line-file repair;
                // all other missing files get newbase.
                f.repair = f.name.rfind("PO", 0) == 0 ? "none: the order's lines are to be entered again"
                                                       : "newbase (creates the missing files)";
            }
            continue;
        }
        if (f.kind == "marker") {
            f.note = "the business day is not closed";
        } else if (f.kind == "plain") {
            // The name is matched against plain_files to find the expected size. Archive names
            // begin with "months/", so they never match, and they fall back to system_file_size
            // and the version check.
            size_t size = dict::system_file_size;
            for (const Plain& p : plain_files)
                if (f.name == dict::unpadded(dict::stored_name(p.slot))) size = p.size;
            // Whether the version is checked depends only on the size that was selected.
            const bool system_file = size == dict::system_file_size;
            check_plain_file(&f, size, system_file);
        } else {
            // Looks up the layout by its own name, unlike layout_for, which matches by file name.
            check_record_file(&f, f.layout.empty() ? nullptr : find_layout(f.layout));
        }
    }
    r.files = std::move(files);
    return r;
}

void print_set(const SetReport& r, std::ostream& out) {
    int present = 0, missing = 0, faulty = 0;
    for (const SetFile& f : r.files) {
        char head[64];
        // Pads the name to 24 columns. A longer name pushes the rest of the line to the right.
        std::snprintf(head, sizeof head, "%-24s", f.name.c_str());
        out << head;
        if (!f.present) {
            // Only required files count as missing. Absent optional files are in neither count, so
            // present plus missing can be less than the total.
            out << (f.required ? "missing" : "not present (made by the suite when needed)") << '\n';
            missing += f.required;
            if (f.required) out << "    repair: " << f.repair << '\n';
            continue;
        }
        ++present;
        // Shows the record count when it is known, otherwise the byte count. A marker file shows
        // neither.
        if (f.records >= 0) out << f.records << " records, ";
        else if (f.bytes >= 0) out << f.bytes << " bytes, ";
        faulty += !f.sound();
        out << (f.sound() ? "sound"
                          : std::to_string(f.problems.size()) + (f.problems.size() == 1 ? " problem" : " problems"));
        if (!f.note.empty()) out << " (" << f.note << ")";
        out << '\n';
        for (const std::string& p : f.problems) out << "    " << p << '\n';
        if (!f.sound()) out << "    repair: " << f.repair << '\n';
    }
    // The closing verdict comes from r.problems(), which also counts missing files. So with one
    // missing file, the line reads "0 with problems" without the sound verdict.
    out << r.files.size() << " files: " << present << " present, " << missing << " missing, " << faulty
        << (r.problems() == 0 ? " with problems: the data set is sound\n" : " with problems\n");
}

void print_set_json(const SetReport& r, std::ostream& out) {
    // The overall soundness uses the same count as print_set. Every text goes through json_string.
    out << "{\"start_directory\":" << json_string(r.start_dir) << ",\"data_directory\":" << json_string(r.data_dir)
        << ",\"sound\":" << (r.problems() == 0 ? "true" : "false") << ",\"files\":[";
    for (size_t i = 0; i < r.files.size(); ++i) {
        const SetFile& f = r.files[i];
        out << (i ? "," : "") << "{\"name\":" << json_string(f.name) << ",\"path\":" << json_string(f.path)
            << ",\"kind\":" << json_string(f.kind) << ",\"present\":" << (f.present ? "true" : "false")
            << ",\"required\":" << (f.required ? "true" : "false");
        if (!f.layout.empty()) out << ",\"layout\":" << json_string(f.layout);
        // Fields whose value is unknown (-1) or empty are left out, and repair appears only for
        // files with problems.
        if (f.records >= 0) out << ",\"records\":" << f.records;
        if (f.bytes >= 0) out << ",\"bytes\":" << f.bytes;
        out << ",\"problems\":[";
        for (size_t k = 0; k < f.problems.size(); ++k) out << (k ? "," : "") << json_string(f.problems[k]);
        out << "]";
        if (!f.note.empty()) out << ",\"note\":" << json_string(f.note);
        if (!f.sound()) out << ",\"repair\":" << json_string(f.repair);
        out << "}";
    }
    out << "]}\n";
}

}  // namespace rf
