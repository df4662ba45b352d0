// refit (internal): the progress record of a conversion, "Refit.log" in the
// data directory. It is a plain text file that the operator can read as the
// conversion's log, and it is what lets an interrupted conversion resume.
//
// One line per event, "<word> <step>: <details>":
//   started:  ...            a conversion began (the leftovers are gone)
//   resumed:  ...            a later run took up an interrupted conversion
//   begin <step>             the step may have changed files from here on
//   done <step>: N converted, U not readable, R not added
//   failed <step>: why       the step is not done; the next run does it again
//   unreadable <step>: ...   a record that could not be read (it stays in the old copy)
//   refused <step>: ...      a record the new file refused (it stays in the old copy)
//   note <step>: ...         anything else worth the operator's eye
//   finished: ...            the version is stamped; the conversion is over
// Only the lines after the last "started" belong to the current conversion.
// A line cut short by an interruption is ignored.
#pragma once

#include <string>
#include <vector>

namespace refit {

struct Counts {
    long converted = 0;
    long unreadable = 0;
    long refused = 0;
};

class Progress {
public:
    // Reads the record at `path` (none there: no conversion has run yet).
    void load(const std::string& path);
    // Forgets the record: no lines are written (conversions run on their own).
    void detach();
    const std::string& path() const { return path_; }

    // A conversion was started and has not finished.
    bool interrupted() const { return started_ && !finished_; }
    bool done(const std::string& step) const;
    bool begun(const std::string& step) const;
    // Details of the step's last "begin" line (empty when none).
    std::string begin_details(const std::string& step) const;
    // The counts of every done step of the current conversion.
    Counts totals() const;

    // Each appends one line. The durable ones are on disk when they answer
    // true; false means the line could not be written.
    bool start(const std::string& details);
    bool resume(const std::string& details);
    bool begin(const std::string& step, const std::string& details = "");
    bool done(const std::string& step, const Counts& c);
    bool finish(const std::string& details);
    void failed(const std::string& step, const std::string& why);
    void unreadable(const std::string& step, const std::string& what);
    void refused(const std::string& step, const std::string& what);
    void note(const std::string& step, const std::string& what);

private:
    struct Line {
        std::string word;
        std::string step;
        std::string details;
    };
    bool append(const std::string& word, const std::string& step, const std::string& details, bool durable);
    void take(const Line& l);

    std::string path_;
    std::vector<Line> lines_;   // of the current conversion
    bool started_ = false;
    bool finished_ = false;
    bool torn_ = false;         // the file ends in a line cut short
};

// The record of this run (detached unless the driver loaded one).
Progress& progress();

}  // namespace refit
