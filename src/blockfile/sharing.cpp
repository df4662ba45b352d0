#include "blockfile/sharing.h"

#include <cstring>

#include "blockfile/cache.h"
#include "blockfile/file_io.h"
#include "blockfile/journal.h"
#include "platform/bytes.h"

namespace bf {

plat::Err open_handle(const char* name, char share, uint8_t access, plat::Handle* out) {
    const plat::Access a = access == 1 ? plat::read_only : plat::read_write;
    const plat::Share s = share == 'S' ? plat::deny_none : plat::share_compat;
    return plat::files().open(name, a, s, out);
}

st::Status check_changes(Fcb& f) {
    // One read serves both: the header copy and the stamp it carries.
    uint8_t image[header_size];
    st::Status s = read_at(f, 0, image, header_size);
    if (s != st::ok) return s;
    s = check_header(image);
    if (s == st::ok) s = decode_header(f, image);
    if (s != st::ok) return s;
    f.disk_next_block = f.next_block;
    const uint32_t stamp = uint32_t(plat::get_i32(image, swapped(f)));
    if (stamp == 0) return st::write_failed;
    if (stamp != f.stamp) {
        forget_blocks(f);
        f.stamp = stamp;
        ++f.change_count;
    }
    return st::ok;
}

st::Status lock_file_byte(Fcb& f) {
    if (f.share_mode != 'S' || f.file_lock == 'L') return st::ok;
    if (plat::files().lock(f.handle, file_lock_byte, 1, plat::LockWait::wait) != plat::ok)
        return st::failed;
    f.file_lock = 'L';
    return st::ok;
}

st::Status take_file_lock(Fcb& f) {
    if (f.share_mode != 'S' || f.file_lock == 'L') return st::ok;
    st::Status s = lock_file_byte(f);
    if (s != st::ok) return s;
    const uint32_t known = f.stamp;
    s = check_changes(f);
    // Another user has written since: a journal found now, under the file
    // lock, belongs to a writer that stopped before its change was whole.
    if (s == st::ok && f.stamp != known && f.access_mode == 2) {
        Recovery r = Recovery::none;
        s = recover_journal(f, &r);
        if (s == st::ok && r == Recovery::rolled_back) s = check_changes(f);
    }
    return s;
}

st::Status release_file_lock(Fcb& f) {
    if (f.file_lock != 'L') return st::ok;
    f.file_lock = 'U';
    return plat::files().unlock(f.handle, file_lock_byte, 1) == plat::ok ? st::ok : st::failed;
}

st::Status open_read_bracket(Fcb& f) {
    if (f.share_mode != 'S') return st::ok;
    if (f.read_nest == 0) {
        if (f.update_nest == 0) f.status_before = f.status;
        f.deferred_status = st::ok;
    }
    st::Status s = take_file_lock(f);
    if (s != st::ok) {
        // The failed lock leaves nothing to release but the flag; the lock's
        // own failure is what the caller hears.
        if (f.read_nest == 0 && f.update_nest == 0) (void)release_file_lock(f);
        return s;
    }
    ++f.read_nest;
    return st::ok;
}

st::Status close_read_bracket(Fcb& f) {
    if (f.share_mode != 'S' || f.read_nest == 0) return st::ok;
    st::Status s = st::ok;
    if (--f.read_nest == 0 && f.update_nest == 0) {
        s = release_file_lock(f);
        f.status = f.status_before;
    }
    if (f.deferred_status != 0) s = f.deferred_status;
    return s;
}

st::Status open_update_bracket(Fcb& f) {
    if (f.update_nest == 0) {
        if (f.read_nest == 0) f.status_before = f.status;
        f.deferred_status = st::ok;
        // In exclusive use the marker stays set from the first update until
        // the changes are all on disk; in shared use each update sets it.
        // A journaled change sets it once its journal is written.
        if (f.write_mode == 4 && f.write_error == st::ok && !journaled(f) && (f.share_mode == 'S' || !f.marker_on)) {
            st::Status s = write_marker(f, update_marker_at, marker_set);
            if (s != st::ok) return s == st::seek_failed ? st::write_failed : s;
            f.marker_on = 1;
        }
    }
    st::Status s = take_file_lock(f);
    if (s != st::ok) {
        // The failed lock leaves nothing to release but the flag; the lock's
        // own failure is what the caller hears.
        if (f.read_nest == 0 && f.update_nest == 0) (void)release_file_lock(f);
        return s;
    }
    if (f.update_nest == 0) {
        // What a failed update is taken back to.
        f.op_id = begin_update();
        f.op_error = st::ok;
        f.op_old_writes = 0;
        encode_header(f, f.stamp, f.saved_header);
        f.saved_header_dirty = f.header_dirty;
    }
    ++f.update_nest;
    return st::ok;
}

namespace {

// Moves the change stamp on and writes it alone.
st::Status write_stamp(Fcb& f) {
    f.stamp = next_stamp(f.stamp);
    uint8_t b[4];
    plat::put_i32(b, int32_t(f.stamp), swapped(f));
    return write_at(f, 0, b, sizeof b);
}

bool header_changed_since_update(const Fcb& f) {
    uint8_t now[header_size];
    encode_header(f, f.stamp, now);
    return std::memcmp(now + 4, f.saved_header + 4, header_size - 4) != 0;
}

// The end of a failed update: its changes leave the cache, the header copy is
// as it was before it, cursors find their places again, and a file that holds
// part of it on disk is marked as interrupted, so that the next open refuses it
// until it is rebuilt.
void take_back_update(Fcb& f) {
    if (!drop_update(f)) ++f.op_old_writes;
    (void)decode_header(f, f.saved_header);  // an image encoded from the block itself
    f.header_dirty = f.saved_header_dirty;
    ++f.change_count;
    if (f.op_old_writes > 0 && !f.cut_short) {
        f.cut_short = 1;
        // Set when it can be; a file whose marker cannot be written is seen by `check`.
        if (write_marker(f, update_marker_at, marker_set) == st::ok) f.marker_on = 1;
    }
}

}  // namespace

st::Status close_update_bracket(Fcb& f) {
    if (f.update_nest == 0) return st::ok;
    if (--f.update_nest != 0) return f.deferred_status;
    st::Status result = st::ok;
    auto note = [&result](st::Status s) {
        if (result == st::ok) result = s;
    };
    // The update's changes: the blocks in a safe order, then the header (in
    // shared use always, in exclusive use in write modes 1 to 3).
    const bool write_now = f.share_mode == 'S' || (f.write_mode >= 1 && f.write_mode <= 3);
    bool committed = false;   // a journaled change reached its header
    if (write_now && f.op_error == st::ok && f.write_error == st::ok) {
        // Failures land in op_error. In shared use the change stamp moves
        // before the first block is written, so that a program stopped
        // between the writes still makes every other user drop the nodes it
        // holds. In exclusive use a header whose only change would be its
        // stamp waits for the close.
        // A journaled change saves what it overwrites first; its header,
        // written in any case, commits it, and the journal is then emptied.
        // In write modes 1 and 2 a change of one block that leaves the
        // header's counts as they were (a record lock taken or given back, a
        // record rewritten in its leaf) is whole in its one write: no journal.
        const bool journal = journaled(f) && has_dirty_blocks(f) &&
                             (f.write_mode >= 3 || !one_block_in_use_dirty(f) || header_changed_since_update(f));
        bool ready = true;
        if (journal) {
            uint32_t commit_stamp = next_stamp(f.stamp);
            if (f.share_mode == 'S') commit_stamp = next_stamp(commit_stamp);
            st::Status s = write_journal(f, commit_stamp);
            if (s == st::ok && f.write_mode == 4 && !f.marker_on) {
                s = write_marker(f, update_marker_at, marker_set);
                if (s == st::ok) f.marker_on = 1;
            }
            if (s != st::ok) {
                note_write_failure(f, s == st::seek_failed ? st::write_failed : s);
                if (f.op_error == st::ok) f.op_error = f.write_error;
                ready = false;
            }
        }
        if (ready && f.share_mode == 'S' && has_dirty_blocks(f)) (void)write_stamp(f);
        if (ready && f.op_error == st::ok && flush_blocks(f) == st::ok && f.header_dirty &&
            (f.share_mode == 'S' || journal || header_changed_since_update(f)) && write_header(f) == st::ok)
            committed = journal;
    }
    if (f.op_error != st::ok)
        take_back_update(f);
    else if (f.write_error != st::ok)
        (void)drop_update(f);  // an update refused after an earlier failure: it wrote nothing
    note(f.op_error);
    // The marker is cleared once everything it covers is on disk (after a
    // failed write, only by the close).
    if (f.marker_on && !f.cut_short && (f.write_error == st::ok || f.closing) && !f.header_dirty &&
        !has_dirty_blocks(f)) {
        st::Status s = write_marker(f, update_marker_at, 0);
        note(s == st::seek_failed ? st::write_failed : s);
        if (s == st::ok) f.marker_on = 0;
    }
    // A journal that cannot be emptied is found committed by the next opener;
    // the failed write is still the answer, and refuses later changes.
    if (committed) {
        const st::Status s = clear_journal(f);
        if (s != st::ok && f.write_error == st::ok) f.write_error = s;
        note(s);
    }
    end_update(f.op_id);
    f.op_id = 0;
    if (f.share_mode == 'S' && f.read_nest == 0) {
        note(release_file_lock(f));
        if (f.needs_commit && f.write_mode != 0 && result == st::ok) {
            note(commit(f));
            if (result == st::ok) f.needs_commit = 0;
        }
    }
    if (f.deferred_status != 0) result = f.deferred_status;
    if (f.read_nest == 0) f.status = f.status_before;
    return result;
}

st::Status take_lock_slot(Fcb& f) {
    for (int s = 0; s < lock_slot_count; ++s) {
        if (plat::files().lock(f.handle, lock_slot_base + uint64_t(s), 1, plat::LockWait::no_wait) == plat::ok) {
            f.lock_slot = uint16_t(s);
            return st::ok;
        }
    }
    return st::failed;
}

st::Status release_lock_slot(Fcb& f) {
    return plat::files().unlock(f.handle, lock_slot_base + f.lock_slot, 1) == plat::ok ? st::ok : st::failed;
}

bool slot_alive(Fcb& f, uint16_t s) {
    bool held = false;
    if (plat::files().test_lock(f.handle, lock_slot_base + s, 1, &held) != plat::ok) return false;
    return held;
}

st::Status wait_for_commit(Fcb& f) {
    uint16_t word = 0;
    for (int i = 0; i < 5000; ++i) {
        st::Status s = read_marker(f, commit_marker_at, &word);
        if (s != st::ok) return s == st::seek_failed ? st::write_failed : s;
        if (word != marker_set) return st::ok;
    }
    st::Status s = write_marker(f, commit_marker_at, 0);
    return s == st::seek_failed ? st::write_failed : s;
}

st::Status commit(Fcb& f) {
    const int version = plat::dos_version();
    if (version >= 330)
        return plat::files().commit(f.handle) == plat::ok ? st::ok : st::write_failed;

    st::Status result = st::ok;
    auto note = [&result](st::Status s) {
        if (result == st::ok) result = s;
    };
    note(write_marker(f, commit_marker_at, marker_set));
    note(release_blocks(f));
    if (version >= 310) {
        plat::files().close(f.handle);
        f.handle = plat::no_handle;
        if (open_handle(f.file_name, f.share_mode, f.access_mode, &f.handle) != plat::ok) {
            f.handle = plat::no_handle;
            note(st::failed);
            return result;
        }
    } else {
        plat::Handle copy = plat::no_handle;
        if (plat::files().dup(f.handle, &copy) != plat::ok || plat::files().close(copy) != plat::ok)
            note(st::write_failed);
    }
    note(write_marker(f, commit_marker_at, 0));
    if (f.share_mode == 'S' &&
        plat::files().lock(f.handle, lock_slot_base + f.lock_slot, 1, plat::LockWait::no_wait) != plat::ok)
        note(st::slot_lost);
    return result;
}

}  // namespace bf
