// platform: the DOS services the suite was written for, provided on the host.
// Owns names and paths, open/create/rename/delete, sharing modes, region locks,
// directory search, positioned I/O, commit, clock, dates, temporary names and
// program replacement; terminal_host.h adds the host side of the terminal.
// This is the only code that calls the operating system.
//
// Every file operation goes through the current `Files` object, which tests may
// replace (see faults.h) to inject the failures the engine has to survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// DOS error codes as the callers tell them apart. 0 is success.
enum Err : int16_t {
    ok = 0,
    invalid_function = 1,   // e.g. region locks where file sharing is not available
    file_not_found = 2,
    path_not_found = 3,
    too_many_open = 4,
    access_denied = 5,
    invalid_handle = 6,
    seek_error = 25,        // the position asked for cannot be reached
    read_fault = 30,
    write_fault = 29,
    sharing_violation = 32,
    lock_violation = 33,    // the region is locked by somebody else
    disk_full = 39,
    file_exists = 80,
    no_more_files = 18,     // end of a directory search
};

using Handle = int16_t;     // -1 means no file
constexpr Handle no_handle = -1;

// Access letter of an open (low bits of the DOS open mode).
enum Access : uint8_t { read_only = 0, write_only = 1, read_write = 2 };

// Sharing mode of an open (DOS values).
enum Share : uint8_t {
    share_compat = 0x00,      // exclusive open of the engine: no sharing mode
    deny_all = 0x10,
    deny_write = 0x20,
    deny_read = 0x30,
    deny_none = 0x40,
};

enum class LockWait : uint8_t { no_wait, wait };

// A file's date and time in DOS form.
struct DosStamp {
    uint16_t date = 0;   // bits 15-9 year-1980, 8-5 month 1..12, 4-0 day
    uint16_t time = 0;   // bits 15-11 hour, 10-5 minute, 4-0 seconds/2
};

// Local date and time, as DOS reports them.
struct DateTime {
    int year = 0;        // e.g. 1996
    int month = 0;       // 1..12
    int day = 0;         // 1..31
    int weekday = 0;     // 0..6, Sunday 0
    int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// One result of a directory search.
struct FindData {
    std::string name;    // the entry's own spelling
    uint32_t size = 0;
    DosStamp stamp;
};

// State of a directory search between find_first and find_next.
struct FindState {
    std::vector<FindData> matches;
    size_t next = 0;
};

// The file services. The default implementation works on the host file system;
// a decorator can stand in front of it (faults.h).
class Files {
public:
    virtual ~Files() = default;

    // deny_none opens coexist; every other mode, share_compat included, keeps
    // the file to one open, also against other handles of this program
    // (sharing_violation). A read_only handle refuses writes and a write_only
    // handle reads (access_denied).
    virtual Err open(const char* dos_path, Access access, Share share, Handle* out) = 0;
    // Create with truncation, normal attributes, opened for reading and writing.
    // Like every open without deny-none it holds the file exclusively; a file
    // somebody else has open is refused (sharing_violation), not truncated.
    virtual Err create(const char* dos_path, Handle* out) = 0;
    // Create only when no such file exists (file_exists otherwise).
    virtual Err create_new(const char* dos_path, Handle* out) = 0;

    // A file that is never seen half-made. create_staged opens a hidden staging
    // file beside dos_path, held exclusively (a staging file left by an
    // interrupted run is taken over and emptied): file_exists when dos_path is
    // already there, sharing_violation while another program stages the same
    // name. publish makes the staged contents durable and gives them the name
    // dos_path without replacing a file that appeared meanwhile (file_exists,
    // and the staged file is removed); the handle stays open on the named
    // file. discard_staged closes the handle and removes the staging file.
    virtual Err create_staged(const char* dos_path, Handle* out) = 0;
    virtual Err publish(Handle h, const char* dos_path) = 0;
    virtual Err discard_staged(Handle h, const char* dos_path) = 0;
    virtual Err close(Handle h) = 0;
    virtual Err dup(Handle h, Handle* out) = 0;

    // Positioned transfers. `done` receives the count actually moved; a short
    // transfer is not an error in itself, the caller compares.
    virtual Err read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t* done) = 0;
    virtual Err write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) = 0;
    virtual Err size(Handle h, uint64_t* out) = 0;

    // One-byte (or longer) region locks held by this handle's open description.
    // A conflict is lock_violation; a file system that cannot lock answers
    // invalid_function, so callers fall back as without file sharing.
    virtual Err lock(Handle h, uint64_t offset, uint64_t len, LockWait wait) = 0;
    virtual Err unlock(Handle h, uint64_t offset, uint64_t len) = 0;
    // Whether anybody else (another open description) holds any byte of the region.
    virtual Err test_lock(Handle h, uint64_t offset, uint64_t len, bool* held_by_other) = 0;

    virtual Err commit(Handle h) = 0;
    virtual Err get_stamp(Handle h, DosStamp* out) = 0;
    virtual Err set_stamp(Handle h, DosStamp stamp) = 0;

    // As with DOS file sharing, a file that somebody has open cannot be
    // renamed or removed (sharing_violation); rename never replaces an
    // existing file (access_denied).
    virtual Err rename(const char* from, const char* to) = 0;
    // Gives the file `from` the name `to` in one step, replacing a file of that
    // name (never a directory); a `to` somebody has open is refused
    // (sharing_violation). Readers see the old file or the new one, never
    // neither. The directory entry is made durable.
    virtual Err replace(const char* from, const char* to) = 0;
    virtual Err remove(const char* dos_path) = 0;
    virtual bool exists(const char* dos_path) = 0;
    virtual Err chdir(const char* dos_path) = 0;
    // Normal files only (no directories, no dot-files), in name order.
    // find_first: path_not_found when the pattern's directory is missing,
    // file_not_found when nothing matches; find_next: no_more_files at the end.
    virtual Err find_first(const char* dos_pattern, FindState* state, FindData* out) = 0;
    virtual Err find_next(FindState* state, FindData* out) = 0;
    // Turns a template ending in XXXXXX into a name of a new, empty file.
    // The trailing run of X's (up to six, so "SCRXXXXX" works too) is replaced
    // in place; a template without a trailing X is invalid_function.
    virtual Err make_temp(char* dos_template) = 0;
};

// Creates dos_path holding exactly `data`, whole or not at all (staged, then
// published): file_exists when it is already there, disk_full when the bytes
// do not fit.
Err write_new_file(const char* dos_path, const void* data, size_t n);

// Files that a program fills through handles of its own (a record file, say)
// and that must never be seen half-made are built under build_name(path): the
// hidden name beside `path` (a leading dot, ".bld" appended), which directory
// searches skip. A file left there by an interrupted run is the builder's to
// remove. publish_built makes the built file durable and gives it its name;
// it never replaces a file of that name (file_exists), and once it answers ok
// the name survives a power cut. commit_file makes a file's contents durable.
std::string build_name(const char* dos_path);
// The hidden name beside a record file (a leading dot, ".jnl" appended) under
// which its rollback journal is kept; directory searches skip it.
std::string journal_name(const char* dos_path);
Err publish_built(const char* built, const char* to);
Err commit_file(const char* dos_path);

// Copies the file `from` to `to` byte for byte through a 4096-byte buffer and
// gives the copy the source's date and time. The copy is made under a hidden
// name beside `to` and takes the name only when it is whole and durable, so a
// failed copy leaves `to` as it was (or absent). Answers the first failure:
// the source's open, a read, disk_full for a write that did not fit, ...
Err copy_file(const char* from, const char* to);

// The file services in use; replace them in tests with set_files.
Files& files();
// Installs `f` (nullptr restores the host services); returns the previous one.
Files* set_files(Files* f);
// The host services themselves, for decorators to forward to.
Files& host_files();

// Host path of a DOS path: trailing blanks of each component dropped, '\' as
// '/', a drive letter dropped, each existing component resolved
// case-insensitively (an exact match wins). Components that do not exist keep
// the given spelling.
std::string host_path(const char* dos_path);

// The host path of a DOS path from the root, so that it keeps naming the
// same file after the current directory changes.
std::string full_path(const char* dos_path);

// Whether `name` matches a DOS wildcard pattern (8.3 rules, case-insensitive).
bool wildcard_match(const char* pattern, const char* name);

// DOS version reported to the engine, major * 100 + minor (622 = 6.22).
int dos_version();
// Tests may report an older version to reach the engine's older paths; 0 restores.
void set_dos_version(int version);

DateTime local_now();
// BIOS clock ticks (18.2065 per second) since an arbitrary start.
uint32_t clock_ticks();
// Waits `ticks` clock ticks.
void wait_ticks(uint32_t ticks);

// Starts `program` in place of this one: the current directory first, then
// PATH. Returns only on failure (with the reason).
Err replace_program(const char* program, const std::vector<std::string>& args);
// Called just before a program replacement (the terminal restores itself here).
void set_before_replace(void (*hook)());

// Counts of the system calls made by the host services (for benchmarks).
struct CallCounts {
    uint64_t reads = 0, writes = 0, locks = 0, opens = 0, other = 0;
};
CallCounts call_counts();
void reset_call_counts();

}  // namespace plat
