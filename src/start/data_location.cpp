// Data location: the directory text of "FILELOCT.DAT" goes in front of the
// names of the data files. A text too long for a slot is reported slot by
// slot and that slot keeps its bare name.
#include <cstring>

#include "kit/kit.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "start/start.h"

namespace start {

using dict::Slot;

bool prefix_path(const char* directory, Slot slot) {
    char* path = dict::slot_path(slot);
    const size_t dir_len = std::strlen(directory);
    const size_t name_len = std::strlen(path);
    if (dir_len + name_len < dict::slot_size) {
        std::memmove(path + dir_len, path, name_len + 1);
        std::memcpy(path, directory, dir_len);
        return true;
    }
    kit::write_field(24, 15, " File path is too long.  Shorten directory names.  ", 50, scr::colour[2]);
    scr::wait_ack();
    return false;
}

void locate_data_files() {
    plat::Files& f = plat::files();
    plat::FindState state;
    plat::FindData found;
    if (f.find_first(location_file, &state, &found) != plat::ok) return;

    plat::Handle h = plat::no_handle;
    if (scr::open_with_retry(location_file, plat::read_only, plat::deny_all, &h) < 0) return;
    // Room for the text, the backslash added to it and the NUL.
    char directory[location_length + 2] = {};
    size_t got = 0;
    if (f.read_at(h, 0, directory, location_length, &got) != plat::ok) got = 0;
    f.close(h);
    // An empty text would send every file to the root of the drive; the
    // names stay relative to the start directory instead.
    if (dict::location_directory(directory, got) == 0) return;
    for (Slot slot : dict::data_directory_slots) prefix_path(directory, slot);
}

}  // namespace start
