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

// A hidden name beside `path`: the same directory, a leading dot, `suffix` appended.
std::string hidden_name(const char* path, const char* suffix) {
    std::string s(path);
    const size_t cut = s.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? s : s.substr(cut + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return dir + "." + name + suffix;
}

// DOS path of the staging file of `dos_path` (hidden from directory searches).
std::string staged_dos_path(const char* dos_path) { return hidden_name(dos_path, ".new"); }

bool same_file(int fd, const std::string& hp) {
    struct stat a, b;
    count(counters.other);
    if (::fstat(fd, &a) != 0) return false;
    count(counters.other);
    return ::stat(hp.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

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

Err HostFiles::replace(const char* from, const char* to) {
    const std::string hf = host_path(from);
    const std::string ht = host_path(to);
    struct stat sf, st;
    count(counters.other);
    if (::lstat(hf.c_str(), &sf) != 0) return path_error(errno, hf);
    count(counters.other);
    if (::lstat(ht.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return access_denied;
        if (in_use_by_other(ht)) return sharing_violation;
    }
    if (in_use_by_other(hf)) return sharing_violation;
    count(counters.other);
    if (::rename(hf.c_str(), ht.c_str()) != 0) return path_error(errno, ht);
    return sync_dir(parent_dir(ht));
}

void HostFiles::drop_staged(Handle h, const Slot& s, const std::string& staged) {
    if (same_file(s.fd, staged)) {
        count(counters.other);
        (void)::unlink(staged.c_str());
    }
    (void)close(h);
}

}  // namespace host

namespace {

// The hidden name a copy is made under.
std::string copy_work_name(const char* to) { return host::hidden_name(to, ".cpy"); }

}  // namespace

std::string build_name(const char* dos_path) { return host::hidden_name(dos_path, ".bld"); }
std::string journal_name(const char* dos_path) { return host::hidden_name(dos_path, ".jnl"); }

Err commit_file(const char* dos_path) {
    Files& fs = files();
    Handle h = no_handle;
    if (Err e = fs.open(dos_path, read_write, deny_all, &h)) return e;
    const Err e = fs.commit(h);
    const Err c = fs.close(h);
    return e != ok ? e : c;
}

Err publish_built(const char* built, const char* to) {
    if (Err e = commit_file(built)) return e;
    const Err e = files().rename(built, to);
    return e == access_denied ? file_exists : e;
}

Err copy_file(const char* from, const char* to) {
    Files& fs = files();
    Handle in = no_handle;
    if (Err e = fs.open(from, read_only, deny_write, &in)) return e;
    DosStamp stamp;
    Err e = fs.get_stamp(in, &stamp);
    const std::string work = copy_work_name(to);
    Handle out = no_handle;
    if (e == ok) e = fs.create(work.c_str(), &out);
    uint8_t buf[4096];
    for (uint64_t offset = 0; e == ok;) {
        size_t got = 0;
        e = fs.read_at(in, offset, buf, sizeof buf, &got);
        if (e != ok || got == 0) break;
        size_t put = 0;
        e = fs.write_at(out, offset, buf, got, &put);
        if (e == ok && put != got) e = disk_full;
        offset += got;
    }
    if (e == ok) e = fs.commit(out);
    if (e == ok) e = fs.set_stamp(out, stamp);
    // Closing the source cannot lose anything; the copy's close can.
    (void)fs.close(in);
    if (out != no_handle) {
        const Err c = fs.close(out);
        if (e == ok) e = c;
        if (e == ok) e = fs.replace(work.c_str(), to);
        // The half-made copy goes; `to` was never touched.
        if (e != ok) (void)fs.remove(work.c_str());
    }
    return e;
}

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
