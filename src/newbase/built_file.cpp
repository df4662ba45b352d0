#include "newbase/built_file.h"

#include "platform/platform.h"

namespace newbase {

eng::Status begin_build(BuiltFile* b, const char* path, void* work_area, uint16_t work_size) {
    b->path = path;
    b->built = plat::build_name(path);
    // Nobody but this run can have it open: a build file is never published
    // under that name, and one left over is only what a killed run had made.
    (void)plat::files().remove(b->built.c_str());
    const eng::Status s = eng::Mcreate(&b->fcb, b->built.c_str(), work_area, work_size, 'E', 1, nullptr);
    // Nobody sees the file before it is closed: its nodes may wait in the cache.
    if (s == st::ok) (void)eng::Mmode(&b->fcb, 0);
    return s;
}

eng::Status close_build(BuiltFile* b) {
    const eng::Status s = eng::Mclose(&b->fcb);
    if (s != st::ok) abandon_build(b);
    return s;
}

eng::Status publish_build(BuiltFile* b) {
    const plat::Err e = plat::publish_built(b->built.c_str(), b->path);
    if (e == plat::ok) return st::ok;
    (void)plat::files().remove(b->built.c_str());
    if (e == plat::file_exists) return st::file_exists;
    return e == plat::disk_full ? st::disk_full : st::write_failed;
}

void abandon_build(BuiltFile* b) {
    // A close that fails keeps the file open; the one here is tried again
    // only so that the file can be removed. If the file stays open it stays
    // hidden, and the next build of it removes it.
    if (bf::is_open(b->fcb)) (void)eng::Mclose(&b->fcb);
    (void)plat::files().remove(b->built.c_str());
}

}  // namespace newbase
