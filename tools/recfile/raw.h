// recfile: a record file read block by block, straight from the disk through
// the platform layer and never through the engine's node cache, so that what
// is reported is what the file holds. Headers and nodes are decoded by the
// file's own byte order; every walk over the bytes stays inside the block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blockfile/fcb.h"

namespace rf {

constexpr int block_size = 1024;
constexpr int node_head = 18;
constexpr int entry_area = 1006;
constexpr int max_entries = 143;
constexpr int max_key_len = 242;
constexpr int chunk_base = 244;
constexpr int max_chunks = 128;
constexpr int lock_key = 20;
constexpr int free_key = 18;
constexpr int data_key = 19;

struct Header {
    bool guards_ok = false;
    bool msb_first = false;       // numbers stored most significant byte first
    uint8_t marker[4] = {};       // the byte order marker as stored
    uint32_t stamp = 0;
    int32_t root = 0, height = 0, next_block = 0, next_rec = 0, blocks_present = 0;
    int32_t free_head = -1, free_count = 0, rec_count = 0, user_len = 0;
    uint8_t user_area[100] = {};
    uint8_t key_type[bf::key_slots] = {};
    uint16_t update_marker = 0, commit_marker = 0;
    uint8_t block[block_size] = {};   // the whole header block as stored
};

// One entry as the file stores it (pointers into the block it was read from).
struct Entry {
    int offset = 0;               // of its length byte within the block
    int size = 0;                 // length byte included
    int key_no = 0;
    uint8_t chunk = 0;
    int32_t rec = 0;
    const uint8_t* key = nullptr;
    int key_len = 0;
    const uint8_t* data = nullptr;   // leaf entries
    int data_len = 0;
    int32_t child = -1;              // separator entries (as stored, top bit not cleared)

    int chunk_no() const { return chunk & 0x7F; }
    bool last() const { return (chunk & 0x80) != 0; }
};

struct Node {
    int32_t leftmost = 0, right = -1, left = -1;
    int16_t level = 0, count = 0, free = 0;
    int used_end = node_head;
    std::vector<Entry> entries;   // as far as they could be walked
};

// Key length of a stored value of key type t (bits 0-4) within `avail` bytes;
// -1 when it does not fit; 0 for a type without values.
int key_length(uint8_t t, const uint8_t* key, int avail);

// Key value order by the key type's rule: -1, 0, 1; 2 when the type gives no
// order that can be told from the bytes alone (compound keys, whose component
// lists are not in the file, and the invalid types).
int compare_values(uint8_t t, const uint8_t* a, int alen, const uint8_t* b, int blen);

// The order of two entries as tuples (key number, key value, record address,
// chunk number); 2 when their key values cannot be ordered.
int compare_entries(const Header& h, const Entry& a, const Entry& b);

// A key value for messages: text as text, other types as numbers or hex.
std::string show_key(uint8_t t, const uint8_t* key, int len);

// Decodes a node; problems found while walking it go to `problems` (empty when
// it is sound). The entries that could be walked are kept.
void parse_node(const Header& h, const uint8_t* block, Node* node, std::vector<std::string>* problems);

class RawFile {
public:
    RawFile() = default;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    ~RawFile();

    // Opens for reading: shared (beside the programs) or exclusive. False with a
    // reason when the file cannot be opened.
    bool open(const std::string& path, bool shared, std::string* why);
    void close();
    // The file lock of shared use, held while the file is read.
    bool lock();
    void unlock();
    // Whether lock slot s is held by a live user of the file.
    bool slot_alive(uint16_t s);

    // Reads and decodes the header block; false when it is not all there.
    bool read_header(Header* h);
    // Block n as stored (1024 bytes); false when the file does not hold all of it.
    bool read_block(int32_t n, uint8_t* out);
    uint64_t size() const { return size_; }
    // Whole blocks the file holds after the header block.
    int32_t blocks_in_file() const;

private:
    bf::Fcb f_;
    uint64_t size_ = 0;
    bool open_ = false;
};

}  // namespace rf
