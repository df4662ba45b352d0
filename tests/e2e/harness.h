// End-to-end harness: runs a program of ours in a real terminal, a tmux pane
// of 80 x 25 on a tmux server of its own (its own socket, killed at the end),
// types keys into it and reads the screen back.
//
//   e2e::Pane pane(dir, "'/path/to/program' arg");
//   ASSERT_TRUE(pane.wait_for("Create the demo files"));
//   pane.keys({"n"});
//   pane.keys({"F10"});            // tmux key names: F1, S-F1, Up, PPage, BTab, ...
//   std::string row = pane.row(0);
//
// The harness installs nothing: without tmux, `tmux_available` is false and
// the tests say so.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace e2e {

// Whether a tmux program can be run.
bool tmux_available();
// The message a test shows when tmux is missing.
extern const char* const no_tmux_message;

// Runs `command` through the shell and returns its standard output and exit status.
std::string run(const std::string& command, int* status = nullptr);
// The text quoted for the shell.
std::string quote(const std::string& text);

// How a pane's command ended.
struct Ending {
    bool ended = false;
    int status = -1;    // exit status; 128 + n after signal n
};

class Pane {
public:
    // Starts `command` (a shell command line) in `dir` in a terminal of
    // `cols` x `rows`, with a UTF-8 locale. When the command ends, the pane
    // keeps the screen it left.
    Pane(const std::string& dir, const std::string& command, int cols = 80, int rows = 25);
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    bool started() const { return started_; }

    // Sends keys by their tmux names, one after the other.
    void keys(std::initializer_list<std::string> names);
    // Sends the characters of `text` as typed.
    void type(const std::string& text);

    // The screen as text, one line per row, without attributes.
    std::string screen();
    std::vector<std::string> rows();
    std::string row(int r);
    // One row with the terminal's attribute sequences (SGR) in it.
    std::string row_with_attributes(int r);

    // Polls the screen until `text` appears (true) or `timeout_ms` passes.
    bool wait_for(const std::string& text, int timeout_ms = 15000);
    // Polls until `text` is gone.
    bool wait_gone(const std::string& text, int timeout_ms = 15000);
    // Polls until the command has ended.
    Ending wait_end(int timeout_ms = 15000);

    void resize(int cols, int rows);

private:
    std::string tmux(const std::string& args, int* status = nullptr);

    std::string socket_;
    std::string socket_path_;
    std::string dir_;
    std::string status_file_;
    bool started_ = false;
};

}  // namespace e2e
