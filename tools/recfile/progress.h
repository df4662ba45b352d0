// recfile: a progress line on standard error (records done, total, rate) for
// long runs at a terminal.
#pragma once

#include <cstdint>

namespace rf {

// Shown only when asked, when standard error is a terminal and the total is
// more than a few thousand records.
bool progress_wanted(bool asked, int64_t total);

class Progress {
public:
    Progress(const char* what, int64_t total, bool shown);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void tick(int64_t done) {
        if (shown_ && (done & 1023) == 0) draw(done, false);
    }
    void finish(int64_t done);

private:
    void draw(int64_t done, bool last);
    const char* what_;
    int64_t total_;
    bool shown_;
    bool drawn_ = false;
    uint32_t start_ = 0, last_ = 0;
};

}  // namespace rf
