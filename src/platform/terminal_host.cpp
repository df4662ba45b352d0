// platform: the host side of the terminal (see terminal_host.h).
//
// Everything a signal handler touches lives in static storage and is set up
// before the handler is installed: the saved modes and the cleanups.
#include "platform/terminal_host.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

namespace {

struct termios saved_modes;
bool have_saved_modes = false;

constexpr int signal_count = 3;
// Host signal of each Signal, in the enum's order.
constexpr int host_signal[signal_count] = {SIGTERM, SIGHUP, SIGINT};

// The cleanup of each Signal; read in the handler, hence lock-free atomics.
std::atomic<SignalCleanup> cleanups[signal_count];
static_assert(std::atomic<SignalCleanup>::is_always_lock_free);

void on_signal(int sig) {
    for (int i = 0; i < signal_count; ++i) {
        if (host_signal[i] != sig) continue;
        if (SignalCleanup c = cleanups[i].load(std::memory_order_relaxed)) c();
        break;
    }
    // Blocked while this handler runs, the signal arrives again as soon as
    // it returns, now with its default action.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

bool terminal_on_stdio() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

bool terminal_on_stderr() { return ::isatty(STDERR_FILENO) != 0; }

bool use_locale_charset() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

const char* program_name() { return program_invocation_short_name; }

bool save_terminal_modes() {
    have_saved_modes = ::tcgetattr(STDIN_FILENO, &saved_modes) == 0;
    return have_saved_modes;
}

void restore_terminal_modes() {
    if (have_saved_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

void write_stdout_raw(const char* bytes, size_t n) {
    const ssize_t ignored = ::write(STDOUT_FILENO, bytes, n);
    (void)ignored;
}

void end_on_signals(std::initializer_list<Signal> signals, SignalCleanup cleanup) {
    for (Signal s : signals) {
        const int i = int(s);
        cleanups[i].store(cleanup, std::memory_order_relaxed);
        struct sigaction sa{};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(host_signal[i], &sa, nullptr);
    }
}

void ignore_interrupt() { ::signal(SIGINT, SIG_IGN); }

void raise_interrupt() { ::raise(SIGINT); }

}  // namespace plat
