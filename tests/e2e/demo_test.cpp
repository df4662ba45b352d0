// The screen library in a real terminal: the demo program in tmux.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"
#include "support/temp_dir.h"

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which the
// tests compare like any other content.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own scratch directory. Panes run there and the no-terminal test changes into
// it, so demo.out, demo.pid, stderr.txt and stty.txt all land in it for file() to read back.
class Demo : public ::testing::Test {
protected:
    // An assertion and not a skip: without tmux every test in this fixture fails and shows the
    // message.
    void SetUp() override { ASSERT_TRUE(e2e::tmux_available()) << e2e::no_tmux_message; }

    // The demo with its standard error kept in a file.
    std::string demo(const std::string& args = "") const {
        // The redirection is relative, so stderr.txt lands in the shell's working directory, which
        // is dir in every test here.
        return e2e::quote(E2E_DEMO_BIN) + (args.empty() ? "" : " " + args) + " 2> stderr.txt";
    }
    std::string file(const std::string& name) const { return read_file(dir + "/" + name); }

    // 132 help screens whose first line reads "Help screen nnn".
    void write_help_file() const {
        // Binary mode writes the pages as raw fixed-size blocks with no newline translation, so
        // page k starts at k times the page size.
        std::ofstream out(dir + "/Help.Tlo", std::ios::binary);
        for (int k = 0; k < 132; ++k) {
            std::string page(1260, ' ');
            // Pads the number to three digits: 5 gives "Help screen 005", 78 gives "078" and 131
            // gives "131".
            const std::string title = "Help screen " + std::string(k < 10 ? "00" : k < 100 ? "0" : "") + std::to_string(k);
            // Overwrites the start of the blank page, so every page keeps exactly 1260 bytes.
            page.replace(0, title.size(), title);
            out << page;
        }
    }

    // Declared before dir because dir is initialised from scratch.str(), and members are
    // initialised in declaration order.
    tsup::TempDir scratch{"e2e_demo"};
    std::string dir = scratch.str();
};

TEST_F(Demo, DialogsInARealTerminal) {
    write_help_file();
    e2e::Pane pane(dir, demo());
    ASSERT_TRUE(pane.started());
    // The 28-character question starts at column 10 and ends two columns before the prompt at 40,
    // hence the two spaces before the default Y.
    ASSERT_TRUE(pane.wait_for("Create the demo files (Y/N)?  Y")) << pane.screen();

    // The frame: box characters all round, bright white on blue (0x1F).
    const std::vector<std::string> rows = pane.rows();
    // The pane defaults to 80 x 25, so capture-pane gives one line per row.
    ASSERT_EQ(rows.size(), 25u) << pane.screen();
    // Two corners and 78 horizontal lines fill the 80 columns.
    EXPECT_EQ(rows[0], "┌" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "─"; return s; }() + "┐");
    // Box characters take three bytes each in UTF-8, so the edges are compared three bytes at a
    // time.
    EXPECT_EQ(rows[24].substr(0, 3), "└");
    EXPECT_EQ(rows[24].substr(rows[24].size() - 3), "┘");
    for (int r = 1; r < 24; ++r) {
        EXPECT_EQ(rows[size_t(r)].substr(0, 3), "│") << "row " << r;
        EXPECT_EQ(rows[size_t(r)].substr(rows[size_t(r)].size() - 3), "│") << "row " << r;
    }
    const std::string top = pane.row_with_attributes(0);
    EXPECT_NE(top.find("\033[97m"), std::string::npos) << "bright white: " << top.substr(0, 40);
    EXPECT_NE(top.find("\033[44m"), std::string::npos) << "on blue: " << top.substr(0, 40);
    // The status lines in black on white (0x70).
    const std::string status = pane.row_with_attributes(22);
    EXPECT_NE(status.find("\033[30m\033[47mEnter N to re-start the system"), std::string::npos) << status;

    // Ctrl-C is an ordinary key while break checking is off; 'n' answers N.
    pane.keys({"C-c", "n"});
    // Had Ctrl-C broken the program, this answer would never be shown.
    ASSERT_TRUE(pane.wait_for("Answer: N")) << pane.screen();

    // The edit field: the first key replaces the old name; type 6 is upper case.
    ASSERT_TRUE(pane.wait_for("old name")) << pane.screen();
    // Sent as literal characters; the first one, 'a', replaces the whole old name.
    pane.type("abc");
    // Three Lefts move from after 'c' onto 'a', and Delete removes it, leaving "bc".
    pane.keys({"Left", "Left", "Left", "Delete", "Enter"});
    // The stored name is padded with spaces to the field's 20 characters and shown upper case; key
    // 13 is the Enter that ended the edit.
    ASSERT_TRUE(pane.wait_for("Stored: [BC                  ] key 13")) << pane.screen();

    // F10 at the acknowledgement opens help topic 5; F2 pages on; Esc leaves.
    ASSERT_TRUE(pane.wait_for("ERROR"));
    pane.keys({"F10"});
    // Topic 5 shows the page numbered 005 in the help file written above.
    ASSERT_TRUE(pane.wait_for("Help screen 005")) << pane.screen();
    EXPECT_NE(pane.row(0).find("HELP"), std::string::npos);
    EXPECT_NE(pane.row(22).find("Return    Next      Previous  Edit Box  Menu      Hoz. Menu"), std::string::npos);
    pane.keys({"F2"});
    ASSERT_TRUE(pane.wait_for("Help screen 006")) << pane.screen();
    pane.keys({"e"});
    ASSERT_TRUE(pane.wait_for("Help screen 078")) << pane.screen();
    pane.keys({"Escape"});
    // Escape restores the screen that help covered.
    ASSERT_TRUE(pane.wait_for("Stored: [BC")) << "the screen under help comes back";
    EXPECT_EQ(pane.screen().find("Help screen"), std::string::npos);

    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Press Any Key To Continue")) << pane.screen();
    // 'x' is key 120, the last line expected in demo.out.
    pane.keys({"x"});
    const e2e::Ending end = pane.wait_end();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(file("demo.out"), "answer N\nname [BC                  ] key 13\nacknowledged\nlast key 120\n");
    // Nothing may reach standard error during the whole dialog.
    EXPECT_EQ(file("stderr.txt"), "");
    // The last screen stays, as it did on the PC.
    EXPECT_NE(pane.screen().find("Done."), std::string::npos);
}

// Each tmux key name is paired with the four hex digits the demo prints. Special keys carry their
// code in the high byte, and characters carry theirs in the low byte, as with F1 at 3B00 and 'a'
// at 0061.
TEST_F(Demo, KeysArriveAsTheSystemsKeyCodes) {
    struct Key {
        const char* tmux_name;
        const char* code;
    } keys[] = {
        {"F1", "3B00"},    {"F2", "3C00"},    {"F3", "3D00"},   {"F4", "3E00"},     {"F5", "3F00"},
        {"F6", "4000"},    {"F7", "4100"},    {"F8", "4200"},   {"F9", "4300"},     {"F10", "4400"},
        {"F11", "8500"},   {"F12", "8600"},   {"S-F1", "5400"}, {"S-F10", "5D00"},  {"Up", "4800"},
        {"Down", "5000"},  {"Left", "4B00"},  {"Right", "4D00"}, {"PPage", "4900"}, {"NPage", "5100"},
        {"Home", "4700"},  {"End", "4F00"},   {"IC", "5200"},   {"DC", "5300"},     {"BTab", "0F00"},
        {"C-PPage", "8400"}, {"C-NPage", "7600"}, {"Enter", "000D"}, {"Tab", "0009"}, {"BSpace", "0008"},
        {"Escape", "001B"}, {"C-j", "000A"},  {"a", "0061"},
    };
    e2e::Pane pane(dir, demo("keys"));
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("Press keys; q ends")) << pane.screen();
    std::string expected;
    int n = 0;
    for (const Key& k : keys) {
        pane.keys({k.tmux_name});
        // One at a time, so that Esc is not read as the start of a sequence.
        ASSERT_TRUE(pane.wait_for("Key " + std::to_string(++n) + ":")) << k.tmux_name;
        expected += std::string(k.code) + "\n";
    }
    pane.keys({"q"});
    ASSERT_TRUE(pane.wait_end().ended);
    // The loop writes each key before testing for 'q', so q's code 0071 ends the file.
    EXPECT_EQ(file("demo.out"), expected + "0071\n");
}

TEST_F(Demo, SmallTerminalIsAskedToGrow) {
    // A 60 x 20 pane, smaller than the 80 x 25 the program needs.
    e2e::Pane pane(dir, demo("keys"), 60, 20);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("Enlarge the terminal to 80 x 25 (now 60 x 20)")) << pane.screen();
    // Had 'x' been taken, demo.out would hold 0078 before the 0071.
    pane.keys({"x"});  // ignored while too small
    pane.resize(80, 25);
    ASSERT_TRUE(pane.wait_for("Press keys; q ends")) << pane.screen();
    EXPECT_EQ(pane.screen().find("Enlarge"), std::string::npos);
    pane.keys({"q"});
    const e2e::Ending end = pane.wait_end();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(file("demo.out"), "0071\n");
}

// With standard input from /dev/null and standard output to a file, the program finds no terminal.
// It must write nothing to standard output, exit with status 2, and put exactly one line on
// standard error.
TEST_F(Demo, NoTerminalIsOneLineAndStatus2) {
    int status = -1;
    e2e::run("cd " + e2e::quote(dir) + " && " + demo() + " < /dev/null > stdout.txt", &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(file("stdout.txt"), "");
    const std::string err = file("stderr.txt");
    EXPECT_NE(err.find("terminal"), std::string::npos) << err;
    // The first newline is the last character, so the message is a single line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// However the program ends, the shell after it finds the terminal in its
// normal modes again.
TEST_F(Demo, TerminalIsRestoredAfterTheProgram) {
    struct Case {
        const char* name;
        const char* args;
        const char* key;   // typed to end it, or empty
        int signal;        // sent to end it, or 0
    } cases[] = {
        {"normal end", "keys", "q", 0},
        {"SIGTERM", "wait", "", SIGTERM},
        {"SIGHUP", "wait", "", SIGHUP},
        {"Ctrl-C with break checking on", "wait", "C-c", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so that a file left by an earlier case cannot pass the check.
        std::remove((dir + "/stty.txt").c_str());
        // stty runs in the same shell after the demo, on the same terminal, so it reports the
        // modes the demo left behind.
        const std::string cmd = demo(c.args) + "; stty -a > stty.txt";
        e2e::Pane pane(dir, "sh -c " + e2e::quote(cmd));
        ASSERT_TRUE(pane.started());
        // Waiting for the screen text also ensures that wait mode has already written demo.pid,
        // which it does before starting the screen.
        ASSERT_TRUE(pane.wait_for(c.args == std::string("keys") ? "Press keys" : "Waiting for a key")) << pane.screen();
        if (c.signal != 0) {
            const int pid = std::atoi(file("demo.pid").c_str());
            ASSERT_GT(pid, 0);
            ::kill(pid, c.signal);
        } else {
            pane.keys({c.key});
        }
        // The status file is written only after stty has run, so stty.txt is complete here.
        ASSERT_TRUE(pane.wait_end().ended);
        std::istringstream modes(file("stty.txt"));
        // stty -a prints a mode that is off with a leading '-', as in "-icanon", so a bare
        // "icanon" token means the mode is on.
        std::set<std::string> words{std::istream_iterator<std::string>(modes), std::istream_iterator<std::string>()};
        // Empty means stty.txt was missing or empty.
        ASSERT_FALSE(words.empty());
        for (const char* m : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"})
            EXPECT_TRUE(words.count(m)) << m << " is off after the program";
    }
}

}  // namespace
