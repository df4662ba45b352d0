// kit: the printer ports as the BIOS printer service shows them: a status
// byte per port and bytes sent to a port, on the platform's printer ports
// (platform/printer.h). Ports are 0-based (0 is LPT1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// Bits of the BIOS printer status.
namespace printer_bit {
constexpr uint8_t time_out = 0x01;
constexpr uint8_t io_error = 0x08;
constexpr uint8_t selected = 0x10;
constexpr uint8_t out_of_paper = 0x20;
constexpr uint8_t acknowledge = 0x40;
constexpr uint8_t not_busy = 0x80;
}  // namespace printer_bit

// What a port that can take bytes answers, and what one that cannot answers.
constexpr uint8_t printer_ready_status = printer_bit::not_busy | printer_bit::selected;
constexpr uint8_t printer_time_out_status = printer_bit::selected | printer_bit::time_out;

uint8_t printer_status(int port);
// Sends `n` bytes; answers the status after the last one, with the time-out
// bit when not all of them got through.
uint8_t printer_write(int port, const uint8_t* bytes, size_t n);
// Ends a run of writes to the port (it is opened again on the next write);
// false when the port reports that earlier bytes were lost.
bool printer_release(int port);

}  // namespace kit
