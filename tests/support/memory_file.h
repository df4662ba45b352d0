// A file-services decorator that serves one DOS name from bytes in memory, so
// that a byte buffer (a fuzzer's input, a mutated file) is opened as a record
// file without touching the disk. Every other name goes to the services behind
// it. Locks always succeed: the buffer has one user.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tsup {

// Handles it hands out are kept in open_. A call with any other handle, or a path that does not
// match the served name, goes on to inner_. Every handle of the served name shares the one byte
// buffer.
class MemoryFile : public plat::Files {
public:
    explicit MemoryFile(const char* dos_name, plat::Files& inner = plat::host_files())
        : name_(dos_name), inner_(inner) {}

    // The test may read or change the bytes between operations, and each handle sees the change at
    // once.
    std::vector<uint8_t>& bytes() { return bytes_; }
    // Writes may grow the file up to this size; beyond it the disk is full.
    void limit(size_t n) { limit_ = n; }
    bool any_open() const { return !open_.empty(); }

    // Access and share modes are ignored for the served name, so every open of it succeeds, even
    // while it is held.
    plat::Err open(const char* dos_path, plat::Access a, plat::Share s, plat::Handle* out) override {
        if (!mine(dos_path)) return inner_.open(dos_path, a, s, out);
        return hand_out(out);
    }
    // Creating the served name empties the buffer.
    plat::Err create(const char* p, plat::Handle* out) override {
        if (!mine(p)) return inner_.create(p, out);
        bytes_.clear();
        return hand_out(out);
    }
    // The served name always counts as existing, so exclusive and staged creation of it fail.
    plat::Err create_new(const char* p, plat::Handle* out) override {
        return mine(p) ? plat::file_exists : inner_.create_new(p, out);
    }
    plat::Err create_staged(const char* p, plat::Handle* out) override {
        return mine(p) ? plat::file_exists : inner_.create_staged(p, out);
    }
    plat::Err publish(plat::Handle h, const char* p) override { return inner_.publish(h, p); }
    plat::Err discard_staged(plat::Handle h, const char* p) override { return inner_.discard_staged(h, p); }
    // Closing drops only the handle; the bytes remain for a later open.
    plat::Err close(plat::Handle h) override {
        if (!held(h)) return inner_.close(h);
        open_.erase(h);
        return plat::ok;
    }
    // A duplicate is a new handle on the same buffer.
    plat::Err dup(plat::Handle h, plat::Handle* out) override { return held(h) ? hand_out(out) : inner_.dup(h, out); }

    // A read at or past the end succeeds with 0 bytes. Otherwise it is clamped: with 10 bytes,
    // offset 8 and n 4 give done 2.
    plat::Err read_at(plat::Handle h, uint64_t offset, void* buf, size_t n, size_t* done) override {
        if (!held(h)) return inner_.read_at(h, offset, buf, n, done);
        *done = 0;
        if (offset >= bytes_.size()) return plat::ok;
        *done = std::min(n, size_t(bytes_.size() - offset));
        std::memcpy(buf, bytes_.data() + offset, *done);
        return plat::ok;
    }
    plat::Err write_at(plat::Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override {
        if (!held(h)) return inner_.write_at(h, offset, buf, n, done);
        *done = 0;
        // Written so that offset + n cannot overflow. With a limit of 100, offset 90 and n 20 fail
        // as 20 > 10, and nothing is written. A write past the end grows the buffer, filling any
        // gap with zero bytes.
        if (offset > limit_ || n > limit_ - offset) return plat::disk_full;
        if (offset + n > bytes_.size()) bytes_.resize(size_t(offset + n));
        std::memcpy(bytes_.data() + offset, buf, n);
        *done = n;
        return plat::ok;
    }
    plat::Err size(plat::Handle h, uint64_t* out) override {
        if (!held(h)) return inner_.size(h, out);
        *out = bytes_.size();
        return plat::ok;
    }
    // The buffer has one user, so locking, unlocking and committing do nothing and succeed.
    plat::Err lock(plat::Handle h, uint64_t o, uint64_t n, plat::LockWait w) override {
        return held(h) ? plat::ok : inner_.lock(h, o, n, w);
    }
    plat::Err unlock(plat::Handle h, uint64_t o, uint64_t n) override {
        return held(h) ? plat::ok : inner_.unlock(h, o, n);
    }
    plat::Err test_lock(plat::Handle h, uint64_t o, uint64_t n, bool* held_by_other) override {
        if (!held(h)) return inner_.test_lock(h, o, n, held_by_other);
        *held_by_other = false;
        return plat::ok;
    }
    plat::Err commit(plat::Handle h) override { return held(h) ? plat::ok : inner_.commit(h); }
    // Reads a value-initialised stamp; set_stamp is accepted and dropped.
    plat::Err get_stamp(plat::Handle h, plat::DosStamp* out) override {
        if (!held(h)) return inner_.get_stamp(h, out);
        *out = plat::DosStamp{};
        return plat::ok;
    }
    plat::Err set_stamp(plat::Handle h, plat::DosStamp s) override { return held(h) ? plat::ok : inner_.set_stamp(h, s); }
    // Renaming, replacing or removing the served name is refused, so the buffer can never be moved
    // or deleted.
    plat::Err rename(const char* from, const char* to) override {
        return mine(from) || mine(to) ? plat::access_denied : inner_.rename(from, to);
    }
    plat::Err replace(const char* from, const char* to) override {
        return mine(from) || mine(to) ? plat::access_denied : inner_.replace(from, to);
    }
    plat::Err remove(const char* p) override { return mine(p) ? plat::access_denied : inner_.remove(p); }
    bool exists(const char* p) override { return mine(p) || inner_.exists(p); }
    plat::Err chdir(const char* p) override { return inner_.chdir(p); }
    plat::Err find_first(const char* pattern, plat::FindState* st, plat::FindData* out) override {
        return inner_.find_first(pattern, st, out);
    }
    plat::Err find_next(plat::FindState* st, plat::FindData* out) override { return inner_.find_next(st, out); }
    plat::Err make_temp(char* t) override { return inner_.make_temp(t); }

private:
    // Handles far above those the host hands out.
    static constexpr plat::Handle first_handle = 30000;

    // Matches the served name case-insensitively; a null path never matches.
    bool mine(const char* p) const { return p != nullptr && strcasecmp(p, name_.c_str()) == 0; }
    bool held(plat::Handle h) const { return open_.count(h) != 0; }
    // Numbers wrap back to first_handle at INT16_MAX, which keeps them within 16 bits.
    plat::Err hand_out(plat::Handle* out) {
        if (next_ == INT16_MAX) next_ = first_handle;
        *out = next_++;
        open_.insert(*out);
        return plat::ok;
    }

    std::string name_;
    plat::Files& inner_;
    std::vector<uint8_t> bytes_;
    std::set<plat::Handle> open_;
    plat::Handle next_ = first_handle;
    // Default ceiling for writes: 64 MiB.
    size_t limit_ = size_t(64) << 20;
};

}  // namespace tsup
