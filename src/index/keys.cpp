/*
 * Compares, measures and advances key values by their key type byte. key_length finds where a
 * value ends, and compare_values picks the order rule for the type. Compound values (type 8) are
 * split into components with key_length, and each component is compared by compare_values again; a
 * nested compound part is ordered as a counted value. successor builds the next value after a key
 * under the same rules, so a search for it lands past that key.
 */
#include "index/keys.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bytes.h"

namespace idx {
namespace {

// Caps the walk of a component list, so a list whose end marker is never reached still stops.
constexpr int max_components = 244;

int sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Folds ASCII letters only; bytes outside 'A'..'Z' compare unchanged.
uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }

// Zero-terminated strings, compared up to and including the search value's
// terminator; a value that ends early compares as if a zero followed.
int compare_strings(const uint8_t* a, int alen, const uint8_t* b, int blen, bool ignore_case) {
    // The loop stops at the first differing byte or at the search value's terminator. For example,
    // stored "ab" against search "abc" meets 0 against 'c' at i = 2 and returns -1.
    for (int i = 0;; ++i) {
        uint8_t x = i < alen ? a[i] : 0;
        uint8_t y = i < blen ? b[i] : 0;
        if (ignore_case) {
            x = fold(x);
            y = fold(y);
        }
        if (x != y) return x < y ? -1 : 1;
        if (y == 0) return 0;
    }
}

int compare_counted(const uint8_t* a, int alen, const uint8_t* b, int blen) {
    // The first byte counts the bytes that follow. A count larger than the bytes present is cut to
    // them, and an empty value counts as zero length.
    int na = alen > 0 ? a[0] : 0;
    int nb = blen > 0 ? b[0] : 0;
    if (na > alen - 1) na = alen > 0 ? alen - 1 : 0;
    if (nb > blen - 1) nb = blen > 0 ? blen - 1 : 0;
    // Common bytes decide first, then the shorter value sorts first: [2,'a','b'] against
    // [3,'a','b','c'] matches both bytes and returns sign(2 - 3) = -1.
    const int n = na < nb ? na : nb;
    const int c = n > 0 ? std::memcmp(a + 1, b + 1, size_t(n)) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return sign(int64_t(na) - nb);
}

int compare_compound(const bf::KeyComponent* list, const uint8_t* a, int alen, const uint8_t* b, int blen,
                     bool* invalid) {
    // With no component list, a compound value is ordered as a plain counted value.
    if (list == nullptr) return compare_counted(a, alen, b, blen);
    int ra = alen > 0 ? a[0] : 0;
    int rb = blen > 0 ? b[0] : 0;
    if (ra > alen - 1) ra = alen > 0 ? alen - 1 : 0;
    if (rb > blen - 1) rb = blen > 0 ? blen - 1 : 0;
    // Both values carry one leading length byte for the whole value, and the components start
    // after it.
    const uint8_t* pa = a + 1;
    const uint8_t* pb = b + 1;
    for (int n = 0; n < max_components && list[n].type != bf::component_end; ++n) {
        // When either value runs out, the components compared so far decide, so a value that is a
        // prefix of the other compares equal.
        if (ra <= 0 || rb <= 0) return 0;
        const uint8_t t = list[n].type & type_mask;
        const int la = key_length(t, pa, ra);
        const int lb = key_length(t, pb, rb);
        // A component cut off by the end of its value also ends the comparison as equal.
        if (la < 0 || lb < 0) return 0;
        // A nested compound component is ordered as a counted value, since no component list is
        // passed on for it.
        const int c = compare_values(t == 8 ? 2 : t, nullptr, pa, la, pb, lb, invalid);
        // A descending component reverses the order of that component only.
        if (c != 0) return list[n].descending ? -c : c;
        pa += la;
        ra -= la;
        pb += lb;
        rb -= lb;
    }
    return 0;
}

}  // namespace

int key_length(uint8_t t, const uint8_t* key, int avail) {
    int n = 0;
    switch (t) {
        case 0:
        case 1: {
            // The length includes the terminator, so "ab\0" has length 3. A value with no
            // terminator within avail gives -1.
            if (avail <= 0) return -1;
            const void* z = std::memchr(key, 0, size_t(avail));
            if (z == nullptr) return -1;
            n = int(static_cast<const uint8_t*>(z) - key) + 1;
            break;
        }
        case 2: case 8: case 16: case 17: case 18: case 19: case 20:
            if (avail <= 0) return -1;
            // A counted value is its count byte plus that many bytes, so [3,...] occupies 4 bytes.
            n = key[0] + 1;
            break;
        case 3: case 4: n = 2; break;
        case 5: case 6: n = 4; break;
        case 7: n = 8; break;
        // Types with no length rule report 0 bytes.
        default: return 0;
    }
    return n <= avail ? n : -1;
}

int compare_values(uint8_t t, const bf::KeyComponent* components, const uint8_t* stored, int stored_len,
                   const uint8_t* search, int search_len, bool* invalid) {
    switch (t) {
        case 0: return compare_strings(stored, stored_len, search, search_len, false);
        case 1: return compare_strings(stored, stored_len, search, search_len, true);
        case 2: case 16: case 17: case 18: case 19: case 20:
            return compare_counted(stored, stored_len, search, search_len);
        // Integers compare in true numeric order, which agrees with the sign of
        // their 16- or 32-bit difference whenever that difference does not overflow.
        case 3: case 4: return sign(int64_t(plat::get_i16le(stored)) - plat::get_i16le(search));
        case 5: return sign(int64_t(plat::get_i32le(stored)) - plat::get_i32le(search));
        case 6: {
            const float d = plat::get_f32le(stored) - plat::get_f32le(search);
            return d < 0 ? -1 : (d > 0 ? 1 : 0);
        }
        case 7: {
            const double d = plat::get_f64le(stored) - plat::get_f64le(search);
            return d < 0 ? -1 : (d > 0 ? 1 : 0);
        }
        case 8: return compare_compound(components, stored, stored_len, search, search_len, invalid);
        default:
            *invalid = true;
            return 0;
    }
}

void successor(uint8_t t, const bf::KeyComponent* components, const uint8_t* key, int len, uint8_t* out) {
    // Zero-filling all saved_key_size bytes leaves padding after any value written below. Clamping
    // len to 0..max_key_len keeps out[len] inside out.
    std::memset(out, 0, saved_key_size);
    if (len < 0) len = 0;
    if (len > max_key_len) len = max_key_len;
    std::memcpy(out, key, size_t(len));
    switch (t) {
        case 0:
        case 1:
            // "abc" -> "abc\x01": nothing sorts between them.
            if (len >= 1) {
                out[len - 1] = 1;
                out[len] = 0;
            }
            break;
        case 2: case 16: case 17: case 18: case 19: case 20:
            // Appending a zero byte gives the least longer value with the same prefix: [2,'a','b']
            // becomes [3,'a','b',0]. At count 255 the key is left as it is.
            if (len >= 1 && out[0] < 255) {
                out[len] = 0;
                ++out[0];
            }
            break;
        case 3: case 4: {
            const int16_t v = plat::get_i16le(out);
            // The largest value has no successor and stays unchanged; the same holds for INT32_MAX
            // below.
            if (v != INT16_MAX) plat::put_i16le(out, int16_t(v + 1));
            break;
        }
        case 5: {
            const int32_t v = plat::get_i32le(out);
            if (v != INT32_MAX) plat::put_i32le(out, v + 1);
            break;
        }
        // The next representable value: nothing sorts between the two.
        case 6: plat::put_f32le(out, std::nextafter(plat::get_f32le(out), std::numeric_limits<float>::infinity())); break;
        case 7: plat::put_f64le(out, std::nextafter(plat::get_f64le(out), std::numeric_limits<double>::infinity())); break;
        case 8: {
            if (components == nullptr || len < 1) break;
            // The successor of the last component present.
            int at = 1, last_at = -1, last_len = 0;
            uint8_t last_type = 0;
            // end is one past the last byte the length byte covers, cut to the bytes actually
            // copied.
            const int end = 1 + (out[0] < len ? out[0] : len - 1);
            // Finds the last component that lies whole within the value; a component that does not
            // fit ends the walk.
            for (int n = 0; n < max_components && components[n].type != bf::component_end && at < end; ++n) {
                const uint8_t ct = components[n].type & type_mask;
                const int cl = key_length(ct, out + at, end - at);
                if (cl <= 0) break;
                last_at = at;
                last_len = cl;
                last_type = ct;
                at += cl;
            }
            if (last_at < 0) break;
            uint8_t part[saved_key_size];
            // Only the last component grows. For example, [5, 2,'a','b', 1,'c'] holds components
            // at offsets 1 and 4. The one at 4 becomes [2,'c',0], 3 bytes long, so the length byte
            // becomes 4 + 3 - 1 = 6.
            successor(last_type == 8 ? 2 : last_type, nullptr, out + last_at, last_len, part);
            const int grown = key_length(last_type == 8 ? 2 : last_type, part, saved_key_size);
            // If the grown value would exceed max_key_len, the key keeps the bytes copied above.
            if (grown < 0 || last_at + grown > max_key_len) break;
            std::memcpy(out + last_at, part, size_t(grown));
            out[0] = uint8_t(last_at + grown - 1);
            break;
        }
        default: break;
    }
}

}  // namespace idx
