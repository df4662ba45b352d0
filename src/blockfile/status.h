// blockfile: the signed 16-bit statuses of the record file engine. Every layer of
// the engine (block file, index, engine interface) returns these; the record
// access layer turns them into the operator's messages, and the suite's other
// programs read the same numbers, so the values are fixed.
#pragma once

#include <cstdint>

namespace st {

// A status is a named type so that a result cannot be dropped without a word;
// it converts to a plain number wherever one is needed.
enum [[nodiscard]] Status : int16_t {
    ok = 0,
    found_key = 1,           // index look-up: the key value is there, the record address is not
    bad_compare = 1,         // held in deferred_status: a key type that cannot be compared
    found_greater = 2,       // no equal value; on the next greater one
    found_smaller = 3,       // no equal value; on the next smaller one
    failed = -1,             // nothing found, duplicate, DOS open/create/close failed, no slot
    bad_argument = -2,       // key number or step mode out of range, user area too long
    not_open = -3,           // control block never opened, closed or damaged
    write_failed = -4,
    bad_header = -5,         // guard words wrong: not a record file
    seek_failed = -7,
    disk_full = -8,
    short_read = -9,
    rebuild_open = -10,
    rebuild_create = -11,
    chunk_order = -12,
    key_not_in_list = -14,
    no_current = -16,
    data_not_stored = -18,
    list_mismatch = -20,
    record_damaged = -21,
    bad_type_letter = -22,
    key_type_mismatch = -23,
    bad_key_flag = -24,
    bad_length = -25,
    too_long = -26,
    bad_key_number = -27,
    record_too_big = -28,
    file_exists = -29,
    bad_node = -30,
    bad_free_node = -31,
    read_only = -33,
    no_memory = -34,
    bad_key_type = -35,
    bad_components = -37,
    interrupted = -40,
    open_lock_failed = -101,
    file_lock_failed = -102,
    locked_by_other = -104,
    locked_here = -105,
    not_locked = -106,
    not_locked_here = -107,
    slot_lost = -108,
};

}  // namespace st
