// platform (internal): pieces shared by the host implementation files.
// Not for use outside src/platform.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace plat::host {

// System-call counters behind call_counts(); relaxed atomics, since a test may
// unlock from a second thread while the first waits for the lock.
struct Counters {
    std::atomic<uint64_t> reads{0}, writes{0}, locks{0}, opens{0}, other{0};
};
inline Counters counters;

inline void count(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }

// Offset of the byte whose lock stands for the sharing mode of an open.
constexpr int64_t share_byte = int64_t(1) << 62;

// Error of a path operation that failed with `e` on host path `hp`: a missing
// entry is file_not_found when its directory exists, else path_not_found.
Err path_error(int e, const std::string& hp);
// Error of a transfer that failed with `e`.
Err io_error(int e, bool writing);
// Error of a lock request that failed with `e`.
Err lock_error(int e);

// Directory part of a host path ("." when there is none).
std::string parent_dir(const std::string& hp);

// Makes the directory entry changes in host directory `dir` durable.
Err sync_dir(const std::string& dir);

// Whether another open description holds the sharing byte of the file at host
// path `hp` (DOS refuses to delete or rename a file somebody has open).
bool in_use_by_other(const std::string& hp);

// DOS date and time of a host time stamp (local time) and back.
DosStamp dos_stamp(time_t t);
time_t host_time(DosStamp s);

// The file services on the host file system.
class HostFiles final : public Files {
public:
    Err open(const char* dos_path, Access access, Share share, Handle* out) override;
    Err create(const char* dos_path, Handle* out) override;
    Err create_new(const char* dos_path, Handle* out) override;
    Err create_staged(const char* dos_path, Handle* out) override;
    Err publish(Handle h, const char* dos_path) override;
    Err discard_staged(Handle h, const char* dos_path) override;
    Err close(Handle h) override;
    Err dup(Handle h, Handle* out) override;
    Err read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t* done) override;
    Err write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override;
    Err size(Handle h, uint64_t* out) override;
    Err lock(Handle h, uint64_t offset, uint64_t len, LockWait wait) override;
    Err unlock(Handle h, uint64_t offset, uint64_t len) override;
    Err test_lock(Handle h, uint64_t offset, uint64_t len, bool* held_by_other) override;
    Err commit(Handle h) override;
    Err get_stamp(Handle h, DosStamp* out) override;
    Err set_stamp(Handle h, DosStamp stamp) override;
    Err rename(const char* from, const char* to) override;
    Err replace(const char* from, const char* to) override;
    Err remove(const char* dos_path) override;
    bool exists(const char* dos_path) override;
    Err chdir(const char* dos_path) override;
    Err find_first(const char* dos_pattern, FindState* state, FindData* out) override;
    Err find_next(FindState* state, FindData* out) override;
    Err make_temp(char* dos_template) override;

private:
    struct Slot {
        int fd = -1;            // -1 free
        Access access = read_only;
        bool writable = false;  // host descriptor opened for writing
    };
    // DOS numbers its first free handle 5 (0..4 are the standard devices).
    static constexpr Handle first_handle = 5;
    static constexpr int table_size = 255;

    Err slot_of(Handle h, Slot* out);
    // Closes the handle and removes the staging file at `staged` if it is still this handle's file.
    void drop_staged(Handle h, const Slot& s, const std::string& staged);
    Err add_slot(int fd, Access access, bool writable, Handle* out);
    Err open_host(const std::string& hp, int flags, Access access, Share share, Handle* out);

    std::mutex mutex_;
    Slot slots_[table_size];
};

}  // namespace plat::host
