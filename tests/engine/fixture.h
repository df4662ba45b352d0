// Helpers of the engine tests that share one file between users: an empty
// record file to start from, and a user's control block that closes itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../index/fixture.h"
#include "engine/engine.h"

namespace engt {

// Replaces whatever is at `path` with an empty record file: no keys but the
// system's own, low byte first.
inline void make_empty_file(const std::string& path) {
    std::remove(path.c_str());
    bf::Fcb f;
    uint8_t buf[64] = {};
    ASSERT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', 1, nullptr), 0);
    ASSERT_EQ(eng::Mclose(&f), 0);
}

// One user's control block, closed when the user goes out of scope.
struct FileUser {
    bf::Fcb f;
    FileUser() = default;
    FileUser(const FileUser&) = delete;
    FileUser& operator=(const FileUser&) = delete;
    ~FileUser() {
        if (bf::is_open(f)) (void)eng::Mclose(&f);  // the test has said what it checks
    }
};

// A user of a file whose records are a code (key 1) and a note: record n is
// "K" and four digits, with 150 letters of note.
struct NoteUser : FileUser {
    uint8_t buf[512] = {};
    char code[8] = {};
    char note[200] = {};
    eng::FieldDesc list[3] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 'N', 'N', 0, 200, 0, note},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
    eng::Status add(int n) {
        std::snprintf(code, sizeof code, "K%04d", n);
        std::memset(note, 'a' + n % 26, 150);
        return eng::Madd(&f, list);
    }
};

}  // namespace engt
