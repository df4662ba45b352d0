// platform: the fault-injecting file services (see faults.h).
#include "platform/faults.h"

#include <algorithm>
#include <strings.h>

namespace plat {

// Rearming replaces the whole trigger and restarts its count, so nth counts from this call; the
// fired total is kept.
void FaultFiles::arm(Kind k, Trigger t) {
    Armed& a = armed_[k];
    a.on = true;
    a.t = std::move(t);
    a.seen = 0;
}

void FaultFiles::refuse_lock(Trigger t) {
    // A fired lock trigger answers its error without calling the inner lock, so ok would report a
    // lock that was never taken.
    if (t.error == ok) t.error = invalid_function;
    arm(refuse_lock_kind, std::move(t));
}

void FaultFiles::fail_open(Trigger t) {
    // With ok, a fired trigger would let the open pass through to the inner services.
    if (t.error == ok) t.error = file_not_found;
    arm(fail_open_kind, std::move(t));
}

void FaultFiles::clear() {
    // Only the on flags drop; seen is reset by the next arm.
    for (Armed& a : armed_) a.on = false;
}

// Checks run in order: armed, offset, name, then count, so only calls that pass the filters
// advance seen. Example: nth 3 named A.DAT ignores opens of other files and fires on the third
// open of A.DAT; a persistent trigger keeps seen above nth and fires on each later match.
bool FaultFiles::fires(Kind k, uint64_t offset, const char* name) {
    Armed& a = armed_[k];
    if (!a.on) return false;
    if (a.t.at_offset && offset != a.t.offset) return false;
    // Names compare as the host files they stand for, so every DOS spelling of
    // one file applies.
    if (!a.t.name.empty() &&
        (!name || ::strcasecmp(host_path(name).c_str(), host_path(a.t.name.c_str()).c_str()) != 0))
        return false;
    if (++a.seen < a.t.nth) return false;
    if (!a.t.persistent) a.on = false;
    ++a.fired;
    return true;
}

Err FaultFiles::open_fault(const char* dos_path, Handle* out) {
    ++opens_;
    if (!fires(fail_open_kind, 0, dos_path)) return ok;
    *out = no_handle;
    return armed_[fail_open_kind].t.error;
}

Err FaultFiles::open(const char* dos_path, Access access, Share share, Handle* out) {
    if (Err e = open_fault(dos_path, out)) return e;
    return inner_.open(dos_path, access, share, out);
}

Err FaultFiles::create(const char* dos_path, Handle* out) {
    if (Err e = open_fault(dos_path, out)) return e;
    return inner_.create(dos_path, out);
}

Err FaultFiles::create_new(const char* dos_path, Handle* out) {
    if (Err e = open_fault(dos_path, out)) return e;
    return inner_.create_new(dos_path, out);
}

Err FaultFiles::create_staged(const char* dos_path, Handle* out) {
    if (Err e = open_fault(dos_path, out)) return e;
    return inner_.create_staged(dos_path, out);
}

Err FaultFiles::read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t* done) {
    ++reads_;
    // When seek_fail fires, the call returns before short_read is asked, so that call does not
    // advance the short_read count.
    if (fires(seek_fail_kind, offset, nullptr)) {
        if (done) *done = 0;
        return seek_error;
    }
    // Example: n 512 and keep 100 ask the inner read for 100 bytes; its answer is returned
    // unchanged.
    if (fires(short_read_kind, offset, nullptr)) n = std::min(n, armed_[short_read_kind].t.keep);
    return inner_.read_at(h, offset, buf, n, done);
}

Err FaultFiles::write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) {
    ++writes_;
    if (fires(seek_fail_kind, offset, nullptr)) {
        if (done) *done = 0;
        return seek_error;
    }
    if (fires(disk_full_kind, offset, nullptr)) {
        size_t moved = 0;
        // Moves the first keep bytes, then answers disk_full unless the inner write failed itself,
        // in which case its error is returned.
        Err e = inner_.write_at(h, offset, buf, std::min(n, armed_[disk_full_kind].t.keep), &moved);
        if (done) *done = moved;
        return e != ok ? e : plat::disk_full;
    }
    if (fires(short_write_kind, offset, nullptr)) n = std::min(n, armed_[short_write_kind].t.keep);
    return inner_.write_at(h, offset, buf, n, done);
}

Err FaultFiles::lock(Handle h, uint64_t offset, uint64_t len, LockWait wait) {
    ++locks_;
    if (fires(refuse_lock_kind, offset, nullptr)) return armed_[refuse_lock_kind].t.error;
    return inner_.lock(h, offset, len, wait);
}

}  // namespace plat
