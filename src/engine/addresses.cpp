// Record addresses: taking one for a new record and giving a freed one back.
#include "engine/addresses.h"

#include "blockfile/file_io.h"
#include "blockfile/sharing.h"
#include "engine/keys.h"
#include "index/index.h"

namespace eng {
namespace {

// Every free-address entry is filed under this one-byte zero key together with its record address.
const uint8_t empty_key[1] = {0};

}  // namespace

// If the file's header is written at once, it is written now; otherwise it is only marked dirty.
st::Status header_changed(bf::Fcb& f) {
    if (bf::header_at_once(f)) return bf::write_header(f);
    f.header_dirty = 1;
    return st::ok;
}

int32_t take_address(bf::Fcb& f) {
    if (f.reuse_addr && f.free_addr_count > 0) {
        const uint16_t internal = f.internal;
        // The caller's internal value is saved and restored whatever the lookup returns.
        f.internal = 1;
        const st::Status s = idx::idx_first(f, free_key, nullptr, 0);
        f.internal = internal;
        if (s == st::ok) {
            const int32_t addr = f.rec_addr;
            --f.free_addr_count;
            f.header_dirty = 1;
            // The first free address is taken and its free-list entry removed; if the removal
            // fails, the result is -1.
            return idx::idx_delete(f, free_key, empty_key, addr) == st::ok ? addr : -1;
        }
        // st::failed means there is no usable entry, so a fresh address is used instead; any other
        // status gives -1.
        if (s != st::failed) return -1;
    }
    // Fresh addresses start at 1 and only grow. The INT32_MAX check keeps the increment from
    // overflowing.
    if (f.next_rec_addr < 1 || f.next_rec_addr == INT32_MAX) return -1;
    const int32_t addr = f.next_rec_addr++;
    if (header_changed(f) != st::ok) return -1;
    return addr;
}

st::Status give_back_address(bf::Fcb& f, int32_t addr) {
    // When reuse is off, a freed address is simply dropped, and take_address always hands out new
    // ones.
    if (!f.reuse_addr) return st::ok;
    if (f.free_addr_count == INT32_MAX) return st::bad_header;
    const st::Status s = idx::idx_insert(f, free_key, empty_key, addr, nullptr, 0);
    if (s != st::ok) return s;
    ++f.free_addr_count;
    f.header_dirty = 1;
    return st::ok;
}

}  // namespace eng
