// The dump follows the leaf level from its first leaf: the entries of the key
// asked for give the record addresses in order, and the data-key entries
// (which follow every user key) tell where each record is stored. Records are
// then read by address, straight from their blocks.
#include "recfile/dump.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "kit/cp437.h"
#include "recfile/progress.h"
#include "recfile/raw.h"

namespace rf {
namespace {

// Encodes one code point as UTF-8 in 1 to 4 bytes, picked by its size; for example U+00E9 takes
// the second branch: 0xE9 >> 6 = 3 gives 0xC3, and 0xE9 & 0x3F = 0x29 gives 0xA9.
void put_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

// Writes two uppercase digits per byte, high nibble first, so the byte 0x3F becomes "3F" and an
// empty input gives an empty result.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast to uint8_t keeps a byte such as 0xFF in a signed char from indexing below the
        // table.
        out[2 * i] = digits[uint8_t(bytes[i]) >> 4];
        out[2 * i + 1] = digits[uint8_t(bytes[i]) & 15];
    }
    return out;
}

// The shortest text that reads back as the same number.
std::string number(double v, char type) {
    char buf[48];
    // to_chars with no precision gives the shortest round-trip form; for 'F' the value is narrowed
    // to float first, so a stored 0.1f prints "0.1" rather than the long double expansion of the
    // same float.
    const auto r = type == 'F' ? std::to_chars(buf, buf + sizeof buf, float(v)) : std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Quotes only when the text holds a comma, quote, CR or LF, and doubles each quote inside: say
// "hi", x becomes "say ""hi"", x".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}


// Wraps the name in double quotes and turns each '-' into '_', so the layout ap-journal becomes
// the table "ap_journal".
std::string sql_name(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '-' ? '_' : c;
    return out + "\"";
}

// Wraps the text in single quotes and doubles each quote inside: O'Neil becomes 'O''Neil'.
std::string sql_string(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Only 'S', 'B' and the three integer letters are named; every other type letter, 'F' and 'D'
// included, maps to REAL.
const char* sql_type(char t) {
    switch (t) {
        case 'S': return "TEXT";
        case 'B': return "BLOB";
        case 'I': case 'H': case 'L': return "INTEGER";
        default: return "REAL";
    }
}

// Addresses below 2^24 (16,777,216) index the places_ vector directly; a larger address goes to
// the hash map, so one damaged entry naming a huge address cannot make the vector grow to that
// size.
constexpr int32_t dense_addresses = 1 << 24;

// Where the chunk 0 of each record lies.
struct Place {
    int32_t block = -1;
    int16_t entry = -1;
};

// Shares state between its steps: collect fills places_, far_places_ and order_ in one leaf walk,
// and write_record then reads them through fetch, so collect must run before any record is
// written.
class Dumper {
public:
    Dumper(const DumpOptions& o, std::ostream& out, std::ostream& err) : o_(o), out_(out), err_(err) {}

    // Opens the file shared, takes the lock, and checks the header before any walk. The lock is
    // held until file_ is destroyed, because RawFile's destructor closes and unlocks. A failure
    // before output returns 1 at once; after that, result_ is returned, and it is 1 when any
    // record was skipped.
    int run(const std::string& path) {
        std::string why;
        if (!file_.open(path, true, &why)) return fail(path + ": " + why);
        if (!file_.lock()) return fail(path + ": the file lock cannot be taken");
        if (!file_.read_header(&h_) || !h_.guards_ok) return fail(path + ": not a record file (header damaged)");
        if (!collect(path)) return 1;
        header();
        // The progress total is the number of addresses collected, one per entry of the key asked
        // for.
        Progress progress("dump", int64_t(order_.size()), progress_wanted(o_.progress, int64_t(order_.size())));
        int64_t done = 0;
        for (int32_t addr : order_) {
            write_record(path, addr);
            progress.tick(++done);
        }
        progress.finish(done);
        // The BEGIN written by header() is closed even when some records were only reported on
        // err_.
        if (o_.format == Format::sql) out_ << "COMMIT;\n";
        return result_;
    }

private:
    // Returns 1 so that run can end with a single return fail(...).
    int fail(const std::string& text) {
        err_ << text << '\n';
        return 1;
    }

    // One walk along the leaves: the addresses in key order, the places of the records.
    bool collect(const std::string& path) {
        // Descends from the root along leftmost child links, one level per step from height-1 down
        // to 1, then follows right links along the leaves. With height 1 the root is itself the
        // leaf and the descent runs zero times. seen marks each leaf visited, so a right link that
        // loops back or points outside 0..blocks-1 stops the walk.
        const int32_t blocks = file_.blocks_in_file();
        std::vector<uint8_t> seen(size_t(blocks), 0);
        uint8_t block[block_size];
        int32_t b = h_.root;
        if (h_.height < 1 || h_.height > bf::max_levels)
            return fail(path + ": tree height " + std::to_string(h_.height) + " cannot be; run recfile check");
        for (int lvl = h_.height - 1; lvl > 0; --lvl) {
            Node n;
            std::vector<std::string> issues;
            // Interior nodes are checked only for their level; their parse issues are not looked
            // at.
            if (!file_.read_block(b, block)) return fail(path + ": block " + std::to_string(b) + " cannot be read");
            parse_node(h_, block, &n, &issues);
            if (n.level != lvl) return fail(path + ": block " + std::to_string(b) + ": not the node of level " +
                                            std::to_string(lvl) + " the tree leads to; run recfile check");
            b = n.leftmost;
        }
        // A right link of -1 ends the leaf chain.
        while (b != -1) {
            if (b < 0 || b >= blocks || seen[size_t(b)])
                return fail(path + ": the leaf chain is broken at block " + std::to_string(b) + "; run recfile check");
            seen[size_t(b)] = 1;
            Node n;
            std::vector<std::string> issues;
            if (!file_.read_block(b, block)) return fail(path + ": block " + std::to_string(b) + " cannot be read");
            parse_node(h_, block, &n, &issues);
            if (n.level != 0 || !issues.empty())
                return fail(path + ": block " + std::to_string(b) + ": a damaged leaf; run recfile check");
            for (size_t i = 0; i < n.entries.size(); ++i) {
                const Entry& e = n.entries[i];
                // Only chunk 0 of a data-key entry with a non-negative address records a place;
                // later chunks are found by fetch, which walks forward from it.
                if (e.key_no == data_key && e.chunk_no() == 0 && e.rec >= 0) {
                    if (e.rec < dense_addresses) {
                        if (size_t(e.rec) >= places_.size()) places_.resize(size_t(e.rec) + 1);
                        // The entry index is kept as int16_t; a node's entry count is checked
                        // against max_entries by parse_node.
                        places_[size_t(e.rec)] = {b, int16_t(i)};
                    } else {
                        far_places_[e.rec] = {b, int16_t(i)};
                    }
                    // For address order, the data-key entries themselves supply the order, one
                    // address per record.
                    if (o_.key == data_key) order_.push_back(e.rec);
                } else if (e.key_no == o_.key && e.chunk_no() == 0) {
                    // Each chunk-0 entry of the requested key adds its address, in leaf order. For
                    // example, key 1 entries for records 7 then 3 give the output order 7, 3.
                    order_.push_back(e.rec);
                }
            }
            b = n.right;
        }
        return true;
    }

    // The record's data, following its chunks along the leaves.
    bool fetch(int32_t addr, std::string* data) {
        Place p;
        if (addr >= 0 && size_t(addr) < places_.size()) {
            p = places_[size_t(addr)];
        } else if (auto it = far_places_.find(addr); it != far_places_.end()) {
            p = it->second;
        }
        // Covers a negative address, or one whose chunk 0 the walk never met; both keep Place's
        // default block of -1.
        if (p.block < 0) return false;
        uint8_t block[block_size];
        int32_t b = p.block;
        size_t i = size_t(p.entry);
        data->clear();
        for (int expect = 0; expect < max_chunks;) {
            if (!file_.read_block(b, block)) return false;
            Node n;
            std::vector<std::string> issues;
            parse_node(h_, block, &n, &issues);
            for (; i < n.entries.size(); ++i) {
                const Entry& e = n.entries[i];
                if (e.key_no != data_key || e.rec != addr || e.chunk_no() != expect) return false;
                data->append(reinterpret_cast<const char*>(e.data), size_t(e.data_len));
                ++expect;
                if (e.last()) return true;
            }
            b = n.right;
            // On the next leaf, reading starts at its first entry.
            i = 0;
            if (b < 0) return false;
        }
        return false;
    }

    // CSV gets a header row of "address" and then each column, ended by CRLF. JSON lines get no
    // header. SQL opens a transaction and creates the table named after the layout, with address
    // as the INTEGER PRIMARY KEY and one typed column per field.
    void header() {
        const Layout& l = *o_.layout;
        const int count = field_count(l);
        switch (o_.format) {
            case Format::csv:
                out_ << "address";
                for (int i = 0; i < count; ++i) out_ << ',' << csv_field(l.columns[size_t(i)]);
                out_ << "\r\n";
                break;
            case Format::jsonl: break;
            case Format::sql:
                out_ << "BEGIN;\nCREATE TABLE " << sql_name(l.name) << " (\"address\" INTEGER PRIMARY KEY";
                for (int i = 0; i < count; ++i)
                    out_ << ", " << sql_name(l.columns[size_t(i)]) << ' ' << sql_type(l.fields[i].type);
                out_ << ");\n";
                break;
        }
    }

    // A record that cannot be fetched whole, or decoded, is named on err_ with its address and
    // left out of the output. result_ becomes 1 and the dump goes on with the next address.
    void write_record(const std::string& path, int32_t addr) {
        std::string data;
        if (!fetch(addr, &data)) {
            err_ << path << ": record " << addr << ": its data cannot be read whole; run recfile check\n";
            result_ = 1;
            return;
        }
        std::vector<Value> values;
        const int s = decode_record(*o_.layout, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &values);
        // A nonzero status other than list_mismatch is reported as a damaged (checksum) record.
        if (s != 0) {
            err_ << path << ": record " << addr << ": "
                 << (s == st::list_mismatch ? std::string("written with another field list, not layout ") +
                                                  o_.layout->name
                                            : std::string("damaged (checksum)"))
                 << '\n';
            result_ = 1;
            return;
        }
        const Layout& l = *o_.layout;
        std::string line;
        switch (o_.format) {
            case Format::csv: line = std::to_string(addr); break;
            case Format::jsonl: line = "{\"address\":" + std::to_string(addr); break;
            case Format::sql: line = "INSERT INTO " + sql_name(l.name) + " VALUES (" + std::to_string(addr); break;
        }
        // values holds field_count entries, as decode_record sized it, so i also indexes columns
        // and fields. Each cell is preceded by a comma because the address is the first cell; a
        // JSON line reads {"address":5,"number":...}.
        for (size_t i = 0; i < values.size(); ++i) {
            line += ',';
            if (o_.format == Format::jsonl) line += json_string(l.columns[i]) + ':';
            line += cell(l.fields[i].type, values[i]);
        }
        switch (o_.format) {
            case Format::csv: line += "\r\n"; break;
            case Format::jsonl: line += "}\n"; break;
            case Format::sql: line += ");\n"; break;
        }
        out_ << line;
    }

    // Text is turned from CP437 into UTF-8 and then quoted for the format. Bytes become hex: bare
    // in CSV, a JSON string, or an X'...' blob literal in SQL. Integers are written in decimal.
    std::string cell(char type, const Value& v) const {
        switch (type) {
            case 'S': {
                const std::string text = utf8_of_cp437(v.text);
                return o_.format == Format::csv ? csv_field(text)
                       : o_.format == Format::jsonl ? json_string(text)
                                                    : sql_string(text);
            }
            case 'B': {
                if (o_.format == Format::csv) return hex(v.text);
                std::string out(o_.format == Format::jsonl ? "\"" : "X'");
                out += hex(v.text);
                out += o_.format == Format::jsonl ? '"' : '\'';
                return out;
            }
            case 'I': case 'H': case 'L': return std::to_string(v.integer);
            default:
                // For 'F' and 'D', finite values take the shortest round-trip text.
                if (std::isfinite(v.real)) return number(v.real, type);
                if (o_.format == Format::csv) return std::isnan(v.real) ? "NaN" : (v.real > 0 ? "Infinity" : "-Infinity");
                // JSON has no NaN or infinity, so every non-finite value becomes null. SQL also
                // writes null for NaN.
                if (o_.format == Format::jsonl || std::isnan(v.real)) return "null";
                // 9e999 is too large for a double, so reading it as a number gives infinity with
                // the same sign.
                return v.real > 0 ? "9e999" : "-9e999";
        }
    }

    const DumpOptions& o_;
    std::ostream& out_;
    std::ostream& err_;
    RawFile file_;
    Header h_;
    std::vector<Place> places_;              // by address, for the addresses a file of records uses
    std::unordered_map<int32_t, Place> far_places_;   // any others a damaged entry may name
    // The addresses in output order, one per collected entry of the key asked for.
    std::vector<int32_t> order_;
    // Starts at 0 and becomes 1 once any record is skipped.
    int result_ = 0;
};

}  // namespace

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string utf8_of_cp437(const std::string& text) {
    std::string out;
    // Each input byte gives at least one output byte, so the input size is a lower bound.
    out.reserve(text.size());
    // Bytes below 0x80 are taken as the same code point; higher bytes go through the CP437 table.
    for (unsigned char c : text) put_utf8(out, c < 0x80 ? char32_t(c) : kit::cp437_to_unicode[c]);
    return out;
}

// options.layout must be non-null, since header and write_record dereference it.
int dump(const std::string& path, const DumpOptions& options, std::ostream& out, std::ostream& err) {
    Dumper d(options, out, err);
    return d.run(path);
}

}  // namespace rf
