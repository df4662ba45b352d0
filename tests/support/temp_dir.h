// Scratch directories of the tests: a fresh empty directory under the system's
// temporary directory, removed with everything in it when the owner goes; and a
// variant that is also the current directory while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tsup {

// Where a scratch directory is made: the system's temporary directory, or
// memory (/dev/shm, when the machine has it) for tests that commit files
// thousands of times and need no more than the order of the changes.
enum class Place { temp, memory };

inline std::filesystem::path scratch_base(Place place) {
    std::error_code ec;
    if (place == Place::memory && std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tillora_test", Place place = Place::temp) {
        std::string tmpl = (scratch_base(place) / (std::string(prefix) + "_XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a scratch directory from " << tmpl;
            return;
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // The host path of `name` inside the directory.
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A scratch directory that is the current directory until it goes.
class InTempDir : public TempDir {
public:
    explicit InTempDir(std::string_view prefix = "tillora_test", Place place = Place::temp) : TempDir(prefix, place) {
        std::error_code ec;
        old_ = std::filesystem::current_path(ec);
        if (!path().empty()) std::filesystem::current_path(path(), ec);
    }
    ~InTempDir() {
        std::error_code ec;
        if (!old_.empty()) std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

}  // namespace tsup
