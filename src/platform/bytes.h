// platform: encoding and decoding of on-disk numbers, little-endian or in a
// file's chosen byte order. Every number that reaches a file passes through here.
#pragma once

#include <cstdint>
#include <cstring>

namespace plat {

// Little-endian: the first byte is the least significant, so bytes 34 12 read as 0x1234.
inline uint16_t get_u16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Low byte first; each cast keeps the lowest 8 bits of the shifted value.
inline void put_u16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_u32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
// Big-endian: the same value 0x1234 is stored as bytes 12 34.
inline uint16_t get_u16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get_u32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void put_u16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put_u32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Signed values reuse the unsigned forms; bytes FF FF read back as -1 on two's complement targets.
inline int16_t get_i16le(const uint8_t* p) { return int16_t(get_u16le(p)); }
inline int32_t get_i32le(const uint8_t* p) { return int32_t(get_u32le(p)); }
inline void put_i16le(uint8_t* p, int16_t v) { put_u16le(p, uint16_t(v)); }
inline void put_i32le(uint8_t* p, int32_t v) { put_u32le(p, uint32_t(v)); }

// The float's bit pattern is copied with memcpy and stored as a little-endian 32-bit word, so no
// numeric conversion takes place.
inline float get_f32le(const uint8_t* p) { uint32_t u = get_u32le(p); float f; std::memcpy(&f, &u, 4); return f; }
inline void put_f32le(uint8_t* p, float f) { uint32_t u; std::memcpy(&u, &f, 4); put_u32le(p, u); }
// The low 32-bit word sits at p and the high one at p + 4, so all eight bytes are little-endian.
inline double get_f64le(const uint8_t* p) {
    uint64_t u = uint64_t(get_u32le(p)) | (uint64_t(get_u32le(p + 4)) << 32);
    double d; std::memcpy(&d, &u, 8); return d;
}
inline void put_f64le(uint8_t* p, double d) {
    uint64_t u; std::memcpy(&u, &d, 8); put_u32le(p, uint32_t(u)); put_u32le(p + 4, uint32_t(u >> 32));
}

// Numbers in a file's own byte order: `swap` is true when the file stores the
// most significant byte first.
inline int32_t get_i32(const uint8_t* p, bool swap) { return int32_t(swap ? get_u32be(p) : get_u32le(p)); }
// swap true selects the big-endian form.
inline int16_t get_i16(const uint8_t* p, bool swap) { return int16_t(swap ? get_u16be(p) : get_u16le(p)); }
// Both branches of the conditional are void calls, so it only picks which writer runs.
inline void put_i32(uint8_t* p, int32_t v, bool swap) { swap ? put_u32be(p, uint32_t(v)) : put_u32le(p, uint32_t(v)); }
inline void put_i16(uint8_t* p, int16_t v, bool swap) { swap ? put_u16be(p, uint16_t(v)) : put_u16le(p, uint16_t(v)); }

}  // namespace plat
