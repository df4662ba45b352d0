// The host side of the terminal: the terminal test, the saved modes, and the
// signals that restore the terminal before they end the program. Each case
// runs in a child process, whose standard input and output are a pseudo
// terminal or a pipe as the case needs.
#include "platform/terminal_host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo terminal; the test keeps both ends open, so the modes a child sets
// on it outlive the child.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    bool ok() const { return slave >= 0; }
};

struct Outcome {
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string out;     // what it wrote to standard output (a pipe)
};

// Runs `body` in a child with `in` as standard input and, when `out` is -1, a
// pipe as standard output that is read back. The child exits with what body
// returns.
template <class Body>
Outcome run_child(int in, int out, Body body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out >= 0 ? out : pipe_fds[1], STDOUT_FILENO) < 0) ::_exit(120);
        ::_exit(body());
    }
    ::close(pipe_fds[1]);
    Outcome o;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) o.out.append(buf, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return o;
    if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { (void)::pipe(fds); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

TEST(TerminalHost, TerminalOnlyWhenBothStdinAndStdoutAreOne) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Pipe in, out;
    struct Case {
        bool in_tty, out_tty, expected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stdin tty " << c.in_tty << ", stdout tty " << c.out_tty);
        const Outcome o = run_child(c.in_tty ? pty.slave : in.fds[0], c.out_tty ? pty.slave : out.fds[1],
                                    [] { return plat::terminal_on_stdio() ? 1 : 0; });
        EXPECT_EQ(o.exit_code, c.expected ? 1 : 0);
    }
}

TEST(TerminalHost, RestorePutsBackTheModesSavedLast) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    struct termios original;
    ASSERT_EQ(::tcgetattr(pty.slave, &original), 0);
    const tcflag_t cooked = ICANON | ECHO | ISIG;
    ASSERT_EQ(original.c_lflag & cooked, cooked);

    struct Case {
        const char* name;
        bool restore;           // restore after going raw
        bool later_save_fails;  // a later save without a terminal on stdin
        bool cooked_after;
    } cases[] = {
        {"restored", true, false, true},
        {"not restored", false, false, false},
        {"a failed save forgets the modes", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &original), 0);
        Pipe no_tty;
        const Outcome o = run_child(pty.slave, -1, [&] {
            if (!plat::save_terminal_modes()) return 10;
            struct termios raw = original;
            raw.c_lflag &= ~cooked;
            if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 11;
            if (c.later_save_fails) {
                const int tty = ::dup(STDIN_FILENO);
                if (::dup2(no_tty.fds[0], STDIN_FILENO) < 0 || plat::save_terminal_modes()) return 12;
                if (::dup2(tty, STDIN_FILENO) < 0) return 13;
            }
            if (c.restore) plat::restore_terminal_modes();
            return 0;
        });
        ASSERT_EQ(o.exit_code, 0);
        struct termios now;
        ASSERT_EQ(::tcgetattr(pty.slave, &now), 0);
        EXPECT_EQ(now.c_lflag & cooked, c.cooked_after ? cooked : tcflag_t(0));
    }
}

void write_restored() { plat::write_stdout_raw("restored", 8); }

TEST(TerminalHost, CaughtSignalRunsTheCleanupThenEndsTheProgramByIt) {
    Pipe in;
    struct Case {
        const char* name;
        void (*setup)();
        void (*send)();
        int ended_by;     // 0: the program goes on and exits
        const char* out;  // what the cleanup wrote
    } cases[] = {
        {"SIGTERM",
         [] { plat::end_on_signals({plat::Signal::terminate, plat::Signal::hangup}, write_restored); },
         [] { ::kill(::getpid(), SIGTERM); }, SIGTERM, "restored"},
        {"SIGHUP",
         [] { plat::end_on_signals({plat::Signal::terminate, plat::Signal::hangup}, write_restored); },
         [] { ::kill(::getpid(), SIGHUP); }, SIGHUP, "restored"},
        {"Ctrl-C", [] { plat::end_on_signals({plat::Signal::interrupt}, write_restored); },
         plat::raise_interrupt, SIGINT, "restored"},
        {"a signal not in the list keeps its default action",
         [] { plat::end_on_signals({plat::Signal::terminate}, write_restored); },
         [] { ::kill(::getpid(), SIGHUP); }, SIGHUP, ""},
        {"no cleanup", [] { plat::end_on_signals({plat::Signal::terminate}, nullptr); },
         [] { ::kill(::getpid(), SIGTERM); }, SIGTERM, ""},
        {"Ctrl-C ignored after being caught",
         [] {
             plat::end_on_signals({plat::Signal::interrupt}, write_restored);
             plat::ignore_interrupt();
         },
         plat::raise_interrupt, 0, ""},
        {"Ctrl-C caught again after being ignored",
         [] {
             plat::ignore_interrupt();
             plat::end_on_signals({plat::Signal::interrupt}, write_restored);
         },
         plat::raise_interrupt, SIGINT, "restored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_child(in.fds[0], -1, [&] {
            c.setup();
            c.send();
            return 0;
        });
        EXPECT_EQ(o.signal, c.ended_by);
        EXPECT_EQ(o.exit_code, c.ended_by == 0 ? 0 : -1);
        EXPECT_EQ(o.out, c.out);
    }
}

TEST(TerminalHost, LocaleCharsetTellsUtf8Apart) {
    Pipe in;
    struct Case {
        const char* locale;
        bool utf8;
    } cases[] = {{"C", false}, {"C.UTF-8", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const Outcome o = run_child(in.fds[0], -1, [&] {
            ::setenv("LC_ALL", c.locale, 1);
            return plat::use_locale_charset() ? 1 : 0;
        });
        EXPECT_EQ(o.exit_code, c.utf8 ? 1 : 0);
    }
}

TEST(TerminalHost, ProgramNameIsTheFileNameAlone) { EXPECT_STREQ(plat::program_name(), "platform_tests"); }

}  // namespace
