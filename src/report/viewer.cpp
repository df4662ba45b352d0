// report: the screen-report viewer. The report file is read a chunk at a
// time into line buffers of 140 characters; 21 of them are shown, 76 columns
// wide from a horizontal offset. A table of 300 chunk starts lets the
// operator page back; a file needing more chunks is too big to view.
#include "report/report.h"

#include "kit/kit.h"
#include "screen/screen.h"

#include <cstring>
#include <new>

namespace rpt {

int viewer_buffers = default_viewer_buffers;

namespace {

constexpr char help_line_1[] = "  ESC        PgUp            PgDn      Right & Left Arrow  Tab & Shift Tab   ";
constexpr char help_line_2[] = "to Exit  Previous Screen  Next Screen  Move Right & Left   Jump Right & left ";
constexpr int help_col = 1;
constexpr uint8_t help_attr = 0x70;
constexpr int first_row = 1;
constexpr int text_col = 2;
constexpr int tab_step = 10;
constexpr int shift_tab_char = 15;
constexpr char too_big[] = " Error Print File too big to view. ";

bool line_end(uint8_t c) { return c == '\r' || c == '\n'; }

class Viewer {
public:
    Viewer(plat::Handle h, uint64_t size, char* lines, int count) : h_(h), size_(size), lines_(lines), count_(count) {}

    // Fills the buffers from chunk k's start; records where the next chunk starts.
    void fill(int k) {
        std::memset(lines_, ' ', size_t(count_) * viewer_line_size);
        chunk_ = k;
        uint64_t pos = starts_[k];
        block_at_ = pos;
        block_len_ = 0;
        int line = 0, col = 0;
        while (line < count_) {
            int c = byte_at(pos);
            if (c < 0) break;
            if (line_end(uint8_t(c))) {
                ++pos;
                const int next = byte_at(pos);
                if (next >= 0 && line_end(uint8_t(next))) ++pos;   // the pair's other half
                ++line;
                col = 0;
                continue;
            }
            if (col == viewer_line_size) {   // a long line goes on in the next buffer
                ++line;
                col = 0;
                if (line == count_) break;
            }
            lines_[size_t(line) * viewer_line_size + size_t(col++)] = char(c);
            ++pos;
        }
        used_ = line + (col > 0 && line < count_ ? 1 : 0);
        more_ = byte_at(pos) >= 0;
        if (more_ && k + 1 < viewer_chunks) starts_[k + 1] = pos;
    }

    void show() const {
        for (int r = 0; r < viewer_rows; ++r) {
            const char* text = lines_ + size_t(top_ + r) * viewer_line_size + offset_;
            kit::write_cells(first_row + r, text_col, reinterpret_cast<const uint8_t*>(text), viewer_cols,
                             scr::colour[0]);
        }
    }

    // Runs the keys until Esc, or until the file proves too big.
    void run() {
        fill(0);
        for (;;) {
            show();
            scr::wait_key();
            const int k = kit::read_key();
            if (k == kit::key::esc) return;
            if (k == kit::key::up) {
                if (top_ > 0) --top_;
            } else if (k == kit::key::down) {
                if (top_ < last_top() && top_ + viewer_rows < limit()) ++top_;
            } else if (k == kit::key::pgdn || k == kit::key::ctrl_pgdn) {
                if (top_ + viewer_rows < limit()) {
                    top_ = top_ + viewer_rows < last_top() ? top_ + viewer_rows : last_top();
                } else if (more_) {
                    if (chunk_ + 1 >= viewer_chunks) {
                        kit::write_text(24, (kit::cols - int(sizeof too_big - 1)) / 2, too_big, scr::colour[2]);
                        scr::wait_ack();
                        return;
                    }
                    fill(chunk_ + 1);
                    top_ = 0;
                }
            } else if (k == kit::key::pgup || k == kit::key::ctrl_pgup) {
                if (top_ > 0) {
                    top_ = top_ > viewer_rows ? top_ - viewer_rows : 0;
                } else if (chunk_ > 0) {
                    fill(chunk_ - 1);
                    top_ = last_top();
                }
            } else if (k == kit::key::home) {
                if (chunk_ != 0) fill(0);
                top_ = 0;
            } else if (k == kit::key::right) {
                if (offset_ < viewer_max_offset) ++offset_;
            } else if (k == kit::key::left) {
                if (offset_ > 0) --offset_;
            } else if (k == kit::key::tab) {
                offset_ = offset_ + tab_step < viewer_max_offset ? offset_ + tab_step : viewer_max_offset;
            } else if (k == kit::key::shift_tab || k == shift_tab_char) {
                offset_ = offset_ > tab_step ? offset_ - tab_step : 0;
            }
        }
    }

private:
    // Byte of the file at `pos` through a 200-byte read block; -1 at the end
    // (or where the file cannot be read).
    int byte_at(uint64_t pos) {
        if (pos < block_at_ || pos >= block_at_ + block_len_) {
            if (pos >= size_) return -1;
            size_t got = 0;
            if (plat::files().read_at(h_, pos, block_, viewer_read_size, &got) != plat::ok || got == 0) return -1;
            block_at_ = pos;
            block_len_ = got;
        }
        return block_[pos - block_at_];
    }

    int last_top() const { return count_ - viewer_rows; }
    // Lines worth paging to: the whole buffer while more follows, else the lines read.
    int limit() const { return more_ ? count_ : used_; }

    plat::Handle h_;
    uint64_t size_;
    char* lines_;
    int count_;
    uint64_t starts_[viewer_chunks] = {};
    int chunk_ = 0;
    int used_ = 0;
    bool more_ = false;
    int top_ = 0;
    int offset_ = 0;
    uint8_t block_[viewer_read_size] = {};
    uint64_t block_at_ = 0;
    size_t block_len_ = 0;
};

}  // namespace

void view_report(const char* name) {
    plat::Handle h = plat::no_handle;
    if (scr::open_with_retry(name, 0, 0x40, &h) < 0) return;
    plat::Files& f = plat::files();
    uint64_t size = 0;
    if (f.size(h, &size) != plat::ok || size == 0) {
        (void)f.close(h);   // read only: nothing to lose
        return;
    }
    scr::save_screen();
    kit::write_text(22, help_col, help_line_1, help_attr);
    kit::write_text(23, help_col, help_line_2, help_attr);

    int count = viewer_buffers < viewer_rows ? viewer_rows : viewer_buffers;
    char* lines = nullptr;
    while (count >= viewer_rows) {
        lines = new (std::nothrow) char[size_t(count) * viewer_line_size];
        if (lines != nullptr) break;
        --count;
        scr::out_of_memory(false);
    }
    if (lines != nullptr) {
        Viewer v(h, size, lines, count);
        v.run();
        delete[] lines;
    }
    (void)f.close(h);   // read only: nothing to lose
    scr::restore_screen();
}

}  // namespace rpt
