// kit: the terminal backend on ncursesw. The only place that draws on a real
// terminal or reads its keys.
//
// The video memory is drawn cell by cell through the CP437 table, attribute
// low nibble as foreground (8 colours and bright), bits 4 to 6 as background;
// the blink bit is ignored. The terminal is brought up to date only when the
// program waits for a key or sounds a tone. The program draws on the normal
// screen, not the alternate one, so that its last screen stays visible after
// it ends, as it did on the PC.
//
// The terminal is given back in its original modes at exit, before a program
// replacement and on SIGTERM, SIGHUP (and SIGINT while break checking is on).
// The host side of that (modes, signals, the terminal test) is the platform's
// terminal_host.h; only the ncurses calls are made here.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "kit/cp437.h"
#include "kit/kit.h"
#include "kit/state.h"
#include "platform/platform.h"
#include "platform/terminal_host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit {

namespace {

// Sequences that terminals send for keys their terminfo entry may not name.
// Bound to ncurses key code 0x1000 plus the index in this table (ncurses keeps
// key codes in 16 bits and numbers the terminfo extensions from 512 on).
constexpr int own_code_base = 0x1000;
struct Sequence {
    const char* seq;
    int code;
};
constexpr Sequence extra_sequences[] = {
    {"\033[1;2P", key::shift_f(1)},   {"\033[1;2Q", key::shift_f(2)},   {"\033[1;2R", key::shift_f(3)},
    {"\033[1;2S", key::shift_f(4)},   {"\033[15;2~", key::shift_f(5)},  {"\033[17;2~", key::shift_f(6)},
    {"\033[18;2~", key::shift_f(7)},  {"\033[19;2~", key::shift_f(8)},  {"\033[20;2~", key::shift_f(9)},
    {"\033[21;2~", key::shift_f(10)}, {"\033[23;2~", key::shift_f(11)}, {"\033[24;2~", key::shift_f(12)},
    {"\033[25~", key::shift_f(1)},    {"\033[26~", key::shift_f(2)},    {"\033[28~", key::shift_f(3)},
    {"\033[29~", key::shift_f(4)},    {"\033[31~", key::shift_f(5)},    {"\033[32~", key::shift_f(6)},
    {"\033[33~", key::shift_f(7)},    {"\033[34~", key::shift_f(8)},
    {"\033OP", key::f1},              {"\033OQ", key::f2},              {"\033OR", key::f3},
    {"\033OS", key::f4},              {"\033[11~", key::f1},            {"\033[12~", key::f2},
    {"\033[13~", key::f3},            {"\033[14~", key::f4},            {"\033[15~", key::f5},
    {"\033[17~", key::f6},            {"\033[18~", key::f7},            {"\033[19~", key::f8},
    {"\033[20~", key::f9},            {"\033[21~", key::f10},           {"\033[23~", key::f11},
    {"\033[24~", key::f12},           {"\033[[A", key::f1},             {"\033[[B", key::f2},
    {"\033[[C", key::f3},             {"\033[[D", key::f4},             {"\033[[E", key::f5},
    {"\033[5;5~", key::ctrl_pgup},    {"\033[6;5~", key::ctrl_pgdn},    {"\033[5^", key::ctrl_pgup},
    {"\033[6^", key::ctrl_pgdn},      {"\033[A", key::up},              {"\033[B", key::down},
    {"\033[C", key::right},           {"\033[D", key::left},            {"\033OA", key::up},
    {"\033OB", key::down},            {"\033OC", key::right},           {"\033OD", key::left},
    {"\033[H", key::home},            {"\033OH", key::home},            {"\033[1~", key::home},
    {"\033[7~", key::home},           {"\033[F", key::end},             {"\033OF", key::end},
    {"\033[4~", key::end},            {"\033[8~", key::end},            {"\033[2~", key::ins},
    {"\033[3~", key::del},            {"\033[5~", key::pgup},           {"\033[6~", key::pgdn},
    {"\033[Z", key::shift_tab},      {"\033OM", key::enter},
};
constexpr int own_code_count = int(sizeof extra_sequences / sizeof extra_sequences[0]);

// System key code of an ncurses key code; 0 for keys the system has not.
int from_curses_key(int k) {
    if (k >= own_code_base && k < own_code_base + own_code_count) return extra_sequences[k - own_code_base].code;
    if (k >= KEY_F(1) && k <= KEY_F(12)) return key::f(k - KEY_F(0));
    if (k >= KEY_F(13) && k <= KEY_F(24)) return key::shift_f(k - KEY_F(12));
    switch (k) {
    case KEY_UP: return key::up;
    case KEY_DOWN: return key::down;
    case KEY_LEFT: return key::left;
    case KEY_RIGHT: return key::right;
    case KEY_HOME: case KEY_A1: return key::home;
    case KEY_END: case KEY_C1: return key::end;
    case KEY_PPAGE: case KEY_A3: return key::pgup;
    case KEY_NPAGE: case KEY_C3: return key::pgdn;
    case KEY_IC: return key::ins;
    case KEY_DC: return key::del;
    case KEY_BTAB: return key::shift_tab;
    case KEY_ENTER: return key::enter;
    case KEY_BACKSPACE: return key::backspace;
    default: return 0;
    }
}

// System key code of a typed character; 0 for one outside code page 437.
int from_char(wint_t c) {
    if (c == 127) return key::backspace;
    if (c < 32) return int(c);
    return cp437_from_unicode(char32_t(c));
}

// PC colour number (blue 1, green 2, cyan 3, red 4, ...) to curses colour.
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class Colours { none, eight, sixteen };

// Everything the signal cleanup needs, prepared while no signal can come.
// The terminal's original modes are kept by the platform layer.
char restore_sequence[128];
size_t restore_length = 0;
volatile sig_atomic_t active = 0;

// A capability string of the terminal in use, or nullptr.
char* capability(const char* name) {
    char* s = tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

void append_capability(const char* name) {
    const char* s = capability(name);
    if (s == nullptr) return;
    const size_t n = std::strlen(s);
    if (restore_length + n >= sizeof restore_sequence) return;
    std::memcpy(restore_sequence + restore_length, s, n);
    restore_length += n;
}

// Runs in the signal handler before the signal ends the program: only the
// platform's async-signal-safe write and mode restore.
void restore_from_signal() {
    if (!active) return;
    active = 0;
    plat::write_stdout_raw(restore_sequence, restore_length);
    plat::restore_terminal_modes();
}

// Shows what the video memory holds at the end (terminal.cpp's Terminal).
void show_last();

// Gives the terminal back: at exit, before a program replacement. The last
// screen stays visible, as it did on the PC.
void restore_terminal() {
    if (!active) return;
    show_last();
    active = 0;
    endwin();
    std::fflush(stdout);
    plat::restore_terminal_modes();
}

// Leaves the alternate screen ncurses may have entered and keeps it off, on
// redraws and at the end. The strings are emptied in place: ncurses looks
// them up in its own table each time.
void keep_normal_screen() {
    char* leave = capability("rmcup");
    if (leave == nullptr || *leave == '\0') return;
    wrefresh(stdscr);  // sends what ncurses holds, the switch to the alternate screen among it
    putp(leave);
    std::fflush(stdout);
    leave[0] = '\0';
    if (char* enter = capability("smcup")) enter[0] = '\0';
    clearok(curscr, TRUE);
}

// Says why there is no terminal; nothing has been changed that would need undoing.
bool no_terminal(const char* why) {
    std::fprintf(stderr, "%s: %s; run it in a terminal of at least 80 x 25\n", plat::program_name(), why);
    std::fflush(stderr);
    return false;
}

class Terminal : public Backend {
public:
    bool open();

    void show(const Video& v) override;
    bool key_ready(int ms) override;
    int next_key() override;
    uint8_t shift_flags() override { return 0; }
    void tone(unsigned freq, unsigned ticks) override;
    long seconds() override { return long(uint64_t(plat::clock_ticks()) * 10000 / 182065); }
    void break_checking_changed(bool on) override;
    // Draws the video memory once more if it changed and the terminal is
    // big enough; never waits.
    void show_last();

private:
    // Reads one key within `ms` (-1: no limit); 0 when none came.
    int fetch(int ms);
    // While the terminal is too small: the request to enlarge it, and wait.
    void ensure_size();
    void draw(const Video& v);
    void put_cell(int row, int col, Cell cell);

    Colours colours_ = Colours::none;
    bool utf8_ = false;
    int pending_ = 0;
    bool break_on_ = true;
};

bool Terminal::open() {
    if (!plat::terminal_on_stdio()) return no_terminal("no terminal");
    utf8_ = plat::use_locale_charset();
    plat::save_terminal_modes();

    if (newterm(nullptr, stdout, stdin) == nullptr) return no_terminal("the terminal type is unknown");
    keep_normal_screen();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    set_escdelay(25);
    for (int i = 0; i < own_code_count; ++i) {
        const Sequence& s = extra_sequences[i];
        const int bound = key_defined(s.seq);
        if (bound > 0 && from_curses_key(bound) != 0) continue;
        // Unbound, or bound to a key of the terminfo entry's extensions
        // (such as kPRV5 for Ctrl-PgUp) that has no system key code.
        if (bound > 0) define_key(s.seq, 0);
        if (bound >= 0) define_key(s.seq, own_code_base + i);
    }

    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS > 128) {
            colours_ = Colours::sixteen;
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 16; ++fg)
                    init_pair(short(1 + bg * 16 + fg), short(curses_colour[fg & 7] + (fg & 8)), curses_colour[bg]);
        } else if (COLOR_PAIRS >= 64) {
            colours_ = Colours::eight;
            // Pair 0 is white on black already and cannot be changed.
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 8; ++fg)
                    if (bg * 8 + (7 - fg) != 0)
                        init_pair(short(bg * 8 + (7 - fg)), curses_colour[fg], curses_colour[bg]);
        }
    }

    restore_length = 0;
    append_capability("sgr0");
    append_capability("cnorm");
    append_capability("rmkx");
    if (restore_length + 2 < sizeof restore_sequence) {
        restore_sequence[restore_length++] = '\r';
        restore_sequence[restore_length++] = '\n';
    }
    active = 1;
    std::atexit(restore_terminal);
    plat::set_before_replace(restore_terminal);
    plat::end_on_signals({plat::Signal::terminate, plat::Signal::hangup}, restore_from_signal);
    break_checking_changed(break_checking());
    ensure_size();
    return true;
}

void Terminal::break_checking_changed(bool on) {
    break_on_ = on;
    if (on) plat::end_on_signals({plat::Signal::interrupt}, restore_from_signal);
    else plat::ignore_interrupt();
}

void Terminal::put_cell(int row, int col, Cell cell) {
    const int fg = cell.attr & 0x0F;
    const int bg = (cell.attr >> 4) & 0x07;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    switch (colours_) {
    case Colours::sixteen: pair = short(1 + bg * 16 + fg); break;
    case Colours::eight:
        pair = short(bg * 8 + (7 - (fg & 7)));
        if (fg & 8) attrs |= A_BOLD;
        break;
    case Colours::none:
        if (bg != 0) attrs |= A_REVERSE;
        if (fg & 8) attrs |= A_BOLD;
        break;
    }

    cchar_t cc;
    wchar_t text[2] = {L' ', L'\0'};
    if (utf8_) {
        text[0] = wchar_t(cp437_to_unicode[cell.ch]);
    } else {
        // Without UTF-8 the line characters come from the terminal's own set.
        const cchar_t* line = nullptr;
        switch (cell.ch) {
        case 179: case 186: line = WACS_VLINE; break;
        case 196: case 205: line = WACS_HLINE; break;
        case 218: case 201: case 213: case 214: line = WACS_ULCORNER; break;
        case 191: case 187: case 184: case 183: line = WACS_URCORNER; break;
        case 192: case 200: case 212: case 211: line = WACS_LLCORNER; break;
        case 217: case 188: case 190: case 189: line = WACS_LRCORNER; break;
        case 195: case 204: case 198: case 199: line = WACS_LTEE; break;
        case 180: case 185: case 181: case 182: line = WACS_RTEE; break;
        case 194: case 203: case 209: case 210: line = WACS_TTEE; break;
        case 193: case 202: case 207: case 208: line = WACS_BTEE; break;
        case 197: case 206: case 215: case 216: line = WACS_PLUS; break;
        case 219: line = WACS_BLOCK; break;
        case 176: case 177: case 178: line = WACS_CKBOARD; break;
        case 26: line = WACS_RARROW; break;
        case 27: line = WACS_LARROW; break;
        case 24: line = WACS_UARROW; break;
        case 25: line = WACS_DARROW; break;
        default: break;
        }
        if (line != nullptr) {
            attr_t line_attrs = 0;
            short line_pair = 0;
            getcchar(line, text, &line_attrs, &line_pair, nullptr);
            attrs |= line_attrs;
        } else if (cell.ch >= 32 && cell.ch < 127) {
            text[0] = wchar_t(cell.ch);
        } else if (cell.ch != 0) {
            text[0] = L'?';
        }
    }
    setcchar(&cc, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);  // the bottom right cell answers ERR but is drawn
}

void Terminal::draw(const Video& v) {
    // A program replacement that failed after the terminal was given back
    // goes on drawing: ncurses takes the terminal again, and so must the
    // restore at the end.
    active = 1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) put_cell(r, c, v.cells[r][c]);
    wmove(stdscr, v.cursor_row, v.cursor_col);
    if (v.cursor_hidden) curs_set(0);
    else curs_set(v.cursor_start <= 2 ? 2 : 1);
    wrefresh(stdscr);
}

void Terminal::show(const Video& v) {
    ensure_size();
    draw(v);
}

void Terminal::ensure_size() {
    bool waited = false;
    while (LINES < rows || COLS < cols) {
        waited = true;
        char request[96];
        std::snprintf(request, sizeof request, "Enlarge the terminal to 80 x 25 (now %d x %d)",
                      COLS, LINES);
        werase(stdscr);
        attrset(A_NORMAL);
        mvwaddnstr(stdscr, 0, 0, request, COLS);
        curs_set(0);
        wrefresh(stdscr);
        wint_t c = 0;
        timeout(-1);
        const int r = wget_wch(stdscr, &c);
        if (r == OK && c == key::ctrl_c && break_on_) plat::raise_interrupt();
    }
    if (waited) {
        werase(stdscr);
        clearok(curscr, TRUE);
        draw(video());
    }
}

int Terminal::fetch(int ms) {
    active = 1;  // reading keys takes the terminal again, as drawing does
    timeout(ms);
    for (;;) {
        wint_t c = 0;
        const int r = wget_wch(stdscr, &c);
        if (r == ERR) {
            if (ms >= 0) return 0;
            continue;  // an interrupted wait without a limit goes on
        }
        int code = 0;
        if (r == KEY_CODE_YES) {
            if (c == KEY_RESIZE) {
                show(video());
                if (ms >= 0) return 0;
                continue;
            }
            code = from_curses_key(int(c));
        } else {
            code = from_char(c);
        }
        if (code == key::ctrl_c && break_on_) plat::raise_interrupt();
        if (code != 0) return code;
        if (ms >= 0) return 0;
    }
}

bool Terminal::key_ready(int ms) {
    if (pending_ == 0) pending_ = fetch(ms);
    return pending_ != 0;
}

int Terminal::next_key() {
    if (pending_ == 0) pending_ = fetch(-1);
    const int k = pending_;
    pending_ = 0;
    return k;
}

void Terminal::tone(unsigned, unsigned ticks) {
    beep();
    wrefresh(stdscr);
    plat::wait_ticks(ticks);
}

Terminal terminal;
bool opened = false;

void Terminal::show_last() {
    if (!detail::dirty || LINES < rows || COLS < cols) return;
    detail::dirty = false;
    draw(video());
}

void show_last() {
    if (opened) terminal.show_last();
}

}  // namespace

namespace detail {

Backend* start_terminal() {
    if (!opened) {
        if (!terminal.open()) return nullptr;
        opened = true;
    }
    return &terminal;
}

}  // namespace detail

}  // namespace kit
