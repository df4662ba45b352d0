// platform: the host file services. DOS handles are small numbers in a table
// that maps them to host descriptors; sharing modes and region locks are
// open-file-description locks, so two handles of one program exclude each
// other just as two programs do.
#include "platform/host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace host {

Err io_error(int e, bool writing) {
    switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return writing ? disk_full : read_fault;
    case EINVAL:
    case EOVERFLOW:
    case ESPIPE:
        return seek_error;
    case EBADF:
        return invalid_handle;
    case EACCES:
    case EPERM:
    case EISDIR:
        return access_denied;
    default:
        return writing ? write_fault : read_fault;
    }
}

Err lock_error(int e) {
    switch (e) {
    case EAGAIN:
    case EACCES:
    case EDEADLK:
        return lock_violation;
    case EBADF:
        return invalid_handle;
    default:  // EINVAL, ENOLCK, EOPNOTSUPP: the file system cannot lock
        return invalid_function;
    }
}

namespace {

struct flock region(short type, int64_t start, int64_t len) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);  // OFD requests insist on l_pid == 0
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fl;
}

int fcntl_lock(int fd, int cmd, struct flock* fl) {
    for (;;) {
        count(counters.locks);
        if (::fcntl(fd, cmd, fl) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int open_retry(const char* path, int flags) {
    for (;;) {
        count(counters.opens);
        int fd = ::open(path, flags | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

bool valid_share(Share s) {
    return s == share_compat || s == deny_all || s == deny_write || s == deny_read || s == deny_none;
}

// A region the host can lock: at least one byte, all of it within off_t.
bool valid_region(uint64_t offset, uint64_t len) {
    return len != 0 && len <= uint64_t(INT64_MAX) && offset <= uint64_t(INT64_MAX) - (len - 1);
}

// Last component of a DOS path as given, trailing blanks dropped.
std::string given_name(const char* dos_path) {
    std::string s(dos_path);
    size_t cut = s.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? s : s.substr(cut + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

}  // namespace

bool in_use_by_other(const std::string& hp) {
    int fd = open_retry(hp.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct flock fl = region(F_WRLCK, share_byte, 1);
    bool held = fcntl_lock(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    count(counters.other);
    ::close(fd);
    return held;
}

Err HostFiles::slot_of(Handle h, Slot* out) {
    int i = h - first_handle;
    if (i < 0 || i >= table_size) return invalid_handle;
    std::lock_guard<std::mutex> g(mutex_);
    if (slots_[i].fd < 0) return invalid_handle;
    *out = slots_[i];
    return ok;
}

Err HostFiles::add_slot(int fd, Access access, bool writable, Handle* out) {
    std::lock_guard<std::mutex> g(mutex_);
    for (int i = 0; i < table_size; ++i) {
        if (slots_[i].fd >= 0) continue;
        slots_[i] = Slot{fd, access, writable};
        *out = Handle(first_handle + i);
        return ok;
    }
    return too_many_open;
}

// Opens `hp` with `flags` (which name the descriptor's access) and claims the
// sharing byte: a read lock for deny-none, a write lock for every other mode.
// A descriptor opened for one direction only can hold only the matching kind of
// lock: read-only takes a read lock (which still keeps exclusive openers out),
// write-only a write lock.
Err HostFiles::open_host(const std::string& hp, int flags, Access access, Share share, Handle* out) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        bool free_slot = false;
        for (const Slot& s : slots_) free_slot = free_slot || s.fd < 0;
        if (!free_slot) return too_many_open;
    }
    int fd = open_retry(hp.c_str(), flags & ~O_TRUNC);  // truncated once the file is ours
    if (fd < 0) return path_error(errno, hp);
    const int mode = flags & O_ACCMODE;
    const bool writable = mode != O_RDONLY;

    short type = share == deny_none ? F_RDLCK : F_WRLCK;
    if (mode != O_RDWR) type = writable ? F_WRLCK : F_RDLCK;
    struct flock fl = region(type, share_byte, 1);
    int e = fcntl_lock(fd, F_OFD_SETLK, &fl);
    if (e == EAGAIN || e == EACCES) {
        count(counters.other);
        ::close(fd);
        return sharing_violation;
    }
    // Any other refusal: the file system has no such locks, so no sharing emulation.

    if (flags & O_TRUNC) {
        count(counters.other);
        if (::ftruncate(fd, 0) != 0) {
            Err err = path_error(errno, hp);
            ::close(fd);
            return err;
        }
    }
    Err err = add_slot(fd, access, writable, out);
    if (err != ok) {
        count(counters.other);
        ::close(fd);
    }
    return err;
}

Err HostFiles::open(const char* dos_path, Access access, Share share, Handle* out) {
    *out = no_handle;
    if (access > read_write || !valid_share(share)) return invalid_function;
    std::string hp = host_path(dos_path);
    // Read-write whenever the file allows, so the sharing byte and region locks
    // can be write locks; the handle's own access is enforced on each transfer.
    Err err = open_host(hp, O_RDWR, access, share, out);
    if (err == access_denied && access != read_write) {
        struct stat st;
        count(counters.other);
        // A directory stays refused; only a file that is not writable here retries.
        if (::stat(hp.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            err = open_host(hp, access == read_only ? O_RDONLY : O_WRONLY, access, share, out);
    }
    return err;
}

// DOS create opens in compatibility mode: the new file is the creator's alone
// until closed. The sharing byte is claimed before truncating, so a file that
// somebody has open is refused rather than emptied under them.
Err HostFiles::create(const char* dos_path, Handle* out) {
    *out = no_handle;
    return open_host(host_path(dos_path), O_RDWR | O_CREAT | O_TRUNC, read_write, share_compat, out);
}

Err HostFiles::create_new(const char* dos_path, Handle* out) {
    *out = no_handle;
    return open_host(host_path(dos_path), O_RDWR | O_CREAT | O_EXCL, read_write, share_compat, out);
}

Err HostFiles::close(Handle h) {
    int fd;
    {
        int i = h - first_handle;
        if (i < 0 || i >= table_size) return invalid_handle;
        std::lock_guard<std::mutex> g(mutex_);
        fd = slots_[i].fd;
        if (fd < 0) return invalid_handle;
        slots_[i] = Slot{};
    }
    count(counters.other);
    if (::close(fd) != 0) {
        // Linux releases the descriptor even when close reports an error; a
        // network file system reports a failed deferred write here.
        if (errno == ENOSPC || errno == EDQUOT) return disk_full;
        if (errno == EIO) return write_fault;
    }
    return ok;
}

Err HostFiles::dup(Handle h, Handle* out) {
    *out = no_handle;
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    count(counters.other);
    int fd = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? too_many_open : invalid_handle;
    Err err = add_slot(fd, s.access, s.writable, out);
    if (err != ok) ::close(fd);
    return err;
}

Err HostFiles::read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t* done) {
    size_t got = 0;
    Err err = ok;
    Slot s;
    if ((err = slot_of(h, &s)) != ok) {
    } else if (s.access == write_only) {
        err = access_denied;
    } else if (offset > uint64_t(INT64_MAX) - n) {
        err = seek_error;
    } else {
        while (got < n) {
            count(counters.reads);
            ssize_t r = ::pread(s.fd, static_cast<char*>(buf) + got, n - got, off_t(offset + got));
            if (r < 0) {
                if (errno == EINTR) continue;
                err = io_error(errno, false);
                break;
            }
            if (r == 0) break;
            got += size_t(r);
        }
    }
    if (done) *done = got;
    return err;
}

Err HostFiles::write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) {
    size_t put = 0;
    Err err = ok;
    Slot s;
    if ((err = slot_of(h, &s)) != ok) {
    } else if (s.access == read_only) {
        err = access_denied;
    } else if (offset > uint64_t(INT64_MAX) - n) {
        err = seek_error;
    } else {
        while (put < n) {
            count(counters.writes);
            ssize_t r = ::pwrite(s.fd, static_cast<const char*>(buf) + put, n - put, off_t(offset + put));
            if (r < 0) {
                if (errno == EINTR) continue;
                err = io_error(errno, true);
                break;
            }
            if (r == 0) break;
            put += size_t(r);
        }
    }
    if (done) *done = put;
    return err;
}

Err HostFiles::size(Handle h, uint64_t* out) {
    *out = 0;
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    struct stat st;
    count(counters.other);
    if (::fstat(s.fd, &st) != 0) return invalid_handle;
    *out = uint64_t(st.st_size);
    return ok;
}

// DOS region locks are exclusive. A descriptor that could only be opened for
// reading holds a read lock instead, which still excludes every writer.
Err HostFiles::lock(Handle h, uint64_t offset, uint64_t len, LockWait wait) {
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    if (!valid_region(offset, len)) return invalid_function;
    struct flock fl = region(s.writable ? F_WRLCK : F_RDLCK, int64_t(offset), int64_t(len));
    int e = fcntl_lock(s.fd, wait == LockWait::wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    return e == 0 ? ok : lock_error(e);
}

Err HostFiles::unlock(Handle h, uint64_t offset, uint64_t len) {
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    if (!valid_region(offset, len)) return invalid_function;
    struct flock fl = region(F_UNLCK, int64_t(offset), int64_t(len));
    int e = fcntl_lock(s.fd, F_OFD_SETLK, &fl);
    return e == 0 ? ok : lock_error(e);
}

// Asks the kernel which lock would stand in the way of a write lock: locks of
// this handle's own open description never do, so they are not reported.
Err HostFiles::test_lock(Handle h, uint64_t offset, uint64_t len, bool* held_by_other) {
    *held_by_other = false;
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    if (!valid_region(offset, len)) return invalid_function;
    struct flock fl = region(F_WRLCK, int64_t(offset), int64_t(len));
    int e = fcntl_lock(s.fd, F_OFD_GETLK, &fl);
    if (e != 0) return lock_error(e);
    *held_by_other = fl.l_type != F_UNLCK;
    return ok;
}

Err HostFiles::commit(Handle h) {
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    count(counters.other);
    if (::fdatasync(s.fd) == 0) return ok;
    switch (errno) {
    case EINVAL:  // a device or pipe: nothing to make durable
    case EROFS:
        return ok;
    case ENOSPC:
    case EDQUOT:
        return disk_full;
    default:
        return write_fault;
    }
}

Err HostFiles::get_stamp(Handle h, DosStamp* out) {
    *out = DosStamp{};
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    struct stat st;
    count(counters.other);
    if (::fstat(s.fd, &st) != 0) return invalid_handle;
    *out = dos_stamp(st.st_mtime);
    return ok;
}

Err HostFiles::set_stamp(Handle h, DosStamp stamp) {
    Slot s;
    if (Err e = slot_of(h, &s)) return e;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = host_time(stamp);
    times[1].tv_nsec = 0;
    count(counters.other);
    if (::futimens(s.fd, times) != 0) return errno == EBADF ? invalid_handle : access_denied;
    return ok;
}

// DOS rename never replaces an existing file, and refuses a file that
// somebody has open. Renaming to another spelling of the same name changes
// the spelling.
Err HostFiles::rename(const char* from, const char* to) {
    std::string hf = host_path(from);
    std::string ht = host_path(to);
    struct stat sf, st;
    count(counters.other);
    if (::lstat(hf.c_str(), &sf) != 0) return path_error(errno, hf);
    bool respell = false;
    count(counters.other);
    if (::lstat(ht.c_str(), &st) == 0) {
        const std::string dir = parent_dir(ht);
        const std::string old_name = hf.substr(hf.find_last_of('/') + 1);
        const std::string new_name = given_name(to);
        respell = st.st_dev == sf.st_dev && st.st_ino == sf.st_ino && dir == parent_dir(hf) &&
                  ::strcasecmp(old_name.c_str(), new_name.c_str()) == 0;
        if (!respell) return access_denied;
        if (old_name == new_name) return ok;
        ht = (dir == "/" ? "" : dir) + "/" + new_name;
    }
    if (in_use_by_other(hf)) return sharing_violation;
    count(counters.other);
    // The target was found free above; a no-replace rename keeps a file that
    // appears meanwhile. A new spelling of the same file must replace itself.
    int r = respell ? ::rename(hf.c_str(), ht.c_str())
                    : ::renameat2(AT_FDCWD, hf.c_str(), AT_FDCWD, ht.c_str(), RENAME_NOREPLACE);
    if (r != 0 && !respell && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without no-replace renames; the target was checked above.
        count(counters.other);
        r = ::rename(hf.c_str(), ht.c_str());
    }
    // The new name survives a power cut once rename answers.
    if (r == 0) return sync_dir(parent_dir(ht));
    if (errno == EEXIST) return access_denied;
    if (errno == ENOENT) return path_not_found;  // the source exists: the target's directory does not
    return path_error(errno, ht);
}

Err HostFiles::remove(const char* dos_path) {
    std::string hp = host_path(dos_path);
    struct stat st;
    count(counters.other);
    if (::lstat(hp.c_str(), &st) != 0) return path_error(errno, hp);
    if (S_ISDIR(st.st_mode)) return access_denied;
    if (in_use_by_other(hp)) return sharing_violation;
    count(counters.other);
    if (::unlink(hp.c_str()) != 0) return path_error(errno, hp);
    return ok;
}

bool HostFiles::exists(const char* dos_path) {
    std::string hp = host_path(dos_path);
    struct stat st;
    count(counters.other);
    return !hp.empty() && ::stat(hp.c_str(), &st) == 0;
}

Err HostFiles::chdir(const char* dos_path) {
    std::string hp = host_path(dos_path);
    count(counters.other);
    if (::chdir(hp.empty() ? "." : hp.c_str()) == 0) return ok;
    if (errno == ENOENT) return path_not_found;
    return path_error(errno, hp);
}

// The trailing X's (up to six) are replaced by digits and capital letters,
// tried from a random start until a name is free; the file is created with
// O_EXCL through the DOS name, so a name that exists in another spelling
// counts as taken.
Err HostFiles::make_temp(char* dos_template) {
    if (!dos_template) return invalid_function;
    const size_t len = std::strlen(dos_template);
    size_t run = 0;
    while (run < len && run < 6 && dos_template[len - 1 - run] == 'X') ++run;
    if (run == 0) return invalid_function;

    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint64_t space = 1;
    for (size_t i = 0; i < run; ++i) space *= 36;
    uint64_t start;
    {
        static std::mt19937_64 rng{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
        std::lock_guard<std::mutex> g(mutex_);
        start = rng() % space;
    }
    std::string name(dos_template);
    const uint64_t tries = space < 100000 ? space : 100000;
    for (uint64_t k = 0; k < tries; ++k) {
        uint64_t v = (start + k) % space;
        for (size_t i = 0; i < run; ++i, v /= 36) name[len - 1 - i] = digits[v % 36];
        std::string hp = host_path(name.c_str());
        int fd = open_retry(hp.c_str(), O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) {
            count(counters.other);
            ::close(fd);
            std::memcpy(dos_template, name.data(), len);
            return ok;
        }
        if (errno != EEXIST) return path_error(errno, hp);
    }
    return file_exists;
}

}  // namespace host

namespace {
Files* current_files = nullptr;
}

Files& host_files() {
    static host::HostFiles instance;
    return instance;
}

Files& files() { return current_files ? *current_files : host_files(); }

Files* set_files(Files* f) {
    Files* previous = &files();
    current_files = f;
    return previous;
}

CallCounts call_counts() {
    const host::Counters& c = host::counters;
    CallCounts r;
    r.reads = c.reads.load(std::memory_order_relaxed);
    r.writes = c.writes.load(std::memory_order_relaxed);
    r.locks = c.locks.load(std::memory_order_relaxed);
    r.opens = c.opens.load(std::memory_order_relaxed);
    r.other = c.other.load(std::memory_order_relaxed);
    return r;
}

void reset_call_counts() {
    host::Counters& c = host::counters;
    c.reads.store(0, std::memory_order_relaxed);
    c.writes.store(0, std::memory_order_relaxed);
    c.locks.store(0, std::memory_order_relaxed);
    c.opens.store(0, std::memory_order_relaxed);
    c.other.store(0, std::memory_order_relaxed);
}

}  // namespace plat
