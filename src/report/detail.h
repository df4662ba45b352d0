// report (internal): what the report's own files share. Not for use outside src/report.
#pragma once

#include <cstdint>

#include "kit/printer.h"

namespace rpt::detail {

// Status bits of a printer that cannot print: out of paper, I/O error, time-out.
inline constexpr uint8_t printer_faults =
    kit::printer_bit::out_of_paper | kit::printer_bit::io_error | kit::printer_bit::time_out;

// Sends n bytes to the report file or the printer port; nothing for n <= 0
// or once a write of this report has failed. The column is the caller's.
void emit(const void* bytes, int n);
// Writes the bytes held for the report file.
void flush();
// A write of the report failed: tells the operator (once per report) and
// drops the rest of the report's output.
void write_failed();

}  // namespace rpt::detail
