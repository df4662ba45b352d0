// kit: the key codes of the system. Ordinary keys are their character code;
// extended keys are 256 times the BIOS scan code.
#pragma once

#include <cstdint>

namespace kit::key {

constexpr int backspace = 8;
constexpr int tab = 9;
constexpr int ctrl_enter = 10;
constexpr int enter = 13;
constexpr int ctrl_c = 3;
constexpr int esc = 27;

constexpr int f1 = 0x3B00;
constexpr int f2 = 0x3C00;
constexpr int f3 = 0x3D00;
constexpr int f4 = 0x3E00;
constexpr int f5 = 0x3F00;
constexpr int f6 = 0x4000;
constexpr int f7 = 0x4100;
constexpr int f8 = 0x4200;
constexpr int f9 = 0x4300;
constexpr int f10 = 0x4400;
constexpr int f11 = 0x8500;
constexpr int f12 = 0x8600;
// F1..F10: f1 + 0x100 * (n - 1).
constexpr int f(int n) { return n <= 10 ? f1 + 0x100 * (n - 1) : f11 + 0x100 * (n - 11); }

constexpr int shift_f1 = 0x5400;   // up to Shift-F10 0x5D00
constexpr int shift_f10 = 0x5D00;
constexpr int shift_f11 = 0x8700;
constexpr int shift_f12 = 0x8800;
constexpr int shift_f(int n) { return n <= 10 ? shift_f1 + 0x100 * (n - 1) : shift_f11 + 0x100 * (n - 11); }

constexpr int home = 0x4700;
constexpr int up = 0x4800;
constexpr int pgup = 0x4900;
constexpr int left = 0x4B00;
constexpr int right = 0x4D00;
constexpr int end = 0x4F00;
constexpr int down = 0x5000;
constexpr int pgdn = 0x5100;
constexpr int ins = 0x5200;
constexpr int del = 0x5300;
constexpr int shift_tab = 0x0F00;
constexpr int ctrl_pgup = 0x8400;
constexpr int ctrl_pgdn = 0x7600;

// BIOS shift flags.
constexpr uint8_t right_shift = 0x01;
constexpr uint8_t left_shift = 0x02;
constexpr uint8_t caps_lock = 0x40;

}  // namespace kit::key
