// kit: the scripted backend of the tests.
#include "kit/virtual_backend.h"

#include <cstdio>
#include <cstdlib>

namespace kit {

void VirtualBackend::keys(std::initializer_list<int> codes) {
    for (int c : codes) key(c);
}

void VirtualBackend::key(int code) { script_.push_back(Event{code, 0}); }

void VirtualBackend::text(const std::string& chars) {
    for (char c : chars) key(static_cast<unsigned char>(c));
}

void VirtualBackend::pause(long secs) { script_.push_back(Event{0, secs * 1000}); }

void VirtualBackend::show(const Video& v) {
    ++shows_;
    if (recording_) shown_.push_back(v);
}

bool VirtualBackend::key_ready(int ms) {
    if (script_.empty()) starved();
    Event& e = script_.front();
    if (e.key != 0) return true;
    // A wait without a time limit of its own still lets the pause run on.
    const long step = ms > 0 ? ms : 1;
    const long used = step < e.pause_ms ? step : e.pause_ms;
    clock_ms_ += used;
    e.pause_ms -= used;
    if (e.pause_ms <= 0) script_.pop_front();
    return !script_.empty() && script_.front().key != 0 && used < step;
}

int VirtualBackend::next_key() {
    // A read while a pause is scripted waits the pause out.
    while (!script_.empty() && script_.front().key == 0) {
        clock_ms_ += script_.front().pause_ms;
        script_.pop_front();
    }
    if (script_.empty()) starved();
    const int k = script_.front().key;
    script_.pop_front();
    if (recording_) at_keys_.push_back(video());
    if (on_key_) on_key_(k);
    return k;
}

void VirtualBackend::starved() const {
    std::fputs("virtual keyboard: the program waits for a key but the script has none left\n", stderr);
    std::abort();
}

}  // namespace kit
