/*
 * Keeps the conversion's progress record. load parses the text file into the lines of the current
 * conversion, and the query methods search those lines. Every writer goes through append, which
 * adds one line at the file's end and takes it into memory only once it is written. take keeps
 * memory in step with the file: a "started" line drops everything before it, and the per-record
 * lines are never kept. Until a record is loaded, or after detach, append writes nothing and
 * answers true.
 */
#include "refit/progress.h"

#include <cstdio>

#include "platform/platform.h"

namespace refit {

namespace {

constexpr char word_started[] = "started";
constexpr char word_finished[] = "finished";

}  // namespace

// Made on the first call and never destroyed; every caller shares this one record.
Progress& progress() {
    static Progress& p = *new Progress;
    return p;
}

void Progress::detach() {
    path_.clear();
    lines_.clear();
    started_ = finished_ = torn_ = false;
}

void Progress::take(const Line& l) {
    // Lines about single records only inform the operator; a damaged file
    // may have many of them, and no decision needs them.
    if (l.word == "unreadable" || l.word == "refused" || l.word == "note") return;
    if (l.word == word_started) {
        lines_.clear();
        started_ = true;
        finished_ = false;
    } else if (l.word == word_finished) {
        finished_ = true;
    }
    lines_.push_back(l);
}

void Progress::load(const std::string& path) {
    // Starts from a detached state. A missing or unreadable file leaves no lines but keeps the
    // path, so the first append creates the file.
    detach();
    path_ = path;
    plat::Files& fs = plat::files();
    plat::Handle h = plat::no_handle;
    if (fs.open(path.c_str(), plat::read_only, plat::deny_write, &h) != plat::ok) return;
    std::string text;
    uint64_t size = 0;
    if (fs.size(h, &size) == plat::ok) {
        text.resize(size);
        size_t got = 0;
        if (fs.read_at(h, 0, text.data(), text.size(), &got) != plat::ok) got = 0;
        text.resize(got);
    }
    (void)fs.close(h);  // nothing was written

    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        // Example: "done invent: 3 converted, 0 not readable, 0 not added" splits at the first
        // space into the word "done" and the step "invent", with details after ": ". In "started:
        // x" the colon comes before the space, so there is no step.
        const size_t colon = line.find(':');
        const size_t space = line.find(' ');
        Line l;
        if (space == std::string::npos || (colon != std::string::npos && colon < space)) {
            l.word = line.substr(0, colon);
        } else {
            l.word = line.substr(0, space);
            l.step = line.substr(space + 1, colon == std::string::npos ? std::string::npos : colon - space - 1);
        }
        // The min keeps substr in range when the colon is the line's last character.
        if (colon != std::string::npos) l.details = line.substr(std::min(line.size(), colon + 2));
        take(l);
    }
    // Text after the last newline is a line cut short: it was never taken, and the next append
    // ends it first.
    torn_ = at < text.size();
}

bool Progress::done(const std::string& step) const {
    for (const Line& l : lines_)
        if (l.word == "done" && l.step == step) return true;
    return false;
}

bool Progress::begun(const std::string& step) const {
    for (const Line& l : lines_)
        if (l.word == "begin" && l.step == step) return true;
    return false;
}

// For a step begun more than once, the answer comes from its latest begin line.
std::string Progress::begin_details(const std::string& step) const {
    std::string d;
    for (const Line& l : lines_)
        if (l.word == "begin" && l.step == step) d = l.details;
    return d;
}

Counts Progress::totals() const {
    Counts t;
    for (const Line& l : lines_) {
        if (l.word != "done") continue;
        long c = 0, u = 0, r = 0;
        // Only lines in the exact form that done writes are counted; any other done line adds
        // nothing.
        if (std::sscanf(l.details.c_str(), "%ld converted, %ld not readable, %ld not added", &c, &u, &r) == 3) {
            t.converted += c;
            t.unreadable += u;
            t.refused += r;
        }
    }
    return t;
}

bool Progress::append(const std::string& word, const std::string& step, const std::string& details,
                      bool durable) {
    // When detached, nothing is written, but callers go on as though it were.
    if (path_.empty()) return true;
    std::string text = torn_ ? "\n" : "";
    text += word;
    if (!step.empty()) text += " " + step;
    // A line without a step always gets the colon: finish("") writes "finished: ", while
    // begin("x") writes "begin x".
    if (!details.empty() || step.empty()) text += ": " + details;
    text += "\n";

    plat::Files& fs = plat::files();
    plat::Handle h = plat::no_handle;
    plat::Err e = fs.open(path_.c_str(), plat::read_write, plat::deny_all, &h);
    if (e == plat::file_not_found) e = fs.create_new(path_.c_str(), &h);
    if (e != plat::ok) return false;
    uint64_t size = 0;
    size_t put = 0;
    e = fs.size(h, &size);
    // Writing at the current size appends, and deny_all keeps other writers out in the meantime.
    if (e == plat::ok) e = fs.write_at(h, size, text.data(), text.size(), &put);
    // A short write counts as a full disk.
    if (e == plat::ok && put != text.size()) e = plat::disk_full;
    if (e == plat::ok && durable) e = fs.commit(h);
    const plat::Err c = fs.close(h);
    // A failed close fails the line only when nothing failed before it.
    if (e == plat::ok) e = c;
    // What reached the file may end without its line end; the next line starts afresh.
    torn_ = e != plat::ok && put != 0;
    if (e != plat::ok) return false;
    // The line is taken into memory only once it is on disk, so queries never see a line that the
    // file lacks.
    Line l{word, step, details};
    take(l);
    return true;
}

bool Progress::start(const std::string& details) { return append(word_started, "", details, true); }
bool Progress::resume(const std::string& details) { return append("resumed", "", details, true); }
bool Progress::begin(const std::string& step, const std::string& details) {
    return append("begin", step, details, true);
}
bool Progress::finish(const std::string& details) { return append(word_finished, "", details, true); }

bool Progress::done(const std::string& step, const Counts& c) {
    char text[96];
    std::snprintf(text, sizeof text, "%ld converted, %ld not readable, %ld not added", c.converted, c.unreadable,
                  c.refused);
    // Not durable by itself: a step whose "done" is lost is done again from
    // its old copy, and the next durable line carries it to the disk anyway.
    return append("done", step, text, false);
}

// The lines that only inform need not be durable: the step they belong to is
// redone, and says it again, if they are lost.
void Progress::failed(const std::string& step, const std::string& why) { (void)append("failed", step, why, false); }
void Progress::unreadable(const std::string& step, const std::string& what) {
    (void)append("unreadable", step, what, false);
}
void Progress::refused(const std::string& step, const std::string& what) {
    (void)append("refused", step, what, false);
}
void Progress::note(const std::string& step, const std::string& what) { (void)append("note", step, what, false); }

}  // namespace refit
