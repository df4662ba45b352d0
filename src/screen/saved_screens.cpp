// screen: the key wait with its screen saver, and the stack of whole screens
// saved in temporary files of the current directory.
//
// The files are named from the template "SCXXXXXX"; a screen saved while an
// earlier one is still saved takes the same name with the next digit as its
// seventh character. The names of the saved files are kept on a stack as
// well, so that a restore always reads and deletes the file its save wrote,
// whatever character the temporary-name service put in seventh place.
#include "kit/kit.h"
#include "platform/platform.h"
#include "screen/screen.h"

#include <cstring>
#include <string>
#include <vector>

namespace scr {

namespace {

constexpr char save_template[] = "SCXXXXXX";
constexpr int counter_pos = 6;
char save_name[sizeof save_template] = "SCXXXXXX";
// One entry per save not yet restored; empty where nothing could be saved.
std::vector<std::string> saved;

void step_up(char* name) { name[counter_pos] = name[counter_pos] >= '9' ? '0' : char(name[counter_pos] + 1); }
void step_down(char* name) { name[counter_pos] = name[counter_pos] <= '0' ? '9' : char(name[counter_pos] - 1); }

// A name for the next image: the current one with the next digit while an
// image is saved under it, else a new temporary name. Empty on failure.
std::string next_name() {
    plat::Files& f = plat::files();
    if (f.exists(save_name)) {
        // A file under the stepped name is somebody else's or an image ten
        // levels down: step on rather than overwrite it.
        for (int i = 0; i < 10; ++i) {
            step_up(save_name);
            if (!f.exists(save_name)) return save_name;
        }
    }
    std::memcpy(save_name, save_template, sizeof save_template);
    if (f.make_temp(save_name) != plat::ok) {
        std::memcpy(save_name, save_template, sizeof save_template);
        return {};
    }
    return save_name;
}

constexpr long saver_first_delay = 100;
constexpr long saver_next_delay = 15;
constexpr int poll_ms = 200;

}  // namespace

void refresh_today() {
    const plat::DateTime now = plat::local_now();
    kit::today.day = uint8_t(now.day);
    kit::today.month = uint8_t(now.month - 1);
    kit::today.year = uint8_t(now.year - 1900);
    kit::today.weekday = uint8_t(now.weekday);
}

const char* screen_save_name() { return save_name; }

void save_screen() {
    std::string name = next_name();
    if (!name.empty() && !kit::save_screen_file(name.c_str())) {
        plat::files().remove(name.c_str());
        name.clear();
    }
    saved.push_back(name);
}

void restore_screen() {
    if (saved.empty()) {
        kit::clear_screen();
        return;
    }
    const std::string name = saved.back();
    saved.pop_back();
    if (name.empty() || !kit::load_screen_file(name.c_str())) kit::clear_screen();
    if (name.empty()) return;
    plat::files().remove(name.c_str());
    if (!saved.empty() && !saved.back().empty()) {
        std::memcpy(save_name, saved.back().c_str(), sizeof save_name);
    } else {
        std::memcpy(save_name, name.c_str(), sizeof save_name);
        step_down(save_name);
    }
}

void wait_key() {
    if (kit::key_waiting()) return;
    long remembered = kit::seconds();
    long delay = saver_first_delay;
    int banner_row = 10, banner_col = 10;
    bool saving = false;
    for (;;) {
        while (!kit::wait_for_key(poll_ms)) {
            if (screen_saver == 0 || kit::seconds() - remembered < delay) continue;
            if (!saving) {
                save_screen();
                saving = true;
            }
            kit::hide_cursor();
            kit::clear_screen();
            kit::write_field(banner_row, banner_col, saver_banner, 46, colour[0]);
            refresh_today();
            delay = saver_next_delay;
            if (banner_row >= 15) {
                banner_row -= 14;
                banner_col += 2;
                if (banner_col > 50) banner_col = 10;
            } else {
                banner_row += 5;
            }
            remembered = kit::seconds();
        }
        if (!saving) return;
        // The key that ends the saver only wakes the screen.
        restore_screen();
        kit::read_key();
        delay = saver_first_delay;
        saving = false;
    }
}

}  // namespace scr
