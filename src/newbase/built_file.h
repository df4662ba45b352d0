// newbase: record files that are filled before anybody may see them (the
// chart of accounts, the lay-away index). Such a file is created under its
// build name beside the real one, filled in exclusive use with its changes
// kept in the node cache, closed, and only then given its real name, so that
// a run cut short leaves either no file or the whole one, and never a half
// filled file that the next run would take as present.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace newbase {

struct BuiltFile {
    bf::Fcb fcb;
    const char* path = nullptr;   // the real name
    std::string built;            // the build name
};

// Creates the build file of `path`, open for filling; a build file that an
// interrupted run left behind goes first. Answers the create's status.
eng::Status begin_build(BuiltFile* b, const char* path, void* work_area, uint16_t work_size);
// Closes the filled build file: the close's status. After a failure the
// build file is given up (abandon_build).
eng::Status close_build(BuiltFile* b);
// Gives the closed build file its real name, durably and never over a file
// of that name (-29 then); any other failure is -8 (disk full) or -4. After a
// failure the build file is gone.
eng::Status publish_build(BuiltFile* b);
// Lets the build file go without publishing it.
void abandon_build(BuiltFile* b);

}  // namespace newbase
