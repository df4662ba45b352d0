// platform: the host side of the terminal the kit draws on. Owns the test for
// a terminal on standard input and output, the character set of the user's
// locale, saving and restoring the terminal's modes, writing to standard
// output from a signal handler, and the signals that end the program
// (SIGTERM, SIGHUP, SIGINT) or that Ctrl-C raises.
//
// The calls marked async-signal-safe allocate nothing and make only
// async-signal-safe system calls, so a signal cleanup may use them.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace plat {

// Whether standard input and standard output are both terminals.
bool terminal_on_stdio();
// Whether standard error is a terminal (progress lines are for people).
bool terminal_on_stderr();

// Takes the character set of the user's locale for the C library (ncursesw
// draws wide characters through it); true when that set is UTF-8.
bool use_locale_charset();

// Name this program was started under, without its directory.
const char* program_name();

// Saves the modes of the terminal on standard input; false when there is none
// to save, and restore_terminal_modes then leaves the terminal alone.
bool save_terminal_modes();
// Puts back the modes saved last. Async-signal-safe.
void restore_terminal_modes();

// Writes `n` bytes straight to standard output, past any buffering, in one
// attempt. Async-signal-safe.
void write_stdout_raw(const char* bytes, size_t n);

enum class Signal : unsigned char { terminate, hangup, interrupt };

// Work done inside a signal handler: async-signal-safe calls only, no
// allocation, no locks.
using SignalCleanup = void (*)();

// From now on each of `signals` runs `cleanup` (nullptr: nothing) and then
// ends the program by that same signal with its default action.
void end_on_signals(std::initializer_list<Signal> signals, SignalCleanup cleanup);
// The interrupt signal is ignored until end_on_signals catches it again.
void ignore_interrupt();
// Sends the interrupt signal to this program, as Ctrl-C at a terminal in its
// cooked modes would.
void raise_interrupt();

}  // namespace plat
