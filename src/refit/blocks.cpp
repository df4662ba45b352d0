#include "refit/blocks.h"

#include <vector>

#include "rec_mgnt/rec_mgnt.h"

namespace refit {

namespace {
// Blocks of files that could not be closed; kept for the rest of the run
// (the engine may still refer to them, so they are never given back).
std::vector<eng::Fcb*>& set_aside = *new std::vector<eng::Fcb*>;
}  // namespace

eng::Fcb* Block::get() {
    if (fcb_ == nullptr) fcb_ = new eng::Fcb;
    return fcb_;
}

bool Block::close(const char* name, int line) {
    const st::Status s = eng::Mclose(get());
    if (s == st::ok) return true;
    rec::file_error(rec::closing_file, s, line, name);
    if (bf::is_open(*fcb_)) {
        set_aside.push_back(fcb_);
        fcb_ = nullptr;
    }
    return false;
}

}  // namespace refit
