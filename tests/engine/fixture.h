// Helpers of the engine tests that share one file between users: an empty
// record file to start from, and a user's control block that closes itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

}  // namespace engt
