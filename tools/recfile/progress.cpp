/*
 * Draws a status line on standard error, rewritten in place with a carriage return and throttled
 * twice: tick redraws only every 1024 records, and draw skips unless 5 clock ticks have passed.
 * The rate uses 18.2065 ticks per second. A newline ends the line on destruction if anything was
 * drawn.
 */
#include "recfile/progress.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/terminal_host.h"

namespace rf {
namespace {

constexpr int64_t few_thousand = 5000;
constexpr double ticks_per_second = 18.2065;
constexpr uint32_t redraw_ticks = 5;   // about four times a second

}  // namespace

bool progress_wanted(bool asked, int64_t total) {
    return asked && total > few_thousand && plat::terminal_on_stderr();
}

Progress::Progress(const char* what, int64_t total, bool shown)
    : what_(what), total_(total), shown_(shown), start_(plat::clock_ticks()), last_(start_) {}

Progress::~Progress() {
    if (drawn_) std::fputc('\n', stderr);
}

void Progress::finish(int64_t done) {
    if (shown_ && drawn_) draw(done, true);
}

void Progress::draw(int64_t done, bool last) {
    const uint32_t now = plat::clock_ticks();
    // The unsigned subtraction still gives the right interval when the tick counter wraps.
    if (!last && now - last_ < redraw_ticks) return;
    last_ = now;
    const double seconds = double(now - start_) / ticks_per_second;
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    std::fprintf(stderr, "\r%s: %lld of %lld records, %.0f records/s   ", what_, static_cast<long long>(done),
                 static_cast<long long>(total_), rate);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace rf
