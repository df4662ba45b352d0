// blockfile: the signed 16-bit statuses of the record file engine. Every layer of
// the engine (block file, index, engine interface) returns these; the record
// access layer turns them into the operator's messages, and the suite's other
// programs read the same numbers, so the values are fixed.
#pragma once

#include <cstdint>

namespace st {

using Status = int16_t;

constexpr Status ok = 0;
constexpr Status found_greater = 2;       // no equal value; on the next greater one
constexpr Status found_smaller = 3;       // no equal value; on the next smaller one
constexpr Status failed = -1;             // nothing found, duplicate, DOS open/create/close failed, no slot
constexpr Status bad_argument = -2;       // key number or step mode out of range, user area too long
constexpr Status not_open = -3;           // control block never opened, closed or damaged
constexpr Status write_failed = -4;
constexpr Status bad_header = -5;         // guard words wrong: not a record file
constexpr Status seek_failed = -7;
constexpr Status disk_full = -8;
constexpr Status short_read = -9;
constexpr Status rebuild_open = -10;
constexpr Status rebuild_create = -11;
constexpr Status chunk_order = -12;
constexpr Status key_not_in_list = -14;
constexpr Status no_current = -16;
constexpr Status data_not_stored = -18;
constexpr Status list_mismatch = -20;
constexpr Status record_damaged = -21;
constexpr Status bad_type_letter = -22;
constexpr Status key_type_mismatch = -23;
constexpr Status bad_key_flag = -24;
constexpr Status bad_length = -25;
constexpr Status too_long = -26;
constexpr Status bad_key_number = -27;
constexpr Status record_too_big = -28;
constexpr Status file_exists = -29;
constexpr Status bad_node = -30;
constexpr Status bad_free_node = -31;
constexpr Status read_only = -33;
constexpr Status no_memory = -34;
constexpr Status bad_key_type = -35;
constexpr Status bad_components = -37;
constexpr Status interrupted = -40;
constexpr Status open_lock_failed = -101;
constexpr Status file_lock_failed = -102;
constexpr Status locked_by_other = -104;
constexpr Status locked_here = -105;
constexpr Status not_locked = -106;
constexpr Status not_locked_here = -107;
constexpr Status slot_lost = -108;

}  // namespace st
