// Program replacement: the current directory first, then PATH, with the
// argument strings as given (argument 0 included).
#include "fixture.h"

#include <cstdlib>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace plat;

using Exec = PlatformTest;

void hook() { std::ofstream("hook.txt") << "called"; }

std::vector<std::string> lines(const std::string& host_name) {
    std::ifstream in(host_name);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs replace_program in a child whose current directory is `cwd` and PATH
// is `path`; the child's exit status, or 200 + the error when it returned.
int run_child(const std::string& cwd, const std::string& path, const char* program,
              const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(199);
        setenv("PATH", path.c_str(), 1);
        set_before_replace(hook);
        Err e = replace_program(program, args);
        _exit(200 + e);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void install_stub(const fs::path& where) {
    fs::copy_file(PLATFORM_ARGV_STUB, where, fs::copy_options::overwrite_existing);
    fs::permissions(where, fs::perms::owner_all);
}

TEST_F(Exec, CurrentDirectoryFirstThenPath) {
    fs::create_directories("work");
    fs::create_directories("bin");
    const std::string work = (dir_ / "work").string();
    const std::string bin = (dir_ / "bin").string();
    install_stub(dir_ / "bin" / "Portico.exe");

    // Only along PATH.
    ASSERT_EQ(run_child(work, "/nonexistent:" + bin, "portico.exe", {"sell.exe", "sell"}), 0);
    EXPECT_EQ(lines("work/args.txt"),
              (std::vector<std::string>{"exe=" + bin + "/Portico.exe", "sell.exe", "sell"}));
    EXPECT_EQ(lines("work/hook.txt"), std::vector<std::string>{"called"});

    // In the current directory as well: that one wins.
    install_stub(dir_ / "work" / "PORTICO.EXE");
    ASSERT_EQ(run_child(work, bin, "portico.exe", {"NEWBASE.exe", "newbase"}), 0);
    EXPECT_EQ(lines("work/args.txt"),
              (std::vector<std::string>{"exe=" + work + "/PORTICO.EXE", "NEWBASE.exe", "newbase"}));
}

TEST_F(Exec, MissingProgramReturnsAndLeavesHookUncalled) {
    fs::create_directories("empty");
    const std::string empty = (dir_ / "empty").string();
    EXPECT_EQ(run_child(empty, empty, "tilo.exe", {"NEWBASE.exe", "newbase"}), 200 + file_not_found);
    EXPECT_FALSE(fs::exists("empty/hook.txt"));

    // A file that cannot be executed does not count as the program.
    put("empty/tilo.exe", "not a program");
    fs::permissions("empty/tilo.exe", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run_child(empty, empty, "tilo.exe", {"NEWBASE.exe", "newbase"}), 200 + file_not_found);
}

}  // namespace
