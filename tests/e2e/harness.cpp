// End-to-end harness on tmux.
#include "harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

// Every tmux call runs with a UTF-8 locale, outside any tmux the tests
// themselves might run in.
constexpr char tmux_prefix[] = "env -u TMUX LC_ALL=C.UTF-8 LANG=C.UTF-8 tmux -u";

// The interval between polls in every wait. With the default 15000 ms timeout, a wait checks 601
// times at most.
constexpr int poll_ms = 25;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

const char* const no_tmux_message =
    "tmux is not installed: the terminal tests need it (scripts/setup.sh installs it)";

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'. Quoting an already quoted string nests correctly.
std::string quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    q += "'";
    return q;
}

// Only standard output is captured; standard error goes wherever the command sends it. The status
// is -1 when popen fails or the command did not exit normally.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = ::pclose(p);
    if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool tmux_available() {
    int status = -1;
    run("tmux -V > /dev/null 2>&1", &status);
    return status == 0;
}

Pane::Pane(const std::string& dir, const std::string& command, int cols, int rows) : dir_(dir) {
    // The process id plus a per-process counter gives each Pane its own server socket, even across
    // test processes running in parallel.
    static std::atomic<int> serial{0};
    socket_ = "tillora-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    status_file_ = dir + "/.pane-status-" + socket_;
    // Removes any stale status file so that wait_end cannot read an old status.
    std::remove(status_file_.c_str());
    // After the command the shell notes its status and stays, silent, so
    // that the screen holds exactly what the command left on it.
    const std::string wrapped =
        command + "\necho $? > " + quote(status_file_) + "; exec sleep 3600";
    const std::string conf = dir + "/.tmux-" + socket_ + ".conf";
    {
        std::ofstream c(conf);
        // No status line, so all rows belong to the pane. Escape-time 0 delivers Escape at once
        // instead of holding it for a sequence. History-limit 0 keeps captures to the visible
        // screen.
        c << "set -g status off\n"
             "set -g default-terminal tmux-256color\n"
             "set -g escape-time 0\n"
             "set -g history-limit 0\n";
    }
    int status = -1;
    // Detached session of the given size in dir. The command is quoted twice: once as the argument
    // of sh -c, and again for the shell that popen runs.
    run(std::string(tmux_prefix) + " -L " + socket_ + " -f " + quote(conf) + " new-session -d -x " +
            std::to_string(cols) + " -y " + std::to_string(rows) + " -c " + quote(dir) +
            " -e LC_ALL=C.UTF-8 -e LANG=C.UTF-8 " + quote("sh -c " + quote(wrapped)) + " 2>&1",
        &status);
    // The server has read the file by the time new-session returns, so it can go at once.
    std::remove(conf.c_str());
    started_ = status == 0;
    if (started_) {
        // The socket path is asked from the server so the destructor can delete the file; trailing
        // newlines are trimmed.
        socket_path_ = tmux("display-message -p '#{socket_path}'");
        while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
    }
}

// The server goes, and its socket with it (tmux leaves the file behind).
Pane::~Pane() {
    // Sent even when the pane never started; errors are discarded.
    tmux("kill-server");
    if (!socket_path_.empty()) std::remove(socket_path_.c_str());
    std::remove(status_file_.c_str());
}

std::string Pane::tmux(const std::string& args, int* status) {
    return run(std::string(tmux_prefix) + " -L " + socket_ + " " + args + " 2>/dev/null", status);
}

void Pane::keys(std::initializer_list<std::string> names) {
    // Each key is sent with its own send-keys call, in the order given.
    for (const std::string& k : names) tmux("send-keys -t 0 " + quote(k));
}

// -l sends the text as characters, so "Enter" would arrive as five letters and not as a key.
void Pane::type(const std::string& text) { tmux("send-keys -t 0 -l " + quote(text)); }

std::string Pane::screen() { return tmux("capture-pane -p -t 0"); }

std::vector<std::string> Pane::rows() {
    std::vector<std::string> lines;
    std::istringstream in(screen());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string Pane::row(int r) {
    const std::vector<std::string> all = rows();
    // A row outside the captured screen gives an empty string.
    return r >= 0 && size_t(r) < all.size() ? all[size_t(r)] : std::string();
}

std::string Pane::row_with_attributes(int r) {
    // -e keeps the SGR sequences, and equal -S and -E values capture just row r.
    return tmux("capture-pane -p -e -t 0 -S " + std::to_string(r) + " -E " + std::to_string(r));
}

// Checks once before the first pause, even with a zero timeout. The waited count adds only sleep
// time, so real time can exceed timeout_ms by the cost of the tmux calls.
bool Pane::wait_for(const std::string& text, int timeout_ms) {
    for (int waited = 0;; waited += poll_ms) {
        if (screen().find(text) != std::string::npos) return true;
        if (waited >= timeout_ms) return false;
        pause_ms(poll_ms);
    }
}

bool Pane::wait_gone(const std::string& text, int timeout_ms) {
    for (int waited = 0;; waited += poll_ms) {
        if (screen().find(text) == std::string::npos) return true;
        if (waited >= timeout_ms) return false;
        pause_ms(poll_ms);
    }
}

Ending Pane::wait_end(int timeout_ms) {
    Ending e;
    for (int waited = 0;; waited += poll_ms) {
        std::ifstream in(status_file_);
        int status = -1;
        // The file may exist before echo has written its number. A failed read is then just
        // retried.
        if (in >> status) {
            e.ended = true;
            e.status = status;
            // Deleted once read, so a second wait_end on the same pane times out with ended false.
            std::remove(status_file_.c_str());
            return e;
        }
        if (waited >= timeout_ms) return e;
        pause_ms(poll_ms);
    }
}

void Pane::resize(int cols, int rows) {
    tmux("resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

}  // namespace e2e
