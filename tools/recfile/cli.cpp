/*
 * Runs the recfile command line. run chooses a handler from the first argument: info, check,
 * check-set, dump or rebuild. Each handler parses the rest of the arguments with parse, answers
 * --help before reporting a parse error, and returns exit_ok, exit_problems or exit_usage. Results
 * go to out and diagnostics to err. info, check and rebuild report through check() and its Report,
 * check-set goes through check_set, and dump through dump. After writing a new file, rebuild
 * checks it again.
 */
#include "recfile/cli.h"

#include <cstdio>
#include <map>

#include "dictionary/dictionary.h"
#include "engine/engine.h"
#include "engine/rebuild.h"
#include "platform/platform.h"
#include "recfile/check.h"
#include "recfile/check_set.h"
#include "recfile/dump.h"
#include "recfile/salvage.h"

namespace rf {
namespace {

// The usage texts are printed to out when --help is given, and to err after a usage error.
const char* const usage_main =
    "usage: recfile COMMAND ...\n"
    "Looks inside the suite's record files, checks and repairs them.\n"
    "\n"
    "  info FILE [--json]                         header fields, keys, levels and fill\n"
    "  check FILE [--layout NAME] [--json]        structural verification, read-only\n"
    "  dump FILE --layout NAME [--key N] [--format csv|jsonl|sql]\n"
    "                                             the records in the order of a key\n"
    "  rebuild [--salvage] OLD NEW [--layout NAME]\n"
    "                                             a new file from the old one's leaves\n"
    "  check-set [DIR] [--json]                   every file of a store's data set\n"
    "\n"
    "  --help, --version                          this text, the release\n"
    "\n"
    "recfile COMMAND --help tells more. Exit status: 0 success, 1 problems found, 2 bad usage.\n";

const char* const usage_info =
    "usage: recfile info FILE [--json]\n"
    "Shows the header fields (byte order, change stamp, root, height, blocks, next\n"
    "record address, record count, key types, markers) and, per key number, its\n"
    "entries and the leaves they take; per level of the tree, its nodes and fill.\n";

const char* const usage_check =
    "usage: recfile check FILE [--layout NAME] [--json]\n"
    "Verifies the whole file from its bytes: header, markers, every node, sibling\n"
    "links both ways, the order of all entries, separators bounding their\n"
    "subtrees, chunk sequences, record checksums, the header's counters and stale\n"
    "record locks. With --layout, also the records against the field list and the\n"
    "user-key entries against the records' values. Read-only; it takes the file\n"
    "lock while it reads, so it can run beside the programs. Problems are listed\n"
    "one per line on standard error.\n";

const char* const usage_dump =
    "usage: recfile dump FILE --layout NAME [--key N] [--format csv|jsonl|sql]\n"
    "Writes the records in the order of key N (default 1; 19 for record address\n"
    "order) to standard output: CSV with a header row, JSON lines, or SQL that\n"
    "sqlite3 loads as it stands. Texts are converted from code page 437 to UTF-8,\n"
    "byte fields are written in hexadecimal; the first column is the record address.\n";

const char* const usage_check_set =
    "usage: recfile check-set [DIR] [--json]\n"
    "Looks at a store's whole data set: the data directory that FILELOCT.DAT in DIR\n"
    "(default: the current directory) names, else DIR itself. Every file of the file\n"
    "table (missing or present; record files checked with their own layout, the plain\n"
    "system files for their size and data version), the order line files that\n"
    "Purchase.dat names and the archives in DIR/months. One line per file and a\n"
    "summary; each problem with what repairs it. Exit status: 0 sound, 1 problems,\n"
    "2 bad usage.\n";

const char* const usage_rebuild =
    "usage: recfile rebuild [--salvage] OLD NEW [--layout NAME]\n"
    "Builds NEW from the leaves of OLD, ignoring its interior nodes, then checks NEW.\n"
    "Reads files of either byte order and files left with the update marker set.\n"
    "Never writes over an existing NEW.\n"
    "With --salvage: reads every block instead of following the tree, keeps every\n"
    "record it can read whole (chunks in sequence, checksums right), prefers the\n"
    "copy the tree reaches when an address appears twice, and writes the records\n"
    "found only in blocks the tree no longer reaches to NEW.lost, listing them.\n"
    "With --layout the records are also checked against the field list and, when\n"
    "salvaging, their keys are built from the records themselves.\n";

// A repeated option keeps its last value. error holds the first problem found; parsing stops
// there.
struct Args {
    std::vector<std::string> files;
    std::map<std::string, std::string> options;   // "--layout" -> value; flags -> ""
    std::string error;
};

// Options with a value, and flags, that a command accepts.
Args parse(const std::vector<std::string>& args, size_t from, std::initializer_list<const char*> valued,
           std::initializer_list<const char*> flags) {
    // Starts at `from` so the command word is skipped. A valued option takes the next argument
    // even if it starts with "-": for example, "--layout --json" sets the layout to "--json".
    // Because parsing stops at the first bad argument, "--help --bogus" still shows help, but
    // "--bogus --help" is a usage error.
    Args a;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s.size() > 1 && s[0] == '-' && s != "-") {
            bool known = false;
            for (const char* v : valued) {
                if (s == v) {
                    if (i + 1 >= args.size()) {
                        a.error = s + " needs a value";
                        return a;
                    }
                    // Consumes the value so it is not read again as a file or an option.
                    a.options[s] = args[++i];
                    known = true;
                }
            }
            for (const char* f : flags) {
                if (s == f) {
                    a.options[s] = "";
                    known = true;
                }
            }
            if (!known) {
                a.error = "unknown option " + s;
                return a;
            }
        } else {
            a.files.push_back(s);
        }
    }
    return a;
}

int usage_error(std::ostream& err, const std::string& why, const char* usage) {
    err << "recfile: " << why << '\n' << usage;
    return exit_usage;
}

// Tests by key, because flags are stored with an empty value.
bool has(const Args& a, const char* o) { return a.options.count(o) != 0; }

// The layout named by --layout (null when none was given); false when unknown.
bool layout_of(const Args& a, const Layout** out, std::ostream& err) {
    *out = nullptr;
    // Leaving out --layout is not an error, so callers can tell "no layout" (true with null) apart
    // from an unknown name (false).
    auto it = a.options.find("--layout");
    if (it == a.options.end()) return true;
    *out = find_layout(it->second);
    if (*out == nullptr) {
        err << "recfile: unknown layout " << it->second << "; the layouts are: " << layout_names() << '\n';
        return false;
    }
    return true;
}

void print_problems(const Report& r, std::ostream& err) {
    for (const Problem& p : r.problems) err << describe(r, p) << '\n';
    // Problems beyond the cap are reported as one count line, followed by the notes.
    if (r.problems_left_out > 0) err << r.file << ": and " << r.problems_left_out << " more problems\n";
    for (const std::string& n : r.notes) err << r.file << ": note: " << n << '\n';
}

// ---- info ----

std::string byte_order_text(const Header& h) {
    char buf[80];
    // Shows the four marker bytes in hex next to the byte order they indicate.
    std::snprintf(buf, sizeof buf, "%s (%02X %02X %02X %02X)",
                  h.msb_first ? "most significant byte first" : "least significant byte first", h.marker[0],
                  h.marker[1], h.marker[2], h.marker[3]);
    return buf;
}

// The percentage of used bytes, taking 1006 bytes per node as full. For example, 1509 bytes over 2
// nodes gives 75.0. Zero nodes give 0, which avoids a division by zero.
double fill(int64_t used, int32_t nodes) { return nodes > 0 ? 100.0 * double(used) / (1006.0 * nodes) : 0.0; }

int info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Args a = parse(args, 1, {}, {"--json", "--help"});
    if (has(a, "--help")) {
        out << usage_info;
        return exit_ok;
    }
    if (!a.error.empty()) return usage_error(err, a.error, usage_info);
    if (a.files.size() != 1) return usage_error(err, "info takes one FILE", usage_info);
    Report r;
    CheckOptions o;
    o.progress = true;
    const int result = check(a.files[0], o, &r);
    // Stops only when the header itself is unusable. Otherwise the header is shown even if check
    // found problems, and a count line at the end points to recfile check.
    if (!r.header_read || !r.header.guards_ok) {
        print_problems(r, err);
        return exit_problems;
    }
    const Header& h = r.header;
    std::vector<int> types;
    for (int k = 0; k < bf::key_slots; ++k)
        if (h.key_type[k] != 0 || r.keys.count(k) != 0) types.push_back(k);
    if (has(a, "--json")) {
        out << "{\"file\":" << json_string(r.file) << ",\"byte_order\":\"" << (h.msb_first ? "msb" : "lsb")
            << "\",\"stamp\":" << h.stamp << ",\"root\":" << h.root << ",\"height\":" << h.height
            << ",\"blocks_present\":" << h.blocks_present << ",\"blocks_in_file\":" << r.blocks_in_file
            << ",\"next_block\":" << h.next_block << ",\"next_record_address\":" << h.next_rec
            << ",\"record_count\":" << h.rec_count << ",\"free_address_count\":" << h.free_count
            << ",\"free_node_head\":" << h.free_head << ",\"user_area_length\":" << h.user_len
            << ",\"update_marker\":" << h.update_marker << ",\"commit_marker\":" << h.commit_marker
            << ",\"key_types\":{";
        for (size_t i = 0; i < types.size(); ++i)
            out << (i ? "," : "") << '"' << types[i] << "\":" << int(h.key_type[types[i]]);
        out << "},\"keys\":{";
        bool first = true;
        for (const auto& [k, s] : r.keys) {
            out << (first ? "" : ",") << '"' << k << "\":{\"entries\":" << s.entries
                << ",\"leaf_entries\":" << s.leaf_entries << ",\"leaves\":" << s.leaves << ",\"bytes\":" << s.bytes
                << '}';
            first = false;
        }
        out << "},\"levels\":[";
        for (size_t l = 0; l < r.levels.size(); ++l) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", fill(r.levels[l].used, r.levels[l].nodes));
            out << (l ? "," : "") << "{\"level\":" << l << ",\"nodes\":" << r.levels[l].nodes << ",\"fill\":" << buf
                << '}';
        }
        // The problem count includes the problems left out of the list.
        out << "],\"problems\":" << (r.problems.size() + size_t(r.problems_left_out)) << "}\n";
    } else {
        char buf[160];
        out << "file                 " << r.file << '\n';
        out << "byte order           " << byte_order_text(h) << '\n';
        out << "change stamp         " << h.stamp << '\n';
        out << "root block           " << h.root << '\n';
        out << "tree height          " << h.height << '\n';
        out << "blocks present       " << h.blocks_present << " (the file holds " << r.blocks_in_file << ")\n";
        out << "next unused block    " << h.next_block << '\n';
        out << "next record address  " << h.next_rec << '\n';
        out << "record count         " << h.rec_count << '\n';
        out << "free addresses       " << h.free_count << '\n';
        out << "free node list       " << h.free_head << '\n';
        out << "user area            " << h.user_len << " bytes\n";
        // Shows each marker as four hex digits, with "(set)" when it is nonzero.
        std::snprintf(buf, sizeof buf, "update marker        0x%04X%s\ncommit marker        0x%04X%s\n",
                      h.update_marker, h.update_marker ? " (set)" : "", h.commit_marker,
                      h.commit_marker ? " (set)" : "");
        out << buf;
        out << "key types           ";
        for (int k : types) out << ' ' << k << ':' << int(h.key_type[k]);
        out << "\n\nkey   entries  leaf entries  leaves      bytes\n";
        for (const auto& [k, s] : r.keys) {
            std::snprintf(buf, sizeof buf, "%3d %9lld %13lld %7d %10lld\n", k, static_cast<long long>(s.entries),
                          static_cast<long long>(s.leaf_entries), s.leaves, static_cast<long long>(s.bytes));
            out << buf;
        }
        out << "\nlevel    nodes   fill\n";
        // Lists levels from the highest index down to 0; the JSON output lists them in ascending
        // order.
        for (size_t l = r.levels.size(); l-- > 0;) {
            std::snprintf(buf, sizeof buf, "%5zu %8d %5.1f%%\n", l, r.levels[l].nodes,
                          fill(r.levels[l].used, r.levels[l].nodes));
            out << buf;
        }
    }
    if (result != 0)
        err << r.file << ": " << (r.problems.size() + size_t(r.problems_left_out))
            << " problems found; recfile check lists them\n";
    return result == 0 ? exit_ok : exit_problems;
}

// ---- check ----

void check_json(const Report& r, std::ostream& out) {
    // One object per file. Each problem carries the block and entry it was found in.
    out << "{\"file\":" << json_string(r.file) << ",\"clean\":" << (r.clean() ? "true" : "false")
        << ",\"records\":" << r.records << ",\"problems\":[";
    for (size_t i = 0; i < r.problems.size(); ++i) {
        const Problem& p = r.problems[i];
        out << (i ? "," : "") << "{\"block\":" << p.block << ",\"entry\":" << p.entry
            << ",\"text\":" << json_string(p.text) << '}';
    }
    out << "],\"more_problems\":" << r.problems_left_out << ",\"notes\":[";
    for (size_t i = 0; i < r.notes.size(); ++i) out << (i ? "," : "") << json_string(r.notes[i]);
    out << "]}\n";
}

int check_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Args a = parse(args, 1, {"--layout"}, {"--json", "--help"});
    if (has(a, "--help")) {
        out << usage_check;
        return exit_ok;
    }
    if (!a.error.empty()) return usage_error(err, a.error, usage_check);
    if (a.files.size() != 1) return usage_error(err, "check takes one FILE", usage_check);
    CheckOptions o;
    if (!layout_of(a, &o.layout, err)) return exit_usage;
    o.progress = true;
    Report r;
    const int result = check(a.files[0], o, &r);
    // Problems always go to err, even with --json, where out holds them again. The plain success
    // line is written only when nothing was found.
    print_problems(r, err);
    if (has(a, "--json")) {
        check_json(r, out);
    } else if (result == 0) {
        out << r.file << ": no problems (" << r.records << " records, " << r.blocks_reached << " nodes)\n";
    }
    return result == 0 ? exit_ok : exit_problems;
}

// ---- check-set ----

int check_set_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Args a = parse(args, 1, {}, {"--json", "--help"});
    if (has(a, "--help")) {
        out << usage_check_set;
        return exit_ok;
    }
    if (!a.error.empty()) return usage_error(err, a.error, usage_check_set);
    if (a.files.size() > 1) return usage_error(err, "check-set takes at most one DIR", usage_check_set);
    // Defaults to the current directory. Progress is always requested, but SetProgress draws only
    // on a terminal.
    const SetReport r = check_set(a.files.empty() ? "." : a.files[0], true);
    if (has(a, "--json")) print_set_json(r, out);
    else print_set(r, out);
    // The exit status comes from the number of unsound files, which includes missing required
    // files.
    return r.problems() == 0 ? exit_ok : exit_problems;
}

// ---- dump ----

int dump_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Args a = parse(args, 1, {"--layout", "--key", "--format"}, {"--help"});
    if (has(a, "--help")) {
        out << usage_dump;
        return exit_ok;
    }
    if (!a.error.empty()) return usage_error(err, a.error, usage_dump);
    if (a.files.size() != 1) return usage_error(err, "dump takes one FILE", usage_dump);
    DumpOptions o;
    if (!layout_of(a, &o.layout, err)) return exit_usage;
    // dump needs a layout. An unknown name has already ended the command in layout_of.
    if (o.layout == nullptr) return usage_error(err, "dump needs --layout NAME", usage_dump);
    if (auto it = a.options.find("--key"); it != a.options.end()) {
        const std::string& k = it->second;
        // Only one or two digits are accepted, so std::stoi cannot overflow. For example, "7"
        // gives 7, while "007", "+5" or an empty value give -1 and are refused. "16" parses to 16
        // and is then refused by the range check.
        o.key = k.size() <= 2 && !k.empty() && k.find_first_not_of("0123456789") == std::string::npos ? std::stoi(k)
                                                                                                   : -1;
        if (!((o.key >= 1 && o.key <= 15) || o.key == 19))
            return usage_error(err, "--key takes a key number 1..15, or 19 for record address order", usage_dump);
    }
    if (auto it = a.options.find("--format"); it != a.options.end()) {
        // If --format is not given, the format is left as DumpOptions sets it.
        if (it->second == "csv") o.format = Format::csv;
        else if (it->second == "jsonl") o.format = Format::jsonl;
        else if (it->second == "sql") o.format = Format::sql;
        else return usage_error(err, "--format takes csv, jsonl or sql", usage_dump);
    }
    o.progress = true;
    return dump(a.files[0], o, out, err) == 0 ? exit_ok : exit_problems;
}

// ---- rebuild ----

std::string address_list(const std::vector<int32_t>& addrs) {
    // For example, {3, 8, 12} gives "3, 8, 12".
    std::string s;
    for (size_t i = 0; i < addrs.size(); ++i) s += (i ? ", " : "") + std::to_string(addrs[i]);
    return s;
}

// Returns check's result. The success line goes to out and any problems go to err.
int check_result(const std::string& path, const Layout* layout, std::ostream& out, std::ostream& err) {
    CheckOptions o;
    o.layout = layout;
    o.progress = true;
    Report r;
    const int result = check(path, o, &r);
    print_problems(r, err);
    if (result == 0) out << path << ": checked, no problems (" << r.records << " records)\n";
    return result;
}

int rebuild_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const Args a = parse(args, 1, {"--layout"}, {"--salvage", "--help"});
    if (has(a, "--help")) {
        out << usage_rebuild;
        return exit_ok;
    }
    if (!a.error.empty()) return usage_error(err, a.error, usage_rebuild);
    if (a.files.size() != 2) return usage_error(err, "rebuild takes OLD and NEW", usage_rebuild);
    const Layout* layout = nullptr;
    if (!layout_of(a, &layout, err)) return exit_usage;
    const std::string& old_path = a.files[0];
    const std::string& new_path = a.files[1];
    // A missing OLD, or a NEW that already exists, is a usage error, and nothing is written.
    if (!plat::files().exists(old_path.c_str())) {
        err << old_path << ": no such file\n";
        return exit_usage;
    }
    if (plat::files().exists(new_path.c_str())) {
        err << new_path << ": exists; recfile rebuild never writes over a file\n";
        return exit_usage;
    }
    if (has(a, "--salvage")) {
        // Salvage may also write NEW.lost, so an existing file with that name is refused as well.
        if (plat::files().exists((new_path + ".lost").c_str())) {
            err << new_path << ".lost: exists; recfile rebuild never writes over a file\n";
            return exit_usage;
        }
        SalvageResult s;
        const int status = salvage(old_path, new_path, layout, &s);
        // A failed salvage ends the command before any counts are reported.
        if (status != 0) {
            err << old_path << ": salvage failed (status " << status << ")\n";
            return exit_problems;
        }
        int result = exit_ok;
        out << new_path << ": " << s.kept << " records kept\n";
        if (s.damaged_blocks > 0) {
            err << old_path << ": " << s.damaged_blocks << " leaves damaged; their entries were read as far as they go\n";
            result = exit_problems;
        }
        if (!s.unreadable.empty()) {
            err << old_path << ": no whole, intact copy of records " << address_list(s.unreadable) << '\n';
            result = exit_problems;
        }
        // Refused records are only reported; unlike damaged, unreadable or lost records, they do
        // not change the exit status by themselves.
        if (!s.refused.empty())
            err << old_path << ": records " << address_list(s.refused)
                << " repeat a unique key value of a record kept; written to " << s.lost_file << '\n';
        if (!s.lost.empty()) {
            err << old_path << ": records found only in blocks the tree no longer reaches, written to "
                << s.lost_file << ": " << address_list(s.lost) << '\n';
            result = exit_problems;
        }
        // Both NEW and the lost file, when one was written, are checked, and a problem in either
        // one sets exit_problems.
        if (check_result(new_path, layout, out, err) != 0) result = exit_problems;
        if (!s.lost_file.empty() && check_result(s.lost_file, layout, out, err) != 0) result = exit_problems;
        return result;
    }
    eng::RebuildCounts c;
    // With no layout, cbuild gets null keys.
    const eng::Status status = eng::cbuild(old_path.c_str(), new_path.c_str(), layout ? layout->keys : nullptr, &c);
    if (status != st::ok) {
        // Three statuses get a plain explanation. Any other status shows only its number.
        err << old_path << ": rebuild failed (status " << status << ")"
            << (status == st::rebuild_open ? ": cannot be opened"
                : status == st::rebuild_create ? ": the new file cannot be created"
                : status == st::bad_header ? ": not a record file (header damaged); try --salvage"
                                           : "")
            << '\n';
        // A half-built file must not pass for a rebuilt one.
        if (status != st::rebuild_create) (void)plat::files().remove(new_path.c_str());
        return exit_problems;
    }
    out << new_path << ": " << c.records << " records, " << c.entries << " entries from " << c.leaves
        << " leaves of " << c.blocks << " blocks\n";
    int result = exit_ok;
    // Skipped leaves and incomplete entries mean records were lost, so they set exit_problems.
    // Repeated entries, leftover locks and reclaimed free addresses are only reported on out.
    if (c.damaged > 0) {
        err << old_path << ": " << c.damaged << " leaves could not be read and were skipped; try --salvage\n";
        result = exit_problems;
    }
    if (c.incomplete > 0) {
        err << old_path << ": " << c.incomplete << " entries without all their chunks were left out\n";
        result = exit_problems;
    }
    if (c.repeated > 0) out << old_path << ": " << c.repeated << " entries found twice were stored once\n";
    if (c.locks > 0) out << old_path << ": " << c.locks << " record locks of the old file's users left behind\n";
    if (c.taken_free > 0)
        out << old_path << ": " << c.taken_free << " free addresses that hold a record were taken off the free list\n";
    // The rebuilt file is checked even after a clean build, and problems found there set
    // exit_problems.
    if (check_result(new_path, layout, out, err) != 0) result = exit_problems;
    return result;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Each handler receives the whole argument list and parses it from index 1.
    if (args.empty()) return usage_error(err, "no command given", usage_main);
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "help" || cmd == "-h") {
        out << usage_main;
        return exit_ok;
    }
    if (cmd == "--version") {
        // Prints the program release and the data version that check-set compares with the system
        // files.
        out << "recfile " << dict::program_release << " (data version " << dict::data_version << ")\n";
        return exit_ok;
    }
    if (cmd == "info") return info(args, out, err);
    if (cmd == "check") return check_command(args, out, err);
    if (cmd == "check-set") return check_set_command(args, out, err);
    if (cmd == "dump") return dump_command(args, out, err);
    if (cmd == "rebuild") return rebuild_command(args, out, err);
    return usage_error(err, "unknown command " + cmd, usage_main);
}

}  // namespace rf
