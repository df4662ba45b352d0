// Test fixture: each test runs in a fresh, empty current directory that is
// removed afterwards; helpers create and read files directly on the host,
// independently of the code under test.
#pragma once

#include "platform/platform.h"

#include <gtest/gtest.h>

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
    void SetUp() override {
        old_cwd_ = fs::current_path();
        std::string tmpl = (fs::temp_directory_path() / "platform_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::current_path(dir_);
        plat::set_files(nullptr);
    }
    void TearDown() override {
        plat::set_files(nullptr);
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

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

    fs::path old_cwd_;
    fs::path dir_;
};
