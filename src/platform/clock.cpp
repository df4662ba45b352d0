// platform: DOS version, local date and time, BIOS clock ticks and DOS file
// stamps.
#include "platform/host.h"

#include <cerrno>
#include <time.h>

namespace plat {

namespace {
constexpr int default_dos_version = 622;
int reported_dos_version = default_dos_version;
}  // namespace

int dos_version() { return reported_dos_version; }

void set_dos_version(int version) { reported_dos_version = version == 0 ? default_dos_version : version; }

DateTime local_now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    ::localtime_r(&ts.tv_sec, &tm);
    DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.weekday = tm.tm_wday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second is not a DOS time
    d.hundredths = int(ts.tv_nsec / 10000000);
    return d;
}

// 18.2065 ticks a second is 182065 ticks in 10000 seconds; tick k starts at
// k * 10000 / 182065 seconds of the monotonic clock.
namespace {
uint64_t ticks_since_boot() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t(ts.tv_sec) * 182065 + uint64_t(ts.tv_nsec) * 182065 / 1000000000) / 10000;
}
}  // namespace

uint32_t clock_ticks() { return uint32_t(ticks_since_boot()); }

// Waits until `ticks` tick boundaries have passed, as counting BIOS ticks does.
void wait_ticks(uint32_t ticks) {
    const uint64_t target = ticks_since_boot() + ticks;
    const uint64_t scaled = target * 10000;
    struct timespec at;
    at.tv_sec = time_t(scaled / 182065);
    at.tv_nsec = long(((scaled % 182065) * 1000000000 + 182064) / 182065);
    if (at.tv_nsec >= 1000000000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

namespace host {

// DOS stamps cover 1980 to 2107 with two-second resolution; host times
// outside are clamped to the ends.
DosStamp dos_stamp(time_t t) {
    struct tm tm;
    DosStamp s;
    if (!::localtime_r(&t, &tm)) return s;
    int year = tm.tm_year + 1900;
    if (year < 1980) return DosStamp{uint16_t((1 << 5) | 1), 0};
    if (year > 2107)
        return DosStamp{uint16_t((127 << 9) | (12 << 5) | 31), uint16_t((23 << 11) | (59 << 5) | 29)};
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    s.date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    s.time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
    return s;
}

time_t host_time(DosStamp s) {
    struct tm tm{};
    tm.tm_year = (s.date >> 9) + 80;
    tm.tm_mon = ((s.date >> 5) & 15) - 1;
    tm.tm_mday = s.date & 31;
    tm.tm_hour = s.time >> 11;
    tm.tm_min = (s.time >> 5) & 63;
    tm.tm_sec = (s.time & 31) * 2;
    tm.tm_isdst = -1;
    return ::mktime(&tm);
}

}  // namespace host
}  // namespace plat
