// A file-services decorator that ends its own process with SIGKILL just before
// the nth change it is asked to make on disk (a write, a commit, a rename, a
// link into place, a removal), as a power cut or a killed program would. Used in a forked child; the
// parent then looks at what the cut left.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/faults.h"

namespace tsup {

class KillFiles : public plat::FaultFiles {
public:
    explicit KillFiles(uint32_t kill_at) : kill_at_(kill_at) {}

    plat::Err write_at(plat::Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override {
        step();
        return FaultFiles::write_at(h, offset, buf, n, done);
    }
    plat::Err commit(plat::Handle h) override {
        step();
        return FaultFiles::commit(h);
    }
    plat::Err publish(plat::Handle h, const char* dos_path) override {
        step();
        return FaultFiles::publish(h, dos_path);
    }
    plat::Err rename(const char* from, const char* to) override {
        step();
        return FaultFiles::rename(from, to);
    }
    plat::Err replace(const char* from, const char* to) override {
        step();
        return FaultFiles::replace(from, to);
    }
    plat::Err remove(const char* dos_path) override {
        step();
        return FaultFiles::remove(dos_path);
    }
    // Changes seen so far (all of them, when the process was not killed).
    uint32_t changes() const { return seen_; }

private:
    void step() {
        if (++seen_ == kill_at_) ::kill(::getpid(), SIGKILL);
    }
    uint32_t kill_at_;
    uint32_t seen_ = 0;
};

// Runs `work` in a forked child behind a KillFiles that kills it at change
// `kill_at`. Returns true when the child was killed there; false when it got
// through and ended normally (so that `kill_at` lies beyond its last change).
template <typename Work>
bool killed_at_change(uint32_t kill_at, Work work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        KillFiles files(kill_at);
        plat::set_files(&files);
        work();
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run the child";
        return false;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended otherwise: " << status;
    return false;
}

}  // namespace tsup
