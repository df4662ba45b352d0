// index: key values by key type. The stored length of a value, the order of two
// values (the rule of each key type, compound keys component by component) and
// the successor of a value, used to step past an entry by searching.
#pragma once

#include <cstdint>

#include "blockfile/fcb.h"

namespace idx {

constexpr int max_key_len = 242;     // longest key value, length byte or terminator included
constexpr int chunk_base = 244;      // a data chunk holds 244 - key length bytes
constexpr int max_chunks = 128;
constexpr int saved_key_size = 244;  // room for a key value and its successor
constexpr uint8_t type_mask = 0x1F;  // bits of a key type byte that select the type

inline uint8_t key_type_of(const bf::Fcb& f, int key_no) { return f.key_type[key_no] & type_mask; }
inline bool counted_type(uint8_t t) { return t == 2 || (t >= 16 && t <= 20); }

// Length of a value of type `t` stored at `key` within `avail` bytes: -1 when it
// does not fit there (a string without its terminator, a cut number). Invalid
// types have length 0.
int key_length(uint8_t t, const uint8_t* key, int avail);

// The order of a stored value against a search value: -1 stored smaller, 0 equal,
// 1 stored greater. `components` describes a compound key (type 8); `invalid` is
// set when the type has no comparison rule (the result is then 0).
int compare_values(uint8_t t, const bf::KeyComponent* components, const uint8_t* stored, int stored_len,
                   const uint8_t* search, int search_len, bool* invalid);

// The least value greater than `key` as the search after the last possible record
// address needs it; writes it to `out` (saved_key_size bytes).
void successor(uint8_t t, const bf::KeyComponent* components, const uint8_t* key, int len, uint8_t* out);

}  // namespace idx
