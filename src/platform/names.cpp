// platform: DOS names on the host file system. DOS names are case-insensitive,
// ignore trailing blanks and may carry a drive letter; host names are none of
// that, so every DOS name is resolved against the directory entries that exist.
#include "platform/host.h"

#include <cerrno>
#include <dirent.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The entry of directory `dir` whose name equals `name` ignoring case; when
// several do, the smallest in byte order, so the choice does not depend on
// the directory's order. Empty when there is none.
std::string case_insensitive_entry(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    host::count(host::counters.other);
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (best.empty() || best > e->d_name) best = e->d_name;
    }
    ::closedir(d);
    return best;
}

}  // namespace

std::string host_path(const char* dos_path) {
    if (!dos_path) return {};
    std::string_view p(dos_path);
    bool had_drive = false;
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        p.remove_prefix(2);
        had_drive = true;
    }
    const bool absolute = !p.empty() && is_separator(p[0]);

    std::string out = absolute ? "/" : "";
    bool resolving = true;  // false once a component is missing: nothing below it exists
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && is_separator(p[i])) ++i;
        size_t j = i;
        while (j < p.size() && !is_separator(p[j])) ++j;
        std::string_view comp = p.substr(i, j - i);
        i = j;
        while (!comp.empty() && comp.back() == ' ') comp.remove_suffix(1);
        if (comp.empty()) continue;

        std::string name(comp);
        if (resolving && name != "." && name != "..") {
            std::string candidate = out + name;
            struct stat st;
            host::count(host::counters.other);
            if (::lstat(candidate.c_str(), &st) != 0) {
                std::string found;
                if (errno == ENOENT) found = case_insensitive_entry(out, name);
                if (found.empty())
                    resolving = false;
                else
                    name = found;
            }
        }
        out += name;
        out += '/';
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty() && had_drive) out.assign(1, '.');
    return out;
}

namespace host {

std::string parent_dir(const std::string& hp) {
    size_t slash = hp.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hp.substr(0, slash);
}

Err path_error(int e, const std::string& hp) {
    switch (e) {
    case ENOENT: {
        struct stat st;
        count(counters.other);
        std::string dir = parent_dir(hp);
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? file_not_found : path_not_found;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return path_not_found;
    case EMFILE:
    case ENFILE:
        return too_many_open;
    case ENOSPC:
    case EDQUOT:
        return disk_full;
    case EEXIST:
        return file_exists;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY, ...
        return access_denied;
    }
}

}  // namespace host
}  // namespace plat

namespace plat {

std::string full_path(const char* dos_path) {
    std::string hp = host_path(dos_path);
    if (!hp.empty() && hp[0] == '/') return hp;
    char cwd[4096];
    host::count(host::counters.other);
    if (::getcwd(cwd, sizeof cwd) == nullptr) return hp;
    return std::string(cwd) + (hp.empty() || hp == "." ? "" : "/" + hp);
}

}  // namespace plat
