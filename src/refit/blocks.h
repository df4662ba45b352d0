// refit (internal): the control blocks of the files a step works on. A file
// whose close fails stays open in the engine, and blocks of it in the node
// cache belong to its control block; that block is set aside untouched for the
// rest of the run and a fresh one serves the next file.
#pragma once

#include "engine/engine.h"

namespace refit {

class Block {
public:
    eng::Fcb* get();
    // Closes the file; a failure is reported (file-error report, location
    // `name` and `line`) and answers false.
    bool close(const char* name, int line);

private:
    eng::Fcb* fcb_ = nullptr;
};

}  // namespace refit
