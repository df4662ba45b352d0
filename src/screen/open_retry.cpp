// screen: opening a plain file with retries. Twelve silent attempts; then the
// cause decides: a missing file and a lack of file handles are reported and
// given up, anything else (a sharing or lock conflict) is reported and the
// operator may try again.
#include "kit/kit.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace scr {

namespace {
constexpr int attempts = 12;
}

int open_with_retry(const char* path, int access, int sharing, plat::Handle* handle) {
    plat::Files& f = plat::files();
    const auto acc = plat::Access(access & 0x03);
    const auto share = plat::Share(sharing & 0x70);
    // After the operator's yes, eleven more attempts come before the next question.
    int round = attempts;
    for (;;) {
        plat::Err err = plat::ok;
        for (int i = 0; i < round; ++i) {
            plat::Handle h = plat::no_handle;
            err = f.open(path, acc, share, &h);
            if (err == plat::ok) {
                if (handle != nullptr) *handle = h;
                return h;
            }
        }
        switch (err) {
        case plat::file_not_found:
        case plat::path_not_found:
            kit::write_text(24, 33, "File not found ", colour[2]);
            kit::write_text(24, 60, path, colour[2]);
            wait_ack();
            break;
        case plat::too_many_open:
            kit::write_text(24, 10, "Too many open files. Modify your CONFIG.SYS file.", colour[2]);
            wait_ack();
            break;
        default: {
            kit::write_field(24, 5, " Another User has the File/Record locked, wait and try again.", 62, colour[2]);
            kit::write_text(24, 69, path, colour[2]);
            wait_ack();
            kit::write_field(24, 20, " Do you wish to try file again (Y/N)?  Y", 40, colour[1]);
            set_prompt(24, 59);
            const char answer = ask_yes_no('Y');
            frame_line(24, 20, 40);
            if (answer == 'Y') {
                round = attempts - 1;
                continue;
            }
            break;
        }
        }
        if (handle != nullptr) *handle = plat::no_handle;
        return -1;
    }
}

}  // namespace scr
