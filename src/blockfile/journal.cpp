/*
 * Writes, checks and replays the rollback journal. write_journal gathers the images the next flush
 * overwrites through pending_images, adds the old header and the stamps, checksums the lot and
 * saves it in one write; clear_journal later zeroes its mark. recover_journal reads a journal
 * back, checks its size, checksum and saved header, and compares the stamp on disk with the two it
 * recorded to choose between rolling back and clearing. Every image is built or read in the one
 * static work buffer, and the journal's handle stays in the control block until close_journal.
 */
#include "blockfile/journal.h"

#include <cstring>
#include <string>

#include "blockfile/block_store.h"
#include "blockfile/cache.h"
#include "blockfile/file_io.h"
#include "blockfile/sharing.h"
#include "platform/bytes.h"

namespace bf {
namespace {

// The pending images come from cache slots, so they fit the journal's entries.
static_assert(cache_slots <= journal_max_blocks);

constexpr uint8_t journal_mark[4] = {'R', 'J', '0', '1'};
constexpr size_t checksum_at = 24;

// One journal image, built and read in place: no allocation on the way.
uint8_t work[journal_max_size];

struct Builder {
    size_t size = journal_head_size;
    int32_t count = 0;
};

// Entries follow the head back to back, a little-endian block number then the stored image: the
// third starts at 242 + 2 * 1028 = 2298.
void add_image(void* ctx, int32_t n, const uint8_t* stored) {
    auto& b = *static_cast<Builder*>(ctx);
    if (b.count == journal_max_blocks) return;   // cannot happen: the cache holds fewer blocks
    plat::put_i32le(work + b.size, n);
    std::memcpy(work + b.size + 4, stored, block_size);
    b.size += journal_entry_size;
    ++b.count;
}

st::Status status_of(plat::Err e, size_t done, size_t n) {
    if (e == plat::disk_full) return st::disk_full;
    if (e != plat::ok) return st::write_failed;
    return done == n ? st::ok : st::disk_full;
}

st::Status write_journal_at(Fcb& f, uint64_t offset, const void* buf, size_t n) {
    size_t done = 0;
    const plat::Err e = plat::files().write_at(f.journal, offset, buf, n, &done);
    return status_of(e, done, n);
}

// Never creates the journal; when none can be opened the handle stays no_handle and nothing is
// reported.
st::Status open_existing(Fcb& f) {
    if (f.journal != plat::no_handle) return st::ok;
    const std::string name = plat::journal_name(f.file_name);
    if (plat::files().open(name.c_str(), plat::read_write, plat::deny_none, &f.journal) != plat::ok)
        f.journal = plat::no_handle;
    return st::ok;
}

st::Status open_or_create(Fcb& f) {
    if (f.journal != plat::no_handle) return st::ok;
    const std::string name = plat::journal_name(f.file_name);
    // When opening fails the journal is created and closed, then opened shared on the second turn;
    // file_exists also leads to that second open.
    for (int tries = 0; tries < 2; ++tries) {
        if (plat::files().open(name.c_str(), plat::read_write, plat::deny_none, &f.journal) == plat::ok)
            return st::ok;
        plat::Handle h = plat::no_handle;
        const plat::Err e = plat::files().create_new(name.c_str(), &h);
        if (e == plat::ok) (void)plat::files().close(h);   // reopened shared by the next turn
        else if (e != plat::file_exists) break;
    }
    f.journal = plat::no_handle;
    return st::write_failed;
}

// Whether a change whose header was to carry `commit` (after `old`) left the
// file without its header: the stamp on disk is one the change itself wrote
// before its header, or the old one. Any other stamp is a later change's.
bool cut_before_commit(uint32_t disk, uint32_t old, uint32_t commit) {
    // With old 7 and a commit stamp two next_stamp steps on, a disk stamp of 7 or of next_stamp(7)
    // means cut short, while the commit stamp means committed.
    if (disk == commit) return false;
    return disk == old || (disk == next_stamp(old) && commit == next_stamp(next_stamp(old)));
}

// Clears the update marker when it is set.
st::Status clear_marker(Fcb& f) {
    // Writes only when the marker is set; a seek failure is reported as write_failed.
    uint16_t word = 0;
    st::Status s = read_marker(f, update_marker_at, &word);
    if (s == st::ok && word == marker_set) s = write_marker(f, update_marker_at, 0);
    return s == st::seek_failed ? st::write_failed : s;
}

}  // namespace

bool journaled(const Fcb& f) {
    return f.access_mode == 2 && (f.share_mode == 'S' || (f.write_mode >= 1 && f.write_mode <= 3));
}

// The checksum word counts as zero so the sum can cover the image holding it; a starts at 1 so
// even zero words move b, and trailing bytes are added one at a time.
uint32_t journal_checksum(const uint8_t* image, size_t n) {
    // Two running sums over 32-bit words, the second of the first, so that
    // moved or swapped words change it as well as changed ones.
    uint32_t a = 1, b = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t w = i == checksum_at ? 0 : plat::get_u32le(image + i);
        a += w;
        b += a;
    }
    for (; i < n; ++i) {
        a += image[i];
        b += a;
    }
    return a ^ (b << 7 | b >> 25);
}

st::Status write_journal(Fcb& f, uint32_t commit_stamp) {
    if (st::Status s = open_or_create(f); s != st::ok) return s;
    Builder b;
    int32_t fresh_end = 0;
    if (st::Status s = pending_images(f, add_image, &b, &fresh_end); s != st::ok) return s;
    // With saved_header_dirty zero the copy taken when the update began serves; otherwise the old
    // header is read from disk.
    if (f.saved_header_dirty == 0) {
        std::memcpy(work + 28, f.saved_header, header_size);
    } else if (st::Status s = read_at(f, 0, work + 28, header_size); s != st::ok) {
        return s;
    }
    std::memcpy(work, journal_mark, 4);
    plat::put_u32le(work + 4, uint32_t(plat::get_i32(work + 28, swapped(f))));
    plat::put_u32le(work + 8, commit_stamp);
    plat::put_i32le(work + 12, b.count);
    plat::put_i32le(work + 16, f.disk_next_block);
    plat::put_i32le(work + 20, fresh_end);
    // The checksum goes in last, after every field it covers.
    plat::put_u32le(work + checksum_at, journal_checksum(work, b.size));
    if (st::Status s = write_journal_at(f, 0, work, b.size); s != st::ok) return s;
    f.journal_full = 1;
    if (f.write_mode >= 3 && plat::files().commit(f.journal) != plat::ok) return st::write_failed;
    return st::ok;
}

// Zeroes only the mark; recover_journal treats a missing mark as an empty journal.
st::Status clear_journal(Fcb& f) {
    static const uint8_t zero[4] = {};
    const st::Status s = write_journal_at(f, 0, zero, sizeof zero);
    if (s == st::ok) f.journal_full = 0;
    return s;
}

st::Status recover_journal(Fcb& f, Recovery* done) {
    *done = Recovery::none;
    (void)open_existing(f);
    if (f.journal == plat::no_handle) return st::ok;
    size_t got = 0;
    const plat::Err e = plat::files().read_at(f.journal, 0, work, journal_head_size, &got);
    if (e != plat::ok) return st::short_read;
    // No mark: nothing to replay and nothing to clear.
    if (got < 4 || std::memcmp(work, journal_mark, 4) != 0) return st::ok;   // empty

    const int32_t count = plat::get_i32le(work + 12);
    size_t size = journal_head_size;
    // The count is checked before it sizes the second read, so that read never runs past work.
    bool whole = got == journal_head_size && count >= 0 && count <= journal_max_blocks;
    if (whole) {
        size += journal_entry_size * size_t(count);
        got = 0;
        if (plat::files().read_at(f.journal, journal_head_size, work + journal_head_size,
                                  size - journal_head_size, &got) != plat::ok)
            return st::short_read;
        whole = got == size - journal_head_size &&
                journal_checksum(work, size) == plat::get_u32le(work + checksum_at) &&
                check_header(work + 28) == st::ok;
    }
    if (whole) {
        // The disk stamp is read in the byte order of the saved header.
        const bool sw = work[28 + 8] != 1;
        uint8_t b[4];
        if (st::Status s = read_at(f, 0, b, 4); s != st::ok) return s;
        const uint32_t disk = uint32_t(plat::get_i32(b, sw));
        const uint32_t old = plat::get_u32le(work + 4), commit_stamp = plat::get_u32le(work + 8);
        if (cut_before_commit(disk, old, commit_stamp)) {
            // The old images, zeros where the change took blocks beyond the
            // old count, then the old header under a stamp nobody has seen.
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t* entry = work + journal_head_size + journal_entry_size * size_t(i);
                if (st::Status s = write_block(f, plat::get_i32le(entry), entry + 4); s != st::ok) return s;
            }
            static const uint8_t zero_block[block_size] = {};
            for (int32_t n = plat::get_i32le(work + 16); n < plat::get_i32le(work + 20); ++n)
                if (st::Status s = write_block(f, n, zero_block); s != st::ok) return s;
            plat::put_i32(work + 28, int32_t(next_stamp(commit_stamp)), sw);
            if (st::Status s = write_at(f, 0, work + 28, header_size); s != st::ok) return s;
            // The rolled-back file is made durable before the journal is cleared, and the file's
            // cached blocks are dropped without being written.
            if (plat::files().commit(f.handle) != plat::ok) return st::write_failed;
            forget_blocks(f);
            *done = Recovery::rolled_back;
        } else if (disk == commit_stamp) {
            *done = Recovery::cleared;
        }
        // The marker a journaled change set is covered by the journal.
        if (*done != Recovery::none)
            if (st::Status s = clear_marker(f); s != st::ok) return s;
    }
    // A torn or outdated journal is also reported as cleared and marked empty.
    if (*done == Recovery::none) *done = Recovery::cleared;
    return clear_journal(f);
}

void close_journal(Fcb& f) {
    if (f.journal != plat::no_handle) (void)plat::files().close(f.journal);
    f.journal = plat::no_handle;
    f.journal_full = 0;
}

}  // namespace bf
