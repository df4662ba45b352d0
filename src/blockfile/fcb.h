// blockfile: the file control block, one per open record file, in storage the
// caller owns. The block file keeps the handle, the header copy and the sharing
// state; the index keeps its search fields and cursors; the engine keeps the
// current and locked record. Eight guard letters mark a block as valid.
#pragma once

#include <cstdint>

#include "blockfile/status.h"
#include "platform/platform.h"

namespace idx {
struct KeyCursor;  // owned by the index
}

namespace bf {

constexpr int key_slots = 22;      // key numbers 0..21
constexpr int name_max = 100;      // longest file name kept for reopening
constexpr int user_area_max = 100;
constexpr int key_buf_size = 256;
constexpr int max_levels = 20;     // levels of the index a descent can record

// One component of a compound key (10 bytes in the original layout): the index
// compares compound key values component by component.
struct KeyComponent {
    uint8_t type;        // key type 0..7 or 16..20; 31 ends the list
    uint8_t unused;
    uint16_t field_index;
    uint8_t max_len;     // 0 means 242
    uint8_t descending;
    uint8_t reserved[4];
};

constexpr uint8_t component_end = 31;

struct Fcb {
    char guard_v = 0, guard_a1 = 0;
    int16_t key_no = 0;
    const void* key_ptr = nullptr;
    int32_t rec_addr = -1;
    void* data_ptr = nullptr;
    uint16_t data_len = 0;
    char state = 0;                 // 'O' open, 'C' closed
    uint16_t data_total = 0;
    st::Status status = st::ok;
    st::Status io_status = st::ok;
    st::Status deferred_status = st::ok;
    char guard_l = 0;
    uint8_t byte_order[4] = {};
    int32_t root_block = 0;
    char guard_i = 0;
    int16_t tree_height = 0;
    int32_t next_block = 0;
    int32_t next_rec_addr = 0;
    int32_t blocks_present = 0;
    int32_t free_node_head = -1;
    int32_t free_addr_count = 0;
    int32_t rec_count = 0;
    int16_t user_len = 0;
    uint8_t user_area[user_area_max] = {};
    uint8_t key_type[key_slots] = {};
    const KeyComponent* compound_key[key_slots] = {};
    char guard_d = 0;
    uint16_t check_lists = 0;
    uint16_t reclaim_nodes = 0;
    uint16_t reuse_addr = 0;
    uint16_t lock_optional = 0;
    plat::Handle handle = plat::no_handle;
    uint16_t header_dirty = 0;
    int16_t edge_mode = 0;
    char guard_a2 = 0;
    // Index work area: the search tuple's chunk byte, the entry reached and the
    // outcome of the last search and descent.
    uint8_t chunk_no = 0;
    uint8_t key_buf[key_buf_size] = {};   // key value of the entry reached, then its data chunk
    int16_t last_cmp = 0;
    int16_t last_key_cmp = 0;
    int16_t last_descent_key = -1;        // key number of the last completed descent
    int32_t path[max_levels] = {};        // block visited on each level by that descent
    // Set when an operation found the index damaged: from then on until the
    // file is closed, every change is refused before it writes anything.
    uint16_t damaged = 0;
    char file_name[name_max + 1] = {};
    uint16_t write_mode = 0;
    uint16_t needs_commit = 0;
    void* rec_buf = nullptr;
    uint16_t rec_buf_size = 0;
    uint8_t rec_tag = 0;
    int32_t cur_rec = -1;
    int32_t locked_rec = -1;
    uint32_t stamp = 0;
    uint16_t lock_slot = 0;
    char share_mode = 0;            // 'S' or 'E'
    uint8_t access_mode = 0;        // 1 read only, 2 read and write
    char file_lock = 'U';           // 'L' while this block holds the file lock
    uint8_t read_nest = 0;
    uint8_t update_nest = 0;
    st::Status status_before = st::ok;  // `status` as it was when the outer bracket opened
    uint16_t internal = 0;
    // Bumped whenever another user's change is noticed; a key cursor that saw an
    // older value must find its position again before it is trusted.
    uint32_t change_count = 0;
    // Failure handling of changes. The first write that failed through this
    // block refuses every later change until close; the changes of the
    // operation it hit are dropped from the node cache and the header copy is
    // put back as it was when that operation began.
    st::Status write_error = st::ok;  // first failed write since open
    st::Status op_error = st::ok;     // what takes the running update back: its first failed write, or a split cut short
    uint32_t op_id = 0;               // the running update (0: none)
    uint32_t op_old_writes = 0;       // its writes that cannot be taken back (header, evicted blocks)
    int32_t disk_next_block = 0;      // next unused block as the header on disk says
    uint16_t saved_header_dirty = 0;
    uint8_t saved_header[214] = {};   // the header copy when the update began
    uint8_t marker_on = 0;            // this block has set the update marker
    uint8_t cut_short = 0;            // a change was cut short on disk: the marker stays
    uint8_t closing = 0;              // the close's own bracket is open
    // The rollback journal beside the file (no_handle: none open), and whether
    // the last journal written still waits to be marked empty.
    plat::Handle journal = plat::no_handle;
    uint8_t journal_full = 0;
    // Names the file's blocks in the clean-block store (0: none kept yet).
    uint64_t store_gen = 0;
    char guard_t = 0;
    char key_lock[key_slots] = {};  // per key number 1..21: 'L' or 'U'
    idx::KeyCursor* cursor[key_slots] = {};
    char guard_e = 0;
};

// Writes the eight guard letters.
void set_guards(Fcb& f);
// True when all eight guard letters are intact and the block is open.
bool is_open(const Fcb& f);
// True when the file's numbers are stored most significant byte first.
inline bool swapped(const Fcb& f) { return f.byte_order[0] != 1; }

}  // namespace bf
