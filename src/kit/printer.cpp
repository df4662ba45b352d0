// kit: the BIOS printer service on the platform's printer ports.
#include "kit/printer.h"

#include "platform/printer.h"

namespace kit {

uint8_t printer_status(int port) {
    return plat::printer_writable(port) ? printer_ready_status : printer_time_out_status;
}

uint8_t printer_write(int port, const uint8_t* bytes, size_t n) {
    size_t done = 0;
    const plat::Err e = plat::printer_write(port, bytes, n, &done);
    return e == plat::ok && done == n ? printer_ready_status : printer_time_out_status;
}

bool printer_release(int port) { return plat::printer_release(port) == plat::ok; }

}  // namespace kit
