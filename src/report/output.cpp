// report: the output state and the print functions. Every byte goes through
// emit: to the report file, a block at a time, or to the printer port.
#include "report/report.h"

#include "kit/kit.h"
#include "kit/printer.h"
#include "report/detail.h"
#include "screen/screen.h"

#include <cstdio>
#include <cstring>

namespace rpt {

// The single output state of the program, shared with the destination, page and viewer code. Every
// print function reads its file handle, port and buffer, and `write_failed` stays set until
// `close_report` clears it.
OutputState state;

namespace {

constexpr char esc = 27;
constexpr char dle = 16;
constexpr char form_feed = 12;
constexpr int file_page_newlines = 6;

// The blank and CR/LF runs are sent in pieces by `emit_repeated`. A request longer than a run goes
// out as several emits, each at most the whole run.
constexpr char blanks[] = "                                                                ";
constexpr char crlfs[] = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";

bool to_file() { return state.output_file != plat::no_handle; }

// Sends `count` copies of the `unit`-byte pattern at the start of `run`.
void emit_repeated(const char* run, int run_units, int unit, int count) {
    while (count > 0) {
        const int n = count < run_units ? count : run_units;
        detail::emit(run, n * unit);
        count -= n;
    }
}

void emit_blanks(int n) { emit_repeated(blanks, int(sizeof blanks - 1), 1, n); }

// Length of the text of a field of width n (it may end early with a NUL) and
// its leading blanks.
int field_length(const char* text, int n) { return n > 0 ? int(strnlen(text, size_t(n))) : 0; }
int leading_blanks(const char* text, int len) {
    int i = 0;
    while (i < len && text[i] == ' ') ++i;
    return i;
}

}  // namespace

namespace detail {

namespace {

// The offset advances by the bytes actually written, even on a short write. A short write is
// treated like an error and stops the report.
void write_file(const void* bytes, size_t n) {
    size_t done = 0;
    const plat::Err e = plat::files().write_at(state.output_file, state.file_offset, bytes, n, &done);
    state.file_offset += done;
    if (e != plat::ok || done != n) write_failed();
}

}  // namespace

// `pending_count` is cleared before the write, so a failed or skipped write throws the held bytes
// away instead of sending them again later.
void flush() {
    const size_t n = state.pending_count;
    state.pending_count = 0;
    if (n > 0 && to_file() && !state.write_failed) write_file(state.pending, n);
}

void emit(const void* bytes, int n) {
    if (n <= 0 || state.write_failed) return;
    if (to_file()) {
        // When the bytes do not fit behind the held ones, the held bytes are written first, so the
        // file keeps its order. For example, with 4000 held and n = 200, only 96 bytes are free,
        // so the buffer is flushed first.
        if (size_t(n) > file_block_size - state.pending_count) {
            flush();
            if (state.write_failed) return;
        }
        // A request of a whole block or more skips the buffer. The buffer is empty here, either
        // because it was just flushed or because nothing was held.
        if (size_t(n) >= file_block_size) {
            write_file(bytes, size_t(n));
        } else {
            std::memcpy(state.pending + state.pending_count, bytes, size_t(n));
            state.pending_count += size_t(n);
        }
        return;
    }
    // On the printer path each call goes straight to the port. Any fault bit in the returned
    // status ends the report.
    const uint8_t status = kit::printer_write(state.printer_port, static_cast<const uint8_t*>(bytes), size_t(n));
    if (status & detail::printer_faults) write_failed();
}

void write_failed() {
    if (state.write_failed) return;
    state.write_failed = true;
    char text[80] = " Error writing the report file - Disk Full?  Report stopped. ";
    // The message names the printer, counted from 1, when no file is open. It is centred on row 24
    // at column `(kit::cols - len) / 2`.
    if (!to_file()) {
        std::snprintf(text, sizeof text, " Printer %d is not taking the report - Out of Paper?  Report stopped. ",
                      state.printer_port + 1);
    }
    const int len = int(std::strlen(text));
    kit::write_text(24, (kit::cols - len) / 2, text, scr::colour[2]);
    scr::wait_ack();
}

}  // namespace detail

void print_newlines(int n) {
    if (n <= 0) return;
    emit_repeated(crlfs, int(sizeof crlfs - 1) / 2, 2, n);
    state.column = 0;
}

void print_blanks(int n) {
    if (n <= 0) return;
    emit_blanks(n);
    state.column += n;
}

void print_text(const char* text) {
    const int n = int(std::strlen(text));
    detail::emit(text, n);
    state.column += n;
}

void print_char(char c) {
    detail::emit(&c, 1);
    state.column += 1;
}

// Only the first byte decides whether this is a control string. A DLE lead is stripped before
// sending, while an ESC lead is sent as it is.
void print_field(const char* text, int n) {
    if (n <= 0) return;
    if (text[0] == esc || text[0] == dle) {
        // A printer control string: for the printer only, and it takes no column.
        if (to_file()) return;
        if (text[0] == dle) detail::emit(text + 1, n - 1);
        else detail::emit(text, n);
        return;
    }
    detail::emit(text, n);
    state.column += n;
}

// For example, with "  AB " and n = 5: len is 5 and lead is 2, so "AB " is sent, then 2 blanks.
// The column grows by n whatever was sent.
void print_left(const char* text, int n) {
    const int len = field_length(text, n);
    const int lead = leading_blanks(text, len);
    detail::emit(text + lead, len - lead);
    emit_blanks(n - (len - lead));
    if (n > 0) state.column += n;
}

// For example, with "  AB" and n = 6: lead is 2, end is 4 and spare is 4, so 2 blanks, "AB", then
// 2 blanks are sent. When spare is odd, the extra blank goes on the right.
void print_centred(const char* text, int n) {
    const int len = field_length(text, n);
    const int lead = leading_blanks(text, len);
    int end = len;
    while (end > lead && text[end - 1] == ' ') --end;
    const int spare = n - (end - lead);
    emit_blanks(spare / 2);
    detail::emit(text + lead, end - lead);
    emit_blanks(spare - spare / 2);
    if (n > 0) state.column += n;
}

// The column grows only by the bytes sent. Trailing blanks are kept.
void print_trimmed(const char* text, int n) {
    const int len = field_length(text, n);
    const int lead = leading_blanks(text, len);
    detail::emit(text + lead, len - lead);
    state.column += len - lead;
}

void print_new_page() {
    if (to_file()) {
        print_newlines(file_page_newlines);
        return;
    }
    detail::emit(&form_feed, 1);
}

// For example, density 960 gives mode 'L' with a limit of 960. A count of 600 then sends ESC, 'L',
// 0x58, 0x02 followed by the 600 bytes: the count goes low byte first.
int print_image(int density, int count, const uint8_t* bytes) {
    char mode = 'K';
    int limit = 480;
    switch (density) {
    case 2: mode = 'Y'; limit = 960; break;
    case 960: mode = 'L'; limit = 960; break;
    case 1920: mode = 'Z'; limit = 1920; break;
    default: break;
    }
    if (count <= 0 || count > limit) return -1;
    if (to_file()) {
        print_char('+');
        return 0;
    }
    const char head[4] = {esc, mode, char(count & 0xFF), char(count >> 8)};
    detail::emit(head, 4);
    detail::emit(bytes, count);
    return 0;
}

void print_labelled_number(int blanks_before, const char* label, int blanks_between, double number,
                           const char* format, int newlines_after) {
    // The formatted number is cut to 63 characters by `snprintf`.
    char text[64];
    print_blanks(blanks_before);
    print_text(label);
    print_blanks(blanks_between);
    std::snprintf(text, sizeof text, format, number);
    print_text(text);
    print_newlines(newlines_after);
}

}  // namespace rpt
