// Test fixture: each test runs in a fresh, empty current directory that is
// removed afterwards; helpers create and read files directly on the host,
// independently of the code under test.
#pragma once

#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { plat::set_files(nullptr); }
    void TearDown() override { plat::set_files(nullptr); }

    static void put(const std::string& host_name, const std::string& contents) {
        std::ofstream(host_name, std::ios::binary) << contents;
    }
    static std::string get(const std::string& host_name) {
        std::ifstream in(host_name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Entry names of a host directory.
    static std::set<std::string> entries(const std::string& host_dir = ".") {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(host_dir)) names.insert(e.path().filename().string());
        return names;
    }

    tsup::InTempDir scratch_{"platform_test"};
    fs::path dir_ = scratch_.path();
};
