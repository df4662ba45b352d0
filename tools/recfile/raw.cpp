/*
 * Reads a record file's header and blocks directly through the block-file layer while holding the
 * engine's file lock. It parses a block into a Node of Entry values, writing each layout problem
 * it finds as text. The calls go in order: open, lock, read_header, then read_block, which is
 * bounded by the block count taken from the size recorded at open. The header's byte 8 sets the
 * byte order that parse_node uses for every block. The compare and show helpers read a key value
 * by the key-type byte the header gives for its key number.
 */
#include "recfile/raw.h"

#include <cstdio>
#include <cstring>

#include "blockfile/file_io.h"
#include "blockfile/sharing.h"
#include "index/keys.h"
#include "platform/bytes.h"

namespace rf {
namespace {

// The header offsets and the 32-bit value each must hold, read in the file's byte order; any
// mismatch clears guards_ok.
constexpr struct { int at; char letter; } header_guards[] = {
    {4, 'V'}, {16, 'A'}, {20, 'L'}, {24, 'I'}, {32, 'D'}, {40, 'A'}, {48, 'T'}, {56, '1'},
};

int sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Folds ASCII A-Z only; every other byte, 0x80 and up included, is compared as it is.
uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }

// Compares the common prefix byte by byte, and when that is equal the shorter value sorts first:
// "ab" < "abc".
int compare_bytes(const uint8_t* a, int alen, const uint8_t* b, int blen, bool ignore_case) {
    const int n = alen < blen ? alen : blen;
    for (int i = 0; i < n; ++i) {
        const uint8_t x = ignore_case ? fold(a[i]) : a[i];
        const uint8_t y = ignore_case ? fold(b[i]) : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

// Takes up to three ints; snprintf ignores the ones the format does not use, and text beyond 159
// characters is cut off.
std::string format(const char* fmt, int a, int b = 0, int c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

}  // namespace

// Masks the type with idx::type_mask before passing it on.
int key_length(uint8_t t, const uint8_t* key, int avail) { return idx::key_length(t & idx::type_mask, key, avail); }

// Goes by the low 5 bits of the type. Types 0 and 1 compare bytes, 1 ignoring ASCII case. Types 2
// and 16-20 skip each value's first byte and then compare bytes. 3 and 4 compare 16-bit integers,
// 5 32-bit integers, 6 floats and 7 doubles. Any other type returns 2, outside -1..1.
int compare_values(uint8_t t, const uint8_t* a, int alen, const uint8_t* b, int blen) {
    switch (t & 0x1F) {
        case 0: return compare_bytes(a, alen, b, blen, false);
        case 1: return compare_bytes(a, alen, b, blen, true);
        case 2: case 16: case 17: case 18: case 19: case 20:
            return compare_bytes(a + 1, alen - 1, b + 1, blen - 1, false);
        case 3: case 4: return sign(double(plat::get_i16le(a)) - plat::get_i16le(b));
        // The difference is taken in double, so INT32_MIN minus INT32_MAX stays negative instead
        // of overflowing.
        case 5: return sign(double(plat::get_i32le(a)) - double(plat::get_i32le(b)));
        case 6: return sign(double(plat::get_f32le(a) - plat::get_f32le(b)));
        case 7: return sign(plat::get_f64le(a) - plat::get_f64le(b));
        default: return 2;
    }
}

// Orders by key number, then by value under that key's type, then by record address, then by chunk
// number. Two key-3 entries with equal values are ordered by address.
int compare_entries(const Header& h, const Entry& a, const Entry& b) {
    if (a.key_no != b.key_no) return a.key_no < b.key_no ? -1 : 1;
    const int c = compare_values(h.key_type[a.key_no], a.key, a.key_len, b.key, b.key_len);
    if (c != 0) return c;
    if (a.rec != b.rec) return a.rec < b.rec ? -1 : 1;
    if (a.chunk_no() != b.chunk_no()) return a.chunk_no() < b.chunk_no() ? -1 : 1;
    return 0;
}

// Types 0 and 1 are quoted, printable ASCII kept, and other bytes, quote and backslash included,
// written as \xNN. The loop stops one byte short of len. Numeric types print 0 when too short for
// their width, and any other type prints as x'..' hex.
std::string show_key(uint8_t t, const uint8_t* key, int len) {
    std::string out;
    char buf[64];
    switch (t & 0x1F) {
        case 0:
        case 1:
            out = "\"";
            for (int i = 0; i + 1 < len; ++i) {
                if (key[i] >= 32 && key[i] < 127 && key[i] != '"' && key[i] != '\\') {
                    out += char(key[i]);
                } else {
                    std::snprintf(buf, sizeof buf, "\\x%02X", key[i]);
                    out += buf;
                }
            }
            return out + "\"";
        case 3: case 4:
            std::snprintf(buf, sizeof buf, "%d", len >= 2 ? plat::get_i16le(key) : 0);
            return buf;
        case 5:
            std::snprintf(buf, sizeof buf, "%ld", long(len >= 4 ? plat::get_i32le(key) : 0));
            return buf;
        case 6:
            std::snprintf(buf, sizeof buf, "%g", len >= 4 ? double(plat::get_f32le(key)) : 0.0);
            return buf;
        case 7:
            std::snprintf(buf, sizeof buf, "%g", len >= 8 ? plat::get_f64le(key) : 0.0);
            return buf;
        default:
            out = "x'";
            for (int i = 0; i < len; ++i) {
                std::snprintf(buf, sizeof buf, "%02X", key[i]);
                out += buf;
            }
            return out + "'";
    }
}

// Reads the node head at fixed offsets 0..17 in the header's byte order. Each entry then follows:
// a length byte, then key number, chunk, a 4-byte record address and the key. A leaf's data
// follows the key; an interior entry ends with a 4-byte child. A structural problem stops the
// parse at that entry, while an oversized leaf chunk is recorded and the entry kept.
void parse_node(const Header& h, const uint8_t* b, Node* node, std::vector<std::string>* problems) {
    const bool sw = h.msb_first;
    Node& n = *node;
    n.leftmost = plat::get_i32(b, sw);
    n.right = plat::get_i32(b + 4, sw);
    n.left = plat::get_i32(b + 8, sw);
    n.level = plat::get_i16(b + 12, sw);
    n.count = plat::get_i16(b + 14, sw);
    n.free = plat::get_i16(b + 16, sw);
    n.entries.clear();
    n.used_end = node_head;
    // Entries and used_end were reset above, so a free node comes back empty.
    if (n.level < 0) return;   // a free node carries no entries
    if (n.count < 0 || n.count > max_entries) {
        problems->push_back(format("entry count %d outside 0..143", n.count));
        return;
    }
    const bool leaf = n.level == 0;
    int at = node_head;
    for (int i = 0; i < n.count; ++i) {
        // A zero length byte ends the entries early.
        if (at >= block_size || b[at] == 0) {
            problems->push_back(format("entry %d: the entries end before the entry count (%d)", i, n.count));
            break;
        }
        const int len = b[at];
        if (at + 1 + len > block_size) {
            problems->push_back(format("entry %d runs past the end of the block", i));
            break;
        }
        // The fixed part is key number, chunk and address (6 bytes), plus a 4-byte child pointer
        // in an interior node.
        const int fixed = leaf ? 6 : 10;
        Entry e;
        e.offset = at;
        e.size = len + 1;
        e.key_no = b[at + 1];
        e.chunk = b[at + 2];
        if (len < fixed) {
            problems->push_back(format("entry %d: length %d too short for an entry", i, len));
            break;
        }
        e.rec = plat::get_i32(b + at + 3, sw);
        e.key = b + at + 7;
        if (e.key_no < 1 || e.key_no > 20) {
            problems->push_back(format("entry %d: key number %d outside 1..20", i, e.key_no));
            break;
        }
        const uint8_t t = h.key_type[e.key_no] & 0x1F;
        if ((t >= 9 && t <= 15) || t > 20) {
            problems->push_back(format("entry %d: key %d has key type %d, which has no values", i, e.key_no, t));
            break;
        }
        // The key's length comes from its own encoding within the len - fixed bytes left; a
        // negative result means it does not fit.
        e.key_len = key_length(t, e.key, len - fixed);
        if (e.key_len < 0) {
            problems->push_back(format("entry %d: key value does not fit the entry (key %d)", i, e.key_no));
            break;
        }
        if (e.key_len > max_key_len) {
            problems->push_back(format("entry %d: key value of %d bytes, longer than 242", i, e.key_len));
            break;
        }
        if (leaf) {
            e.data = e.key + e.key_len;
            // Leaf data is whatever follows the key: an entry length of 30 with an 8-byte key
            // leaves 30 - 6 - 8 = 16 data bytes.
            e.data_len = len - fixed - e.key_len;
            if (e.data_len > chunk_base - e.key_len)
                problems->push_back(format("entry %d: data chunk of %d bytes, more than 244 - key length", i,
                                           e.data_len));
        } else {
            // An interior entry must hold exactly the key and the child pointer.
            if (len != fixed + e.key_len) {
                problems->push_back(format("entry %d: separator length %d, expected %d", i, len, fixed + e.key_len));
                break;
            }
            e.child = plat::get_i32(e.key + e.key_len, sw);
        }
        n.entries.push_back(e);
        at += 1 + len;
    }
    n.used_end = at;
    // After a break, at points mid-block, so the free-byte and zero-tail checks run only when
    // every counted entry was parsed.
    if (int(n.entries.size()) != n.count) return;
    // The free count must equal the entry area less the bytes used; three 21-byte entries leave
    // entry_area - 63.
    if (n.free != entry_area - (at - node_head))
        problems->push_back(format("free bytes %d, but the entries leave %d", n.free, entry_area - (at - node_head)));
    for (int i = at; i < block_size; ++i) {
        if (b[i] != 0) {
            problems->push_back(format("byte %d after the last entry is not zero", i));
            break;
        }
    }
}

// Closing also releases the file lock.
RawFile::~RawFile() { close(); }

// Any earlier file is closed first. shared opens with share mode 'S', otherwise 'E', and an open
// error is turned into a short reason for why. The size is read once; if it cannot be read it is
// 0, and then blocks_in_file is 0 and read_block refuses every block.
bool RawFile::open(const std::string& path, bool shared, std::string* why) {
    close();
    f_ = bf::Fcb{};
    f_.share_mode = shared ? 'S' : 'E';
    f_.access_mode = 1;
    f_.file_lock = 'U';
    const plat::Err e = bf::open_handle(path.c_str(), f_.share_mode, 1, &f_.handle);
    if (e != plat::ok) {
        f_.handle = plat::no_handle;
        if (why != nullptr) {
            *why = e == plat::file_not_found || e == plat::path_not_found ? "no such file"
                   : e == plat::sharing_violation                     ? "in use by another program"
                                                                      : "cannot be opened";
        }
        return false;
    }
    open_ = true;
    if (plat::files().size(f_.handle, &size_) != plat::ok) size_ = 0;
    return true;
}

void RawFile::close() {
    if (!open_) return;
    // The lock is released before the handle it belongs to is closed.
    unlock();
    plat::files().close(f_.handle);
    f_.handle = plat::no_handle;
    open_ = false;
}

bool RawFile::lock() {
    // The engine's own file lock: a user's operation never overlaps our reading.
    return !open_ || bf::lock_file_byte(f_) == st::ok;
}

void RawFile::unlock() {
    // A failed unlock leaves nothing to undo: the lock goes with the handle.
    if (open_) (void)bf::release_file_lock(f_);
}

// false when no file is open.
bool RawFile::slot_alive(uint16_t s) { return open_ && bf::slot_alive(f_, s); }

int32_t RawFile::blocks_in_file() const {
    // The first block_size bytes are the header, so they are not counted: a size of 5 blocks gives
    // 4. A count above INT32_MAX is capped at INT32_MAX.
    if (size_ < uint64_t(block_size)) return 0;
    const uint64_t n = (size_ - block_size) / block_size;
    return n > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}

// Reads the header block at offset 0. Byte 8 sets the byte order: 1 means least significant first,
// and any other value swaps. It returns true even when the guards fail, so callers must check
// guards_ok. The update and commit markers are always read little-endian.
bool RawFile::read_header(Header* h) {
    *h = Header{};
    if (!open_ || bf::read_at(f_, 0, h->block, block_size) != st::ok) return false;
    const uint8_t* b = h->block;
    std::memcpy(h->marker, b + 8, 4);
    const bool sw = b[8] != 1;
    h->msb_first = sw;
    h->guards_ok = true;
    for (const auto& g : header_guards)
        if (plat::get_i32(b + g.at, sw) != g.letter) h->guards_ok = false;
    h->stamp = uint32_t(plat::get_i32(b, sw));
    h->root = plat::get_i32(b + 12, sw);
    h->height = plat::get_i32(b + 28, sw);
    h->next_block = plat::get_i32(b + 36, sw);
    h->next_rec = plat::get_i32(b + 44, sw);
    h->blocks_present = plat::get_i32(b + 52, sw);
    h->free_head = plat::get_i32(b + 60, sw);
    h->free_count = plat::get_i32(b + 64, sw);
    h->rec_count = plat::get_i32(b + 68, sw);
    h->user_len = plat::get_i32(b + 72, sw);
    std::memcpy(h->user_area, b + 92, sizeof h->user_area);
    std::memcpy(h->key_type, b + 192, sizeof h->key_type);
    h->update_marker = plat::get_u16le(b + bf::update_marker_at);
    h->commit_marker = plat::get_u16le(b + bf::commit_marker_at);
    return true;
}

bool RawFile::read_block(int32_t n, uint8_t* out) {
    // Refuses a negative block number or one at or past blocks_in_file.
    if (!open_ || n < 0 || n >= blocks_in_file()) return false;
    return bf::read_block(f_, n, out) == st::ok;
}

}  // namespace rf
