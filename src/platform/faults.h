// platform: a file-services decorator that injects the failures the engine
// must survive. It forwards every call to another `Files` (the host services
// by default) and, when a trigger is armed, answers one call or a run of calls
// with a failure instead:
//
//   short_read   read_at moves at most `keep` bytes and answers ok
//   short_write  write_at moves at most `keep` bytes and answers ok
//   disk_full    write_at moves at most `keep` bytes and answers disk_full
//   seek_fail    read_at and write_at move nothing and answer seek_error
//   refuse_lock  lock answers `error` (invalid_function or lock_violation)
//   fail_open    open, create, create_new and create_staged answer `error` (file_not_found,
//                too_many_open, sharing_violation, ...) without opening
//
// A trigger counts the calls it applies to from the moment it is armed and
// fires at the nth of them; a persistent trigger keeps firing on every such
// call after that, a one-shot trigger disarms itself. Triggers can be limited
// to transfers at one file offset or to opens of one DOS name.
//
//   FaultFiles ff;                       // in front of host_files()
//   Files* prev = set_files(&ff);
//   ff.disk_full(FaultFiles::nth(3).always());   // 3rd write and every later one
//   ...
//   set_files(prev);
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <utility>

namespace plat {

class FaultFiles : public Files {
public:
    struct Trigger {
        uint32_t nth = 1;           // fires at the nth applicable call after arming
        bool persistent = false;    // and at every applicable call after that
        bool at_offset = false;     // only transfers starting at `offset` apply
        uint64_t offset = 0;
        std::string name;           // opens: only this DOS name applies (empty: any)
        size_t keep = 0;            // short transfers and disk full: bytes still moved
        Err error = ok;             // refuse_lock and fail_open: the answer (defaults below)

        Trigger& always() { persistent = true; return *this; }
        Trigger& keeping(size_t bytes) { keep = bytes; return *this; }
        Trigger& answering(Err e) { error = e; return *this; }
    };
    static Trigger nth(uint32_t n) { Trigger t; t.nth = n; return t; }
    static Trigger at(uint64_t offset) { Trigger t; t.at_offset = true; t.offset = offset; return t; }
    static Trigger named(const char* dos_name) { Trigger t; t.name = dos_name; return t; }

    enum Kind { short_read_kind, short_write_kind, disk_full_kind, seek_fail_kind, refuse_lock_kind,
                fail_open_kind, kind_count };

    explicit FaultFiles(Files& inner = host_files()) : inner_(inner) {}

    void short_read(Trigger t) { arm(short_read_kind, std::move(t)); }
    void short_write(Trigger t) { arm(short_write_kind, std::move(t)); }
    void disk_full(Trigger t) { arm(disk_full_kind, std::move(t)); }
    void seek_fail(Trigger t) { arm(seek_fail_kind, std::move(t)); }
    // Default answer invalid_function (a file system without locks).
    void refuse_lock(Trigger t);
    // Default answer file_not_found.
    void fail_open(Trigger t);
    // Disarms every trigger (counters stay).
    void clear();

    // How often a fault of this kind has fired since construction.
    uint32_t fired(Kind k) const { return armed_[k].fired; }
    // Calls seen since construction.
    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }
    uint64_t opens() const { return opens_; }
    uint64_t locks() const { return locks_; }

    Err open(const char* dos_path, Access access, Share share, Handle* out) override;
    Err create(const char* dos_path, Handle* out) override;
    Err create_new(const char* dos_path, Handle* out) override;
    Err create_staged(const char* dos_path, Handle* out) override;
    Err publish(Handle h, const char* dos_path) override { return inner_.publish(h, dos_path); }
    Err discard_staged(Handle h, const char* dos_path) override { return inner_.discard_staged(h, dos_path); }
    Err close(Handle h) override { return inner_.close(h); }
    Err dup(Handle h, Handle* out) override { return inner_.dup(h, out); }
    Err read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t* done) override;
    Err write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override;
    Err size(Handle h, uint64_t* out) override { return inner_.size(h, out); }
    Err lock(Handle h, uint64_t offset, uint64_t len, LockWait wait) override;
    Err unlock(Handle h, uint64_t offset, uint64_t len) override { return inner_.unlock(h, offset, len); }
    Err test_lock(Handle h, uint64_t offset, uint64_t len, bool* held_by_other) override {
        return inner_.test_lock(h, offset, len, held_by_other);
    }
    Err commit(Handle h) override { return inner_.commit(h); }
    Err get_stamp(Handle h, DosStamp* out) override { return inner_.get_stamp(h, out); }
    Err set_stamp(Handle h, DosStamp stamp) override { return inner_.set_stamp(h, stamp); }
    Err rename(const char* from, const char* to) override { return inner_.rename(from, to); }
    Err replace(const char* from, const char* to) override { return inner_.replace(from, to); }
    Err remove(const char* dos_path) override { return inner_.remove(dos_path); }
    bool exists(const char* dos_path) override { return inner_.exists(dos_path); }
    Err chdir(const char* dos_path) override { return inner_.chdir(dos_path); }
    Err find_first(const char* dos_pattern, FindState* state, FindData* out) override {
        return inner_.find_first(dos_pattern, state, out);
    }
    Err find_next(FindState* state, FindData* out) override { return inner_.find_next(state, out); }
    Err make_temp(char* dos_template) override { return inner_.make_temp(dos_template); }

private:
    struct Armed {
        bool on = false;
        Trigger t;
        uint32_t seen = 0;
        uint32_t fired = 0;
    };
    void arm(Kind k, Trigger t);
    // Whether the armed trigger of kind `k` fires for a call at `offset` or of `name`.
    bool fires(Kind k, uint64_t offset, const char* name);
    Err open_fault(const char* dos_path, Handle* out);

    Files& inner_;
    Armed armed_[kind_count];
    uint64_t reads_ = 0, writes_ = 0, opens_ = 0, locks_ = 0;
};

}  // namespace plat
