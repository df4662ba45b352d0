// Opening a record file through the layer: shared, read and write, with the
// one record buffer all such files use.
#include "rec_mgnt/rec_mgnt.h"

namespace rec {

namespace {
// Files opened here are used one at a time, so they share one work area.
uint8_t record_buffer[record_buffer_size];
constexpr int open_line = 102;
}  // namespace

bool open_data_file(Fcb* f, const char* name) {
    const Status s = eng::Mopen(f, name, record_buffer, record_buffer_size, 'S', 2, nullptr);
    if (s != st::ok) {
        file_error(opening_file, s, open_line, name);
        return false;
    }
    // Write mode 2; the engine lowers it to 1 for a shared file. A valid mode
    // on a file that has just opened cannot be refused.
    (void)eng::Mmode(f, 2);
    return true;
}

}  // namespace rec
