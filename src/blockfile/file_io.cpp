/*
 * Moves a record file's header and blocks between disk and the control block. The first 1024 bytes
 * hold the header and the marker words, so block n starts at 1024 * (n + 1). Header images are
 * encoded at fixed offsets in the byte order named by byte 8, and read_header vets each image with
 * check_header before decode_header loads it. Transfers through a control block map platform
 * errors to engine statuses, leave them in io_status and, on a failed write, keep the first
 * failure in write_error and op_error.
 */
#include "blockfile/file_io.h"

#include <cstring>

#include "blockfile/block_store.h"
#include "blockfile/sharing.h"
#include "platform/bytes.h"

namespace bf {
namespace {

// Guard words of the header: offset and letter.
constexpr struct { uint8_t at; char letter; } header_guards[] = {
    {4, 'V'}, {16, 'A'}, {20, 'L'}, {24, 'I'}, {32, 'D'}, {40, 'A'}, {48, 'T'}, {56, '1'},
};

// Seek and disk-full errors keep their own statuses; any other error becomes write_failed or
// short_read by the direction of the transfer.
st::Status io_status_of(plat::Err e, bool writing) {
    switch (e) {
        case plat::ok: return st::ok;
        case plat::seek_error: return st::seek_failed;
        case plat::disk_full: return st::disk_full;
        default: return writing ? st::write_failed : st::short_read;
    }
}

// Any byte-order byte but 1 means most significant byte first; each guard is a 32-bit number equal
// to its letter's code.
st::Status check_guards(const uint8_t in[header_size]) {
    const bool sw = in[8] != 1;
    for (const auto& g : header_guards)
        if (plat::get_i32(in + g.at, sw) != g.letter) return st::bad_header;
    return st::ok;
}

// Key numbers whose entries the engine builds itself, with the key type every
// file gives them: empty values for free addresses and records, counted bytes
// for record locks.
constexpr struct { int key_no; uint8_t type; } own_keys[] = {{18, 0}, {19, 0}, {lock_key, lock_key_type}};
constexpr uint8_t max_key_type = 20;
// Highest block count a header may give, so that counting on from it never overflows.
constexpr int32_t max_blocks = INT32_MAX - 64;

}  // namespace

// Each field keeps only the first failure; op_error is set only while an update runs.
void note_write_failure(Fcb& f, st::Status s) {
    if (f.write_error == st::ok) f.write_error = s;
    if (f.op_id != 0 && f.op_error == st::ok) f.op_error = s;
}

// Zeroing first writes every gap and the unused user area as zeros; the byte order goes in raw,
// since readers need it to read every other number.
void encode_header(const Fcb& f, uint32_t stamp, uint8_t out[header_size]) {
    const bool sw = swapped(f);
    std::memset(out, 0, header_size);
    plat::put_i32(out + 0, int32_t(stamp), sw);
    for (const auto& g : header_guards) plat::put_i32(out + g.at, g.letter, sw);
    std::memcpy(out + 8, f.byte_order, 4);
    plat::put_i32(out + 12, f.root_block, sw);
    plat::put_i32(out + 28, f.tree_height, sw);
    plat::put_i32(out + 36, f.next_block, sw);
    plat::put_i32(out + 44, f.next_rec_addr, sw);
    plat::put_i32(out + 52, f.blocks_present, sw);
    plat::put_i32(out + 60, f.free_node_head, sw);
    plat::put_i32(out + 64, f.free_addr_count, sw);
    plat::put_i32(out + 68, f.rec_count, sw);
    plat::put_i32(out + 72, f.user_len, sw);
    // Only the copy is bounded: a user_len of 150 is stored as 150 but copies 100 bytes.
    int16_t ulen = f.user_len < 0 ? 0 : (f.user_len > user_area_max ? user_area_max : f.user_len);
    std::memcpy(out + 92, f.user_area, size_t(ulen));
    std::memcpy(out + 192, f.key_type, key_slots);
}

// Only the guards are checked; the numbers load as they stand, with height and user length cut to
// 16 bits, so check_header has to run first.
st::Status decode_header(Fcb& f, const uint8_t in[header_size]) {
    const bool sw = in[8] != 1;
    if (check_guards(in) != st::ok) return st::bad_header;
    std::memcpy(f.byte_order, in + 8, 4);
    f.root_block = plat::get_i32(in + 12, sw);
    f.tree_height = int16_t(plat::get_i32(in + 28, sw));
    f.next_block = plat::get_i32(in + 36, sw);
    f.next_rec_addr = plat::get_i32(in + 44, sw);
    f.blocks_present = plat::get_i32(in + 52, sw);
    f.free_node_head = plat::get_i32(in + 60, sw);
    f.free_addr_count = plat::get_i32(in + 64, sw);
    f.rec_count = plat::get_i32(in + 68, sw);
    f.user_len = int16_t(plat::get_i32(in + 72, sw));
    std::memcpy(f.user_area, in + 92, user_area_max);
    std::memcpy(f.key_type, in + 192, key_slots);
    return st::ok;
}

st::Status check_header(const uint8_t in[header_size]) {
    // A wrong guard word says more than any other field: it is looked at first.
    if (check_guards(in) != st::ok) return st::bad_header;
    const bool sw = in[8] != 1;
    const int32_t root = plat::get_i32(in + 12, sw);
    const int32_t height = plat::get_i32(in + 28, sw);
    const int32_t next_block = plat::get_i32(in + 36, sw);
    const int32_t blocks_present = plat::get_i32(in + 52, sw);
    const int32_t free_head = plat::get_i32(in + 60, sw);
    // For next_block 5 and blocks_present 8, root may be 0..4 and the free-list head -1 (empty) or
    // 0..4; the height must fit the max_levels entries of path.
    if (height < 1 || height > max_levels || next_block < 1 || next_block > blocks_present ||
        blocks_present > max_blocks || root < 0 || root >= next_block || free_head < -1 || free_head >= next_block)
        return st::bad_node;
    if (plat::get_i32(in + 44, sw) < 1 || plat::get_i32(in + 64, sw) < 0 || plat::get_i32(in + 68, sw) < 0)
        return st::bad_header;
    const uint8_t* types = in + 192;
    for (int k = 0; k < key_slots; ++k)
        if (types[k] > max_key_type) return st::bad_header;
    for (const auto& k : own_keys)
        if (types[k.key_no] != k.type) return st::bad_header;
    return st::ok;
}

st::Status check_file_size(Fcb& f) {
    uint64_t size = 0;
    if (plat::files().size(f.handle, &size) != plat::ok) return st::short_read;
    // For next_block 3 the file must reach block_offset(3) = 4096 bytes, the header's 1024 plus
    // blocks 0..2.
    return size < block_offset(f.next_block) ? st::bad_node : st::ok;
}

st::Status read_at(Fcb& f, uint64_t offset, void* buf, size_t n) {
    size_t done = 0;
    plat::Err e = plat::files().read_at(f.handle, offset, buf, n, &done);
    st::Status s = io_status_of(e, false);
    if (s == st::ok && done != n) s = st::short_read;
    f.io_status = s;
    return s;
}

st::Status write_at(Fcb& f, uint64_t offset, const void* buf, size_t n) {
    size_t done = 0;
    plat::Err e = plat::files().write_at(f.handle, offset, buf, n, &done);
    st::Status s = io_status_of(e, true);
    if (s == st::ok && done != n) s = st::disk_full;
    f.io_status = s;
    if (s != st::ok) note_write_failure(f, s);
    return s;
}

st::Status read_header(Fcb& f) {
    uint8_t image[header_size];
    st::Status s = read_at(f, 0, image, header_size);
    if (s != st::ok) return s;
    s = check_header(image);
    if (s == st::ok) s = decode_header(f, image);
    if (s == st::ok) {
        f.disk_next_block = f.next_block;
        // Stamps go on from the file's, so that every header write gives a new one.
        f.stamp = uint32_t(plat::get_i32(image, swapped(f)));
    }
    return s;
}

st::Status write_header(Fcb& f) {
    // The stamp stays moved even when the write fails, so a retry carries yet another one.
    f.stamp = next_stamp(f.stamp);
    uint8_t image[header_size];
    encode_header(f, f.stamp, image);
    st::Status s = write_at(f, 0, image, header_size);
    if (s == st::ok) {
        f.header_dirty = 0;
        f.disk_next_block = f.next_block;
        if (f.op_id != 0) ++f.op_old_writes;
    }
    return s;
}

// Read in the byte order already in the control block, so the header must have been loaded before.
st::Status read_stamp(Fcb& f, uint32_t* stamp) {
    uint8_t b[4];
    st::Status s = read_at(f, 0, b, 4);
    if (s == st::ok) *stamp = uint32_t(plat::get_i32(b, swapped(f)));
    return s;
}

st::Status read_marker(Fcb& f, uint64_t offset, uint16_t* value) {
    uint8_t b[2];
    st::Status s = read_at(f, offset, b, 2);
    if (s == st::ok) *value = plat::get_u16le(b);
    return s;
}

st::Status write_marker(Fcb& f, uint64_t offset, uint16_t value) {
    uint8_t b[2];
    plat::put_u16le(b, value);
    return write_at(f, offset, b, 2);
}

st::Status read_block(Fcb& f, int32_t n, uint8_t* buf) {
    return read_at(f, block_offset(n), buf, block_size);
}

st::Status write_block(Fcb& f, int32_t n, const uint8_t* buf) {
    return write_at(f, block_offset(n), buf, block_size);
}

// Leaves no status in any control block and records no write failure; only the returned status
// tells.
st::Status write_block_at(plat::Handle h, int32_t n, const uint8_t* buf) {
    size_t done = 0;
    st::Status s = io_status_of(plat::files().write_at(h, block_offset(n), buf, block_size, &done), true);
    return s == st::ok && done != block_size ? st::disk_full : s;
}

// Big-endian to little-endian is a plain byte reversal, its own inverse, so one call serves both
// ways: bytes 00 00 01 02 become 02 01 00 00.
void swap_node_header(uint8_t* node) {
    for (int at : {0, 4, 8}) plat::put_u32le(node + at, plat::get_u32be(node + at));
    for (int at : {12, 14, 16}) plat::put_u16le(node + at, plat::get_u16be(node + at));
}

st::Status ensure_spare_blocks(Fcb& f) {
    if (f.write_error != st::ok) return f.write_error;
    bool wrote = false;
    st::Status s = st::ok;
    // Spares run from next_block to blocks_present: height 3, next_block 8 and blocks_present 10
    // give 2 spares, so missing is 2, blocks 10 and 11 are written and blocks_present becomes 12.
    const int64_t missing = int64_t(f.tree_height) + 1 - (int64_t(f.blocks_present) - f.next_block);
    if (missing > 0) {
        // All in one transfer; the blocks count only once all of them are written.
        static const uint8_t zero_blocks[block_size * (max_levels + 1)] = {};
        // Capped by the zero buffer, which holds max_levels + 1 blocks.
        const int32_t count = int32_t(missing > max_levels + 1 ? max_levels + 1 : missing);
        s = write_kept_blocks(f, f.blocks_present, count, zero_blocks);
        if (s == st::ok) {
            f.blocks_present += count;
            wrote = true;
        }
    }
    if (wrote) {
        f.needs_commit = 1;
        f.header_dirty = 1;
        // Only exclusive write modes 1 to 3 commit and write the header at once; otherwise
        // needs_commit and header_dirty stay set.
        if (f.write_mode >= 1 && f.write_mode <= 3 && s == st::ok && f.share_mode == 'E') {
            s = commit(f);
            if (s == st::ok) {
                f.needs_commit = 0;
                // Within an update the header goes last, after the blocks it describes.
                if (f.update_nest == 0) s = write_header(f);
            }
        }
    }
    return s;
}

}  // namespace bf
