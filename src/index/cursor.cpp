#include "index/cursor.h"

#include <new>

namespace idx {

KeyCursor& cursor_of(bf::Fcb& f, int key_no) {
    KeyCursor*& c = f.cursor[key_no];
    if (c == nullptr) {
        c = new (std::nothrow) KeyCursor;
        if (c == nullptr) {
            static KeyCursor scratch;
            scratch = KeyCursor{};
            scratch.seen_changes = f.change_count;
            f.deferred_status = st::no_memory;
            return scratch;
        }
        c->seen_changes = f.change_count;
    }
    return *c;
}

void free_cursors(bf::Fcb& f) {
    for (KeyCursor*& c : f.cursor) {
        delete c;
        c = nullptr;
    }
}

int32_t cursor_leaf(const bf::Fcb& f, const KeyCursor& c) {
    return c.leaf < 0 || c.leaf > f.blocks_present ? -1 : c.leaf;
}

bool must_refind(const bf::Fcb& f, KeyCursor& c) {
    // The file changed under the position: another user's change in shared
    // use, or a change of this handle taken back after a failed write.
    if (c.seen_changes != f.change_count) {
        c.refind = 1;
        c.seen_changes = f.change_count;
    }
    return c.refind != 0;
}

}  // namespace idx
