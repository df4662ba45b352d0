// platform: the PC's parallel printer ports on the host. Port n (0-based) is
// the host's parallel printer device "/dev/lp<n>" when it exists and is
// writable; otherwise its bytes are appended to the file "LPT<n+1>" in the
// current directory, so that nothing printed is lost on a machine without a
// printer. The file goes through the file services in use (platform.h), so
// the fault seam reaches it too.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace plat {

// Whether port `port` can take bytes now: its device is writable, or else the
// file "LPT<port+1>" is writable or can be created.
bool printer_writable(int port);

// Sends `n` bytes to the port. The port stays open between calls until
// printer_release; `done` receives the count that got through.
Err printer_write(int port, const void* bytes, size_t n, size_t* done);

// Closes what printer_write keeps open for the port (a no-op when nothing is
// open); answers the close's error, such as a deferred disk full.
Err printer_release(int port);

// Where the devices are looked for: "<prefix><n>", "/dev/lp" unless changed.
// Tests point it elsewhere so that they never reach a real printer; nullptr
// restores the default. Releases every open port.
void set_printer_device_prefix(const char* prefix);

}  // namespace plat
