// platform: directory search with DOS wildcards.
//
// DOS compares a name with a pattern as two blank-padded parts, the name
// (8 characters) and the extension (3): '*' fills the rest of its part with
// '?', and '?' matches any character, including the padding. So '?' matches a
// character or nothing at the end of a part, characters after a '*' in the
// same part do not count, "*.*" matches names without a dot and "*" only names
// without an extension. Host names may be longer than 8.3; the same rules are
// applied to parts of any length, the extension being what follows the last
// dot.
//
// Search results: find_first answers path_not_found when the pattern's
// directory does not exist and file_not_found when nothing matches;
// find_next answers no_more_files after the last match.
#include "platform/host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

namespace plat {

namespace {

bool part_matches(std::string_view pattern, std::string_view name) {
    size_t n = 0;
    for (char pc : pattern) {
        if (pc == '*') return true;
        if (pc == '?') {
            if (n < name.size()) ++n;
            continue;
        }
        if (n >= name.size()) return false;
        if (std::tolower(static_cast<unsigned char>(pc)) != std::tolower(static_cast<unsigned char>(name[n])))
            return false;
        ++n;
    }
    return n == name.size();
}

void split(std::string_view s, std::string_view* base, std::string_view* ext) {
    size_t dot = s.find_last_of('.');
    if (dot == std::string_view::npos) {
        *base = s;
        *ext = {};
    } else {
        *base = s.substr(0, dot);
        *ext = s.substr(dot + 1);
    }
}

}  // namespace

bool wildcard_match(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    std::string_view pb, pe, nb, ne;
    split(pattern, &pb, &pe);
    split(name, &nb, &ne);
    return part_matches(pb, nb) && part_matches(pe, ne);
}

namespace host {

Err HostFiles::find_first(const char* dos_pattern, FindState* state, FindData* out) {
    state->matches.clear();
    state->next = 0;
    *out = FindData{};
    if (!dos_pattern) return file_not_found;

    std::string all(dos_pattern);
    size_t cut = all.find_last_of("\\/");
    if (cut == std::string::npos && all.size() >= 2 && all[1] == ':') cut = 1;
    std::string dir_part = cut == std::string::npos ? "" : all.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? all : all.substr(cut + 1);
    while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();

    std::string dir = dir_part.empty() ? "." : host_path(dir_part.c_str());
    if (dir.empty()) dir.assign(1, '.');
    count(counters.other);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno == EMFILE || errno == ENFILE ? too_many_open : path_not_found;

    while (dirent* e = ::readdir(d)) {
        // Dot-files are hidden entries; "." and ".." are directories anyway.
        if (e->d_name[0] == '.') continue;
        if (!wildcard_match(pattern.c_str(), e->d_name)) continue;
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        count(counters.other);
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        FindData f;
        f.name = e->d_name;
        f.size = st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
        f.stamp = dos_stamp(st.st_mtime);
        state->matches.push_back(std::move(f));
    }
    ::closedir(d);

    // Directory order differs between file systems; name order does not.
    std::sort(state->matches.begin(), state->matches.end(),
              [](const FindData& a, const FindData& b) { return a.name < b.name; });
    if (state->matches.empty()) return file_not_found;
    return find_next(state, out);
}

Err HostFiles::find_next(FindState* state, FindData* out) {
    if (state->next >= state->matches.size()) return no_more_files;
    *out = state->matches[state->next++];
    return ok;
}

}  // namespace host
}  // namespace plat
