// platform: starting another program in place of this one.
//
// DOS looks for a program in the current directory first and then, when its
// name carries no drive or directory, along PATH. Both look-ups here are
// case-insensitive like every DOS name. The program is found before anything
// else happens, so that a program that is missing leaves this one running
// with its terminal untouched; only a found program triggers the
// before-replace hook and the exec.
#include "platform/host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

void (*before_replace)() = nullptr;

// A regular file this process may execute.
bool is_program(const std::string& hp) {
    struct stat st;
    host::count(host::counters.other);
    return !hp.empty() && ::stat(hp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(hp.c_str(), X_OK) == 0;
}

// A path exec will not look up along PATH.
std::string runnable(const std::string& hp) {
    if (hp.find('/') != std::string::npos) return hp;
    std::string r = "./";
    r += hp;
    return r;
}

// Host path of `program` in the current directory or along PATH; empty when
// it is nowhere.
std::string find_program(const char* program) {
    std::string here = host_path(program);
    if (is_program(here)) return runnable(here);
    if (std::strpbrk(program, "\\/:")) return {};

    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/bin:/usr/bin";
    size_t i = 0;
    for (;;) {
        size_t j = dirs.find(':', i);
        // An empty entry is the current directory. A PATH entry is a host
        // path; passing it through host_path leaves its existing components
        // as they are and resolves the program's name.
        const size_t end = j == std::string::npos ? dirs.size() : j;
        std::string entry = end == i ? std::string(1, '.') : dirs.substr(i, end - i);
        entry += '/';
        entry += program;
        std::string candidate = host_path(entry.c_str());
        if (is_program(candidate)) return runnable(candidate);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return {};
}

}  // namespace

void set_before_replace(void (*hook)()) { before_replace = hook; }

Err replace_program(const char* program, const std::vector<std::string>& args) {
    if (!program || !*program) return file_not_found;
    std::string target = find_program(program);
    if (target.empty()) return file_not_found;

    std::vector<char*> argv;
    std::string own_name = program;
    if (args.empty()) argv.push_back(own_name.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    if (before_replace) before_replace();
    host::count(host::counters.other);
    // execvp also runs a script without "#!" through the shell.
    ::execvp(target.c_str(), argv.data());
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return file_not_found;
    case EMFILE:
    case ENFILE:
        return too_many_open;
    default:  // EACCES, EPERM, ENOEXEC, ETXTBSY, E2BIG, ENOMEM, ...
        return access_denied;
    }
}

}  // namespace plat
