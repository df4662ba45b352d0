// platform: parallel printer ports as the host's printer devices, or as
// files "LPT1", "LPT2"... in the current directory where there is no device.
// A port stays open from its first write to its release, so a report costs
// one open and one write per call rather than one per byte.
#include "platform/printer.h"

#include "platform/host.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int port_count = 256;
constexpr char default_prefix[] = "/dev/lp";

struct Port {
    int device_fd = -1;           // the device, when it is the destination
    Handle file = no_handle;      // else the "LPT<n+1>" file
    Files* files = nullptr;       // the services the file was opened through
    uint64_t end = 0;             // where the next bytes of the file go
};

Port ports[port_count];
std::string device_prefix = default_prefix;

bool valid_port(int port) { return port >= 0 && port < port_count; }

std::string device_path(int port) { return device_prefix + std::to_string(port); }

std::string file_name(int port) { return "LPT" + std::to_string(port + 1); }

// An existing device the program may write to.
bool device_writable(const std::string& path) {
    struct stat st;
    host::count(host::counters.other);
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    host::count(host::counters.other);
    return ::access(path.c_str(), W_OK) == 0;
}

// The port file can be written: it is writable, or its directory takes a new file.
bool file_writable(int port) {
    const std::string hp = host_path(file_name(port).c_str());
    struct stat st;
    host::count(host::counters.other);
    if (::stat(hp.c_str(), &st) == 0) {
        host::count(host::counters.other);
        return !S_ISDIR(st.st_mode) && ::access(hp.c_str(), W_OK) == 0;
    }
    const std::string dir = host::parent_dir(hp);
    host::count(host::counters.other);
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// Opens the port's file for appending, making it when it is missing.
Err open_file(int port, Port& p) {
    Files& f = files();
    const std::string name = file_name(port);
    Handle h = no_handle;
    Err e = f.open(name.c_str(), write_only, deny_none, &h);
    if (e == file_not_found) {
        Handle made = no_handle;
        e = f.create_new(name.c_str(), &made);
        if (e == ok) e = f.close(made);
        if (e == ok || e == file_exists) e = f.open(name.c_str(), write_only, deny_none, &h);
    }
    if (e != ok) return e;
    uint64_t size = 0;
    if ((e = f.size(h, &size)) != ok) {
        (void)f.close(h);  // the size error is the one to report
        return e;
    }
    p.file = h;
    p.files = &f;
    p.end = size;
    return ok;
}

Err open_port(int port, Port& p) {
    const std::string dev = device_path(port);
    if (device_writable(dev)) {
        host::count(host::counters.opens);
        int fd;
        do {
            fd = ::open(dev.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            p.device_fd = fd;
            return ok;
        }
    }
    return open_file(port, p);
}

Err write_device(int fd, const void* bytes, size_t n, size_t* done) {
    size_t put = 0;
    Err err = ok;
    while (put < n) {
        host::count(host::counters.writes);
        const ssize_t r = ::write(fd, static_cast<const char*>(bytes) + put, n - put);
        if (r < 0) {
            if (errno == EINTR) continue;
            err = host::io_error(errno, true);
            break;
        }
        if (r == 0) {
            err = write_fault;
            break;
        }
        put += size_t(r);
    }
    *done = put;
    return err;
}

}  // namespace

bool printer_writable(int port) {
    if (!valid_port(port)) return false;
    return device_writable(device_path(port)) || file_writable(port);
}

Err printer_write(int port, const void* bytes, size_t n, size_t* done) {
    size_t ignored = 0;
    if (done == nullptr) done = &ignored;
    *done = 0;
    if (!valid_port(port)) return invalid_function;
    if (n == 0) return ok;
    Port& p = ports[port];
    if (p.device_fd < 0 && p.file == no_handle) {
        if (Err e = open_port(port, p)) return e;
    }
    if (p.device_fd >= 0) return write_device(p.device_fd, bytes, n, done);
    const Err e = p.files->write_at(p.file, p.end, bytes, n, done);
    p.end += *done;
    if (e == ok && *done < n) return disk_full;   // a short write to a file: no room left
    return e;
}

Err printer_release(int port) {
    if (!valid_port(port)) return invalid_function;
    Port& p = ports[port];
    Err e = ok;
    if (p.device_fd >= 0) {
        host::count(host::counters.other);
        if (::close(p.device_fd) != 0 && errno == EIO) e = write_fault;
    }
    if (p.file != no_handle) e = p.files->close(p.file);
    p = Port{};
    return e;
}

void set_printer_device_prefix(const char* prefix) {
    for (int port = 0; port < port_count; ++port)
        if (ports[port].device_fd >= 0 || ports[port].file != no_handle)
            (void)printer_release(port);  // a port given up here has nobody left to tell
    device_prefix = prefix ? prefix : default_prefix;
}

}  // namespace plat
