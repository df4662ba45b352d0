// Helpers of the index tests: a scratch directory, record files made through
// the engine, and a reader of the file's bytes that decodes headers and nodes
// by the documented layout, independently of the code under test.
#pragma once

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "index/cursor.h"
#include "index/index.h"

namespace ixt {

using Bytes = std::vector<uint8_t>;

using TempDir = tsup::TempDir;

inline Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spill(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline uint32_t get32(const uint8_t* p, bool msb_first) {
    return msb_first ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}
inline uint16_t get16(const uint8_t* p, bool msb_first) {
    return msb_first ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

// One entry as the file stores it.
struct RawEntry {
    int key_no = 0;
    uint8_t chunk = 0;
    int32_t rec = 0;
    Bytes key;
    Bytes data;          // leaf entries
    int32_t child = -1;  // separator entries
    int size = 0;        // length byte included
};

struct RawNode {
    int32_t leftmost = 0, right = 0, left = 0;
    int16_t level = 0, count = 0, free = 0;
    std::vector<RawEntry> entries;
    int used_end = 18;   // offset after the last entry
    bool parsed = true;  // the entries could be walked by their lengths
};

// Key length of a stored value by its key type, as the file format gives it.
inline int raw_key_length(uint8_t type, const uint8_t* k) {
    switch (type & 0x1F) {
        case 0: case 1: return int(std::strlen(reinterpret_cast<const char*>(k))) + 1;
        case 2: case 8: case 16: case 17: case 18: case 19: case 20: return k[0] + 1;
        case 3: case 4: return 2;
        case 5: case 6: return 4;
        case 7: return 8;
        default: return 0;
    }
}

// A record file read from disk.
struct RawFile {
    Bytes bytes;
    bool msb_first = false;

    explicit RawFile(const std::string& path) : bytes(slurp(path)) { msb_first = bytes.size() > 8 && bytes[8] != 1; }
    int32_t header(size_t at) const { return int32_t(get32(bytes.data() + at, msb_first)); }
    int32_t root() const { return header(12); }
    int32_t height() const { return header(28); }
    int32_t next_block() const { return header(36); }
    int32_t blocks_present() const { return header(52); }
    uint8_t key_type(int k) const { return bytes[192 + size_t(k)]; }
    size_t blocks() const { return bytes.size() / 1024 - 1; }
    const uint8_t* block(int32_t n) const { return bytes.data() + 1024 * (size_t(n) + 1); }
    Bytes block_bytes(int32_t n) const { return Bytes(block(n), block(n) + 1024); }

    RawNode node(int32_t n) const {
        const uint8_t* b = block(n);
        RawNode r;
        r.leftmost = int32_t(get32(b, msb_first));
        r.right = int32_t(get32(b + 4, msb_first));
        r.left = int32_t(get32(b + 8, msb_first));
        r.level = int16_t(get16(b + 12, msb_first));
        r.count = int16_t(get16(b + 14, msb_first));
        r.free = int16_t(get16(b + 16, msb_first));
        int at = 18;
        for (int i = 0; i < r.count; ++i) {
            if (at >= 1024 || b[at] == 0 || at + 1 + b[at] > 1024) {
                r.parsed = false;
                break;
            }
            RawEntry e;
            const int len = b[at];
            e.size = len + 1;
            e.key_no = b[at + 1];
            e.chunk = b[at + 2];
            e.rec = int32_t(get32(b + at + 3, msb_first));
            const int klen = raw_key_length(key_type(e.key_no), b + at + 7);
            e.key.assign(b + at + 7, b + at + 7 + klen);
            if (r.level == 0) {
                e.data.assign(b + at + 7 + klen, b + at + 1 + len);
            } else {
                e.child = int32_t(get32(b + at + 7 + klen, msb_first));
            }
            r.entries.push_back(e);
            at += 1 + len;
        }
        r.used_end = at;
        return r;
    }
};

// Every leaf entry of the file in leaf order (down the leftmost children, then
// along the right siblings).
inline std::vector<RawEntry> leaf_entries(const RawFile& file) {
    int32_t n = file.root();
    RawNode node = file.node(n);
    while (node.level > 0) node = file.node(n = node.leftmost);
    std::vector<RawEntry> all;
    for (;;) {
        all.insert(all.end(), node.entries.begin(), node.entries.end());
        if (node.right == -1) break;
        node = file.node(node.right);
    }
    return all;
}

// The leaf entries of one key, in leaf order.
inline std::vector<RawEntry> entries_of(const std::string& path, int key_no) {
    std::vector<RawEntry> out;
    for (const RawEntry& e : leaf_entries(RawFile(path)))
        if (e.key_no == key_no) out.push_back(e);
    return out;
}

// "k00000", "k00001", ...: 7-byte string keys that sort as their numbers do.
inline std::string key_of(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "k%05d", n);
    return b;
}

inline std::string text(const Bytes& key) {
    return std::string(key.begin(), key.end() - (key.empty() ? 0 : 1));
}

// Files made and opened through the engine, in exclusive use unless asked.
class IndexTest : public ::testing::Test {
protected:
    eng::Status create(bf::Fcb& f, const std::string& path, const eng::KeyDesc* keys = nullptr, int16_t order = 1) {
        eng::Status s = eng::Mcreate(&f, path.c_str(), rec_buf, sizeof rec_buf, 'E', order, keys);
        return s;
    }
    eng::Status open(bf::Fcb& f, const std::string& path, const eng::KeyDesc* keys = nullptr, char share = 'E') {
        return eng::Mopen(&f, path.c_str(), rec_buf, sizeof rec_buf, share, 2, keys);
    }
    std::string path(const char* name = "T.DAT") const { return dir.file(name); }
    void TearDown() override {
        if (bf::is_open(f)) {
            EXPECT_EQ(eng::Mclose(&f), 0);
        }
    }

    TempDir dir;
    uint8_t rec_buf[64] = {};
    bf::Fcb f;
};

}  // namespace ixt
