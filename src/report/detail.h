// report (internal): what the report's own files share. Not for use outside src/report.
#pragma once

namespace rpt::detail {

// Sends n bytes to the report file or the printer port; nothing for n <= 0
// or once a write of this report has failed. The column is the caller's.
void emit(const void* bytes, int n);
// Writes the bytes held for the report file.
void flush();
// A write of the report failed: tells the operator (once per report) and
// drops the rest of the report's output.
void write_failed();

}  // namespace rpt::detail
