// kit: the backend in use, and the keyboard, speaker and clock that it serves.
#include "kit/kit.h"
#include "kit/state.h"

namespace kit {

namespace {

Backend* current = nullptr;
bool checking = true;

// The display shows what the video memory holds before anything waits.
void show_if_changed(Backend& b) {
    if (!detail::dirty) return;
    detail::dirty = false;
    b.show(video());
}

}  // namespace

namespace {

// Stands in for a terminal that could not be had.
class NoDisplay final : public Backend {
public:
    void show(const Video&) override {}
    bool key_ready(int) override { return true; }
    int next_key() override { return key::esc; }
    uint8_t shift_flags() override { return 0; }
    void tone(unsigned, unsigned) override {}
    long seconds() override { return 0; }
    void break_checking_changed(bool) override {}
};

NoDisplay no_display;

}  // namespace

Backend& backend() {
    if (current == nullptr) {
        current = detail::start_terminal();
        if (current == nullptr) current = &no_display;
    }
    return *current;
}

Backend* set_backend(Backend* b) {
    Backend* previous = current;
    current = b;
    detail::dirty = true;
    if (b != nullptr) b->break_checking_changed(checking);
    return previous;
}

bool init_video() {
    const bool shown = &backend() != &no_display;
    detail::dirty = true;
    return shown;
}

bool key_waiting() {
    Backend& b = backend();
    show_if_changed(b);
    return b.key_ready(0);
}

bool wait_for_key(int ms) {
    Backend& b = backend();
    show_if_changed(b);
    return b.key_ready(ms < 0 ? 0 : ms);
}

int read_key() {
    Backend& b = backend();
    show_if_changed(b);
    return b.next_key();
}

uint8_t shift_flags() { return backend().shift_flags(); }

void tone(unsigned freq, unsigned ticks) {
    Backend& b = backend();
    show_if_changed(b);
    b.tone(freq, ticks);
}

long seconds() { return backend().seconds(); }

void flush() { show_if_changed(backend()); }

void set_break_checking(bool on) {
    checking = on;
    if (current != nullptr) current->break_checking_changed(on);
}

bool break_checking() { return checking; }

}  // namespace kit
