// Network use-control: claims on named resources kept as records of
// "Network2.dat", seen by every workstation that shares the data set. With
// the network switch of the system settings off, nothing is claimed and
// every resource counts as free.
#include <cstdio>
#include <cstring>

#include "dictionary/field_lists.h"
#include "dictionary/file_table.h"
#include "dictionary/records.h"
#include "dictionary/system_files.h"
#include "kit/kit.h"
#include "platform/platform.h"
#include "rec_mgnt/rec_mgnt.h"
#include "screen/screen.h"

namespace rec {

namespace {

constexpr uint16_t use_buffer_size = 80;
uint8_t use_buffer[use_buffer_size];
Fcb use_fcb;

constexpr int open_attempts = 15;
constexpr uint32_t open_pause = 3;     // clock ticks after a failed open
constexpr uint32_t claim_pause = 5;    // between two looks at a claimed key
constexpr int check_looks = 15;
constexpr uint32_t check_pause = 4;
constexpr int holder_length = 16;
constexpr char module_name[] = "nw";
constexpr int claim_line = 133;

bool network_on() { return dict::settings_rec.network != 0; }

const char* control_name() { return dict::slot_path(dict::Slot::network2); }

// Key 1 of the control file is a string key; a look is an equal find.
bool claimed(const char* key) { return eng::Mfind(&use_fcb, 1, key, 'S', 1) == st::ok; }

// Seconds since 1 January 1970 of the local date and time.
int32_t seconds_since_1970() {
    const plat::DateTime t = plat::local_now();
    // Days from the civil date (proleptic Gregorian).
    const int y = t.month <= 2 ? t.year - 1 : t.year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (t.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + t.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = long(era) * 146097 + doe - 719468;
    return int32_t(days * 86400 + t.hour * 3600 + t.minute * 60 + t.second);
}

void holder_text(char out[holder_length + 1], const char* holder) {
    std::memset(out, 0, holder_length + 1);
    if (holder != nullptr) std::strncpy(out, holder, holder_length);
}

}  // namespace

void build_claim_key(char out[claim_key_size], const char* text, int length, char kind) {
    std::memset(out, ' ', claim_key_size);
    if (text != nullptr && length > 0)
        std::memcpy(out, text, size_t(length < claim_key_size - 2 ? length : claim_key_size - 2));
    out[claim_key_size - 2] = kind;
    out[claim_key_size - 1] = '\0';
}

Fcb* use_control_file() { return &use_fcb; }

bool open_use_control() {
    const char* name = control_name();
    if (!plat::files().exists(name)) {
        const bool made = eng::Mcreate(&use_fcb, name, use_buffer, use_buffer_size, 'S', 1, nullptr) == st::ok;
        if (!made || eng::Mclose(&use_fcb) != st::ok) scr::file_message(scr::FileKind::create, name);
    }
    bool open = false;
    for (int i = 0; i < open_attempts && !open; ++i) {
        open = eng::Mopen(&use_fcb, name, use_buffer, use_buffer_size, 'S', 2, nullptr) == st::ok;
        if (!open) plat::wait_ticks(open_pause);
    }
    if (!open) {
        kit::write_text(24, 20, " Network control file locked. ", scr::colour[2]);
        scr::wait_ack();
    }
    return eng::Mmode(&use_fcb, 0) == st::ok;
}

// Shared use writes every change at the end of its operation, so nothing is
// left for the close to lose.
void close_use_control() { (void)eng::Mclose(&use_fcb); }

int claim_use(const char* holder, int16_t number, const char* key, int key_length, char kind) {
    if (!network_on()) return 0;
    char claim_key[claim_key_size];
    build_claim_key(claim_key, key, key_length, kind);
    // The operator's answer is the only way out while the claim stays.
    int looks_found = 0;
    while (claimed(claim_key)) {
        if (++looks_found < 2) {
            plat::wait_ticks(claim_pause);
            continue;
        }
        looks_found = 0;
        char held_by[holder_length + 1] = {};
        if (eng::Mread(&use_fcb, dict::network_fields) == st::ok)
            std::memcpy(held_by, dict::network_rec.holder_name, holder_length);
        char* message = scr::edit_buffer;
        std::snprintf(message, scr::edit_buffer_size, "[%s] is in use by: [%s] Do you want to try again (Y/N)?",
                      claim_key, held_by);
        kit::write_text(24, 2, message, scr::colour[2]);
        scr::set_prompt(24, 77);
        const char answer = scr::ask_yes_no('Y');
        scr::frame_line(24, 2, 76);
        if (answer == 'N') return -2;
    }
    dict::NetworkRecord& r = dict::network_rec;
    std::memcpy(r.claim_key, claim_key, claim_key_size);
    holder_text(r.holder_name, holder);
    r.holder_number = number;
    r.reserved = 0;
    r.claimed_at = seconds_since_1970();
    return add_record(&use_fcb, dict::network_fields, module_name, claim_line) ? 0 : -2;
}

int check_use(const char* key, int key_length, char kind) {
    if (!network_on()) return 1;
    char claim_key[claim_key_size];
    build_claim_key(claim_key, key, key_length, kind);
    for (int i = 0; i < check_looks; ++i) {
        if (!claimed(claim_key)) return 1;
        plat::wait_ticks(check_pause);
    }
    return 0;
}

int release_use(const char* key, int key_length, char kind) {
    if (!network_on()) return 0;
    char claim_key[claim_key_size];
    build_claim_key(claim_key, key, key_length, kind);
    if (!claimed(claim_key) && !claimed(claim_key)) {
        kit::write_text(24, 30, " No lock ", scr::colour[2]);
        kit::write_text(24, 40, claim_key, scr::colour[2]);
        scr::wait_ack();
        return -2;
    }
    Status s = eng::Msetrec(&use_fcb);
    if (s == st::ok) s = eng::Mdelete(&use_fcb, dict::network_fields);
    (void)eng::Mfreerec(&use_fcb);  // the answer is the lock's or the deletion's
    return s == st::ok ? 0 : -2;
}

Status release_holder(const char* holder) {
    if (!network_on()) return st::ok;
    char name[holder_length + 1];
    holder_text(name, holder);
    Status s = eng::Mstep(&use_fcb, 1, 3);
    while (s == st::ok) {
        if (eng::Mread(&use_fcb, dict::network_fields) == st::ok &&
            std::strncmp(dict::network_rec.holder_name, name, holder_length + 1) == 0) {
            // A claim that cannot go now stays in the file and is met again by
            // the next clean-up; the walk goes on with the other claims.
            if (eng::Msetrec(&use_fcb) == st::ok) (void)eng::Mdelete(&use_fcb, dict::network_fields);
            (void)eng::Mfreerec(&use_fcb);
        }
        s = eng::Mstep(&use_fcb, 1, 1);
    }
    return s;
}

}  // namespace rec
