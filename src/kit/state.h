// kit (internal): state shared by the kit's own files. Not for use outside src/kit.
#pragma once

#include "kit/kit.h"

namespace kit::detail {

// Set by every change of the video memory or cursor, cleared when shown.
extern bool dirty;

// The video memory for loading a saved screen into it.
Video& memory_for_load();

// Takes the terminal into use (terminal.cpp); nullptr when there is none (the
// reason is then on standard error).
Backend* start_terminal();

}  // namespace kit::detail
