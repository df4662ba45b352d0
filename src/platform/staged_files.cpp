// platform: files created whole or not at all. The bytes go to a hidden staging
// file beside the real name, are made durable, and only then get the real name
// through a link that never replaces anything; the directory is synced so the
// name survives a crash. A reader never sees a half-made file under the real
// name, and a staging file left by a killed run is reused by the next create.
#include "platform/host.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace host {
namespace {

// DOS path of the staging file of `dos_path`: the same directory, the name
// with a leading dot (hidden from directory searches) and ".new" appended.
std::string staged_dos_path(const char* dos_path) {
    std::string s(dos_path);
    const size_t cut = s.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? s : s.substr(cut + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return dir + "." + name + ".new";
}

bool same_file(int fd, const std::string& hp) {
    struct stat a, b;
    count(counters.other);
    if (::fstat(fd, &a) != 0) return false;
    count(counters.other);
    return ::stat(hp.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes the directory entry changes in `dir` durable. File systems that cannot
// sync a directory (some network mounts) answer EINVAL; that is not a failure.
Err sync_dir(const std::string& dir) {
    count(counters.opens);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ok;
    count(counters.other);
    const int r = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    return r == 0 || e == EINVAL || e == EROFS ? ok : write_fault;
}

}  // namespace

Err HostFiles::create_staged(const char* dos_path, Handle* out) {
    *out = no_handle;
    const std::string final_hp = host_path(dos_path);
    struct stat st;
    count(counters.other);
    if (::lstat(final_hp.c_str(), &st) == 0) return file_exists;
    const std::string staged = host_path(staged_dos_path(dos_path).c_str());
    // The staging file may be unlinked by its previous holder between our open
    // and our lock (it published or discarded it); then the name is tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Err e = open_host(staged, O_RDWR | O_CREAT, read_write, share_compat, out);
        if (e != ok) return e;
        Slot s;
        if ((e = slot_of(*out, &s)) != ok) return e;
        if (same_file(s.fd, staged)) {
            count(counters.other);
            if (::ftruncate(s.fd, 0) == 0) return ok;
            e = io_error(errno, true);
            drop_staged(*out, s, staged);
            *out = no_handle;
            return e;
        }
        (void)close(*out);
        *out = no_handle;
    }
    return sharing_violation;
}

Err HostFiles::publish(Handle h, const char* dos_path) {
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    const std::string staged = host_path(staged_dos_path(dos_path).c_str());
    if (!same_file(s.fd, staged)) return invalid_handle;
    if (Err e = commit(h)) return e;
    const std::string final_hp = host_path(dos_path);
    count(counters.other);
    int r = ::link(staged.c_str(), final_hp.c_str());
    if (r != 0 && errno != EEXIST) {
        // File systems without hard links: a rename that never replaces.
        count(counters.other);
        r = ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, final_hp.c_str(), RENAME_NOREPLACE);
        if (r == 0) return sync_dir(parent_dir(final_hp));
    }
    if (r != 0) {
        const int e = errno;
        count(counters.other);
        (void)::unlink(staged.c_str());
        return e == EEXIST ? file_exists : path_error(e, final_hp);
    }
    count(counters.other);
    (void)::unlink(staged.c_str());  // a left-over staging name is reused by the next create
    return sync_dir(parent_dir(final_hp));
}

Err HostFiles::discard_staged(Handle h, const char* dos_path) {
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    drop_staged(h, s, host_path(staged_dos_path(dos_path).c_str()));
    return ok;
}

void HostFiles::drop_staged(Handle h, const Slot& s, const std::string& staged) {
    if (same_file(s.fd, staged)) {
        count(counters.other);
        (void)::unlink(staged.c_str());
    }
    (void)close(h);
}

}  // namespace host

Err write_new_file(const char* dos_path, const void* data, size_t n) {
    Files& fs = files();
    Handle h = no_handle;
    if (Err e = fs.create_staged(dos_path, &h)) return e;
    size_t done = 0;
    Err e = fs.write_at(h, 0, data, n, &done);
    if (e == ok && done != n) e = disk_full;
    if (e == ok) e = fs.publish(h, dos_path);
    if (e != ok) {
        (void)fs.discard_staged(h, dos_path);
        return e;
    }
    return fs.close(h);
}

}  // namespace plat
