// kit: a backend without a terminal, for tests. Keys come from a script,
// tones are recorded, and the clock is virtual: it moves only while the
// program waits for a key during a scripted pause.
//
//   kit::VirtualBackend vb;
//   kit::set_backend(&vb);
//   vb.keys({'n', kit::key::enter});
//   ... run a dialog, then look at kit::video() and vb.tones()
//
// A program that asks for a key when the script has run out would wait for
// ever; the backend reports that on standard error and aborts instead.
#pragma once

#include "kit/kit.h"

#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kit {

struct Tone {
    unsigned freq;
    unsigned ticks;
    bool operator==(const Tone&) const = default;
};

class VirtualBackend : public Backend {
public:
    // Appends keys to the script.
    void keys(std::initializer_list<int> codes);
    void key(int code);
    void text(const std::string& chars);
    // Appends a pause: no key for this many seconds of the virtual clock.
    void pause(long secs);
    void set_shift_flags(uint8_t flags) { flags_ = flags; }

    // Keeps a copy of the screen each time it is shown and each time a key
    // is read, so that a test can look at what the operator saw.
    void record_screens(bool on) { recording_ = on; }
    const std::vector<Video>& shown() const { return shown_; }
    const std::vector<Video>& at_keys() const { return at_keys_; }
    // Called with each key as it is read, before the program gets it.
    void on_key(std::function<void(int)> f) { on_key_ = std::move(f); }

    const std::vector<Tone>& tones() const { return tones_; }
    void clear_tones() { tones_.clear(); }
    // How many times the display was brought up to date.
    int shows() const { return shows_; }
    // Keys and pauses not yet used.
    size_t pending() const { return script_.size(); }
    void clear_script() { script_.clear(); }

    void show(const Video& v) override;
    bool key_ready(int ms) override;
    int next_key() override;
    uint8_t shift_flags() override { return flags_; }
    void tone(unsigned freq, unsigned ticks) override { tones_.push_back(Tone{freq, ticks}); }
    long seconds() override { return clock_ms_ / 1000; }

private:
    struct Event {
        int key;          // 0 for a pause
        long pause_ms;
    };
    [[noreturn]] void starved() const;

    std::deque<Event> script_;
    std::vector<Tone> tones_;
    std::vector<Video> shown_;
    std::vector<Video> at_keys_;
    std::function<void(int)> on_key_;
    bool recording_ = false;
    long clock_ms_ = 1000000;
    int shows_ = 0;
    uint8_t flags_ = 0;
};

}  // namespace kit
