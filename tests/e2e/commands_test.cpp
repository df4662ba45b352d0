// The three programs as commands: --help and --version answer on standard
// output with exit status 0, with no terminal at hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include "harness.h"
#include "support/temp_dir.h"

namespace {

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Standard input comes from /dev/null, so no terminal is attached. Output goes to files in dir,
// which are overwritten by each run and then read back. arg is inserted into the shell command
// unquoted.
Ran run(const std::string& dir, const std::string& program, const std::string& arg) {
    const std::string cmd = "cd " + e2e::quote(dir) + " && " + e2e::quote(program) + " " + arg +
                            " < /dev/null > out.txt 2> err.txt";
    const int status = std::system(cmd.c_str());
    auto read = [&dir](const char* name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // A run ended by a signal reports status -1, so every status check fails.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("out.txt"), read("err.txt")};
}

TEST(Commands, HelpAndVersionAnswerWithoutATerminal) {
    const struct {
        const char* name;
        const char* program;
        const char* usage;
    } programs[] = {
        {"newbase", NEWBASE_BIN, "usage: newbase [S|G|I]\n"},
        {"refit", REFIT_BIN, "usage: refit\n"},
        {"recfile", RECFILE_BIN, "usage: recfile COMMAND ...\n"},
    };
    tsup::TempDir dir("commands");
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const Ran help = run(dir.str(), p.program, "--help");
        EXPECT_EQ(help.status, 0);
        // rfind at position 0 returns 0 only when the usage line starts the output.
        EXPECT_EQ(help.out.rfind(p.usage, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
        const Ran version = run(dir.str(), p.program, "--version");
        EXPECT_EQ(version.status, 0);
        // The whole version output must be exactly this one line.
        EXPECT_EQ(version.out, std::string(p.name) + " " + TILLORA_RELEASE + " (data version 4.05)\n");
        EXPECT_EQ(version.err, "");
    }
}

}  // namespace
