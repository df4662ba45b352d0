// Creating, opening and closing record files.
#include <cstring>

#include "blockfile/block_store.h"
#include "blockfile/cache.h"
#include "blockfile/file_io.h"
#include "blockfile/journal.h"
#include "blockfile/sharing.h"
#include "engine/bulk_load.h"
#include "engine/engine.h"
#include "index/index.h"
#include "index/node.h"
#include "index/record_locks.h"

namespace eng {
namespace {

constexpr int max_key_descs = 20;
constexpr int max_user_key = 15;
constexpr uint8_t max_key_type = 20;
constexpr int max_components = 243;

bool copy_name(Fcb& f, const char* name) {
    const size_t n = std::strlen(name);
    if (n > size_t(bf::name_max)) return false;
    std::memcpy(f.file_name, name, n + 1);
    return true;
}

void clear_keys(Fcb& f) {
    for (int k = 0; k < bf::key_slots; ++k) {
        f.compound_key[k] = nullptr;
        f.key_lock[k] = 'U';
        f.cursor[k] = nullptr;
    }
}

// The header copy of a file that has just been created: no blocks handed out
// yet beyond the root, no spare blocks written.
void new_file_header(Fcb& f, int16_t byte_order) {
    static const uint8_t native[4] = {1, 0, 0, 0};
    static const uint8_t reversed[4] = {0, 0, 0, 1};
    std::memcpy(f.byte_order, byte_order == 2 ? reversed : native, 4);
    f.root_block = 0;
    f.tree_height = 1;
    f.next_block = 1;
    f.next_rec_addr = 1;
    f.blocks_present = 0;
    f.free_node_head = -1;
    f.free_addr_count = 0;
    f.rec_count = 0;
    f.user_len = 0;
    std::memset(f.user_area, 0, sizeof f.user_area);
    std::memset(f.key_type, 0, sizeof f.key_type);
    f.key_type[bf::lock_key] = bf::lock_key_type;
}

Status check_components(const KeyComponent* c) {
    for (int n = 0; n <= max_components; ++n) {
        if (c[n].type == component_end) return n == 0 ? st::bad_components : st::ok;
        if (c[n].type > max_key_type) return st::bad_components;
    }
    return st::bad_components;
}

// Checks the caller's key descriptor table against the file's key types and
// records the compound keys' component lists.
Status check_key_table(Fcb& f, const KeyDesc* keys) {
    if (keys == nullptr) {
        for (int k = 0; k < max_user_key; ++k)
            if (f.key_type[k] != 0) return st::bad_key_type;
        for (int k = 0; k < max_user_key; ++k) f.compound_key[k] = nullptr;
        return st::ok;
    }
    Status result = st::ok;
    for (int i = 0; i < max_key_descs && keys[i].key_no != 0; ++i) {
        const KeyDesc& d = keys[i];
        Status s = st::ok;
        if (d.key_no > max_user_key)
            s = st::bad_key_number;
        else if (d.key_type > max_key_type || d.key_type != f.key_type[d.key_no])
            s = st::bad_key_type;
        else if (d.components != nullptr)
            s = check_components(d.components);
        if (s != st::ok)
            result = s;
        else if (result == st::ok)
            f.compound_key[d.key_no] = d.components;
    }
    return result;
}

void clear_failures(Fcb& f) {
    f.write_error = f.op_error = st::ok;
    f.op_id = 0;
    f.op_old_writes = 0;
    f.marker_on = 0;
    f.cut_short = 0;
    f.closing = 0;
}

// Closes the handle after a failure; the failure is what the caller hears.
void close_handle(Fcb& f) {
    bf::close_journal(f);
    if (f.handle != plat::no_handle) (void)plat::files().close(f.handle);
    f.handle = plat::no_handle;
}

// Drops a file whose creation failed: nothing of it ever had the real name.
void discard_new_file(Fcb& f) {
    bf::forget_blocks(f);
    idx::free_cursors(f);
    if (f.handle != plat::no_handle) (void)plat::files().discard_staged(f.handle, f.file_name);
    f.handle = plat::no_handle;
}

Status publish_error(plat::Err e) {
    switch (e) {
    case plat::ok: return st::ok;
    case plat::file_exists: return st::file_exists;
    case plat::disk_full: return st::disk_full;
    default: return st::write_failed;
    }
}

}  // namespace

Status Mopen(Fcb* fp, const char* name, void* rec_buf, uint16_t rec_buf_size, char share, int16_t access,
             const KeyDesc* keys) {
    Fcb& f = *fp;
    f.state = 'C';
    f.io_status = st::ok;
    f.handle = plat::no_handle;
    f.journal = plat::no_handle;
    f.journal_full = 0;
    bf::drop_kept_blocks(f);
    if (!copy_name(f, name)) return st::failed;
    if (plat::dos_version() < 310) share = 'E';
    if (share != 'S') share = 'E';
    const uint8_t acc = access == 1 ? 1 : 2;

    Status s = bf::cache_setup();
    if (s != st::ok) return s;

    if (share == 'S' && bf::open_handle(name, 'S', acc, &f.handle) != plat::ok) share = 'E';
    if (share == 'E' && bf::open_handle(name, 'E', acc, &f.handle) != plat::ok) {
        f.handle = plat::no_handle;
        return st::failed;
    }

    f.read_nest = f.update_nest = 0;
    f.internal = 0;
    f.needs_commit = 0;
    f.file_lock = 'U';
    f.stamp = 0;
    clear_failures(f);
    f.share_mode = share;
    f.access_mode = acc;
    f.header_dirty = 0;
    f.edge_mode = 0;
    f.last_descent_key = -1;
    f.damaged = 0;
    clear_keys(f);

    s = bf::lock_file_byte(f);
    if (s != st::ok) {
        // No file lock to be had (file sharing not available here): go on alone.
        close_handle(f);
        f.file_lock = 'U';
        f.share_mode = 'E';
        if (bf::open_handle(name, 'E', acc, &f.handle) != plat::ok) {
            f.handle = plat::no_handle;
            return st::open_lock_failed;
        }
        s = st::ok;
    }
    // A change cut short with its journal is taken back (or its journal
    // emptied) before anything of the file is read.
    if (acc == 2) {
        bf::Recovery r = bf::Recovery::none;
        s = bf::recover_journal(f, &r);
    }
    if (s == st::ok && f.share_mode == 'S') {
        s = bf::check_changes(f);
        if (s == st::ok) s = bf::wait_for_commit(f);
    }
    if (s == st::ok) {
        uint16_t marker = 0;
        s = bf::read_marker(f, bf::update_marker_at, &marker);
        if (s == st::seek_failed) s = st::write_failed;
        if (s == st::ok && marker == bf::marker_set) s = st::interrupted;
    }
    // A header that cannot be right is refused before anything of it is used.
    if (s == st::ok) s = bf::read_header(f);
    if (s == st::ok) s = bf::check_file_size(f);
    if (s == st::ok && f.share_mode == 'S') s = bf::take_lock_slot(f);
    if (s != st::ok) {
        (void)bf::release_file_lock(f);  // closing the handle below lets go of it in any case
        close_handle(f);
        return s;
    }

    bf::set_guards(f);
    f.state = 'O';
    f.write_mode = f.share_mode == 'E' ? 3 : 1;
    f.check_lists = 1;
    f.reuse_addr = 1;
    f.reclaim_nodes = 0;
    f.lock_optional = 0;
    f.rec_buf = rec_buf;
    f.rec_buf_size = rec_buf_size;
    f.cur_rec = -1;
    f.locked_rec = -1;
    clear_keys(f);
    if (bf::release_file_lock(f) != st::ok) {
        // Holding on to the file lock would stop every other user; closing
        // the handle lets go of it.
        f.state = 'C';
        close_handle(f);
        return st::failed;
    }

    s = check_key_table(f, keys);
    // Lock entries under this slot were left by an earlier owner of the slot number.
    if (s == st::ok && f.share_mode == 'S' && acc == 2) s = idx::remove_slot_locks(f);
    if (s != st::ok) {
        // The table's failure is the answer; the close only gives the block up.
        (void)Mclose(fp);
        f.state = 'C';
        close_handle(f);
        return s;
    }
    return st::ok;
}

Status Mcreate(Fcb* fp, const char* name, void* rec_buf, uint16_t rec_buf_size, char share, int16_t byte_order,
               const KeyDesc* keys) {
    Fcb& f = *fp;
    f.state = 'C';
    f.status = f.io_status = f.deferred_status = st::ok;
    f.share_mode = 'E';
    f.access_mode = 2;
    f.handle = plat::no_handle;
    f.journal = plat::no_handle;
    f.journal_full = 0;
    bf::drop_kept_blocks(f);
    if (!copy_name(f, name)) return st::failed;

    Status s = bf::cache_setup();
    if (s != st::ok) return s;

    // The file is built under a staging name and gets its real name only when
    // it is whole, so an interrupted create leaves no half-made file behind and
    // an existing file is never touched.
    plat::Err e = plat::files().create_staged(name, &f.handle);
    if (e == plat::file_exists) return st::file_exists;
    if (e != plat::ok) {
        f.handle = plat::no_handle;
        return st::failed;
    }

    f.update_nest = f.read_nest = 0;
    f.internal = 0;
    f.needs_commit = 0;
    f.stamp = 0;
    f.file_lock = 'U';
    clear_failures(f);
    new_file_header(f, byte_order);

    if (keys != nullptr) {
        for (int i = 0; i < max_key_descs && keys[i].key_no != 0; ++i) {
            if (keys[i].key_no > max_user_key) s = st::bad_key_number;
            else if (keys[i].key_type > max_key_type) s = st::bad_key_type;
            if (s != st::ok) {
                discard_new_file(f);
                return s;
            }
            f.key_type[keys[i].key_no] = keys[i].key_type;
        }
    }

    static const uint8_t zero_header_block[bf::block_size] = {};
    uint8_t image[bf::header_size];
    bf::encode_header(f, 1, image);
    if (bf::write_at(f, 0, zero_header_block, bf::block_size) != st::ok ||
        bf::write_at(f, 0, image, bf::header_size) != st::ok) {
        discard_new_file(f);
        return st::write_failed;
    }
    f.disk_next_block = f.next_block;

    f.write_mode = 0;
    if (bf::ensure_spare_blocks(f) != st::ok) {
        discard_new_file(f);
        return st::disk_full;
    }

    // The root: an empty leaf, stored as block 0 through the node cache.
    bf::NodeBuffer& root = bf::main_buffer();
    idx::init_node(root.image, 0, 0);
    if (bf::write_node(f, root, 0) != st::ok) {
        discard_new_file(f);
        return st::write_failed;
    }

    clear_keys(f);
    bf::set_guards(f);
    f.state = 'O';
    f.header_dirty = 1;
    f.cur_rec = f.locked_rec = -1;

    // The last writes are those of a close, and fail as a close does.
    if (bf::release_blocks(f) != st::ok || (f.header_dirty && bf::write_header(f) != st::ok)) s = st::write_failed;
    if (s == st::ok) {
        f.header_dirty = 0;
        s = publish_error(plat::files().publish(f.handle, name));
    }
    if (s != st::ok) {
        f.state = 'C';
        discard_new_file(f);
        return s;
    }
    s = Mclose(fp);
    if (s == st::ok) s = Mopen(fp, name, rec_buf, rec_buf_size, share, 2, keys);
    if (s != st::ok) f.state = 'C';
    return s;
}

Status Mclose(Fcb* fp) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::not_open;
    abandon_load(f);
    if (bf::open_update_bracket(f) != st::ok) return st::file_lock_failed;
    f.internal = 0;
    // A lock entry that cannot be removed here carries this block's slot
    // number, and the next owner of the slot removes it when it opens the file.
    if (f.write_error == st::ok)
        for (int k = 1; k <= idx::max_key_no; ++k)
            if (f.key_lock[k] == 'L') (void)idx::unlock_position(f, k);
    // The blocks first, then the header that describes them. Images of a
    // failed update were dropped when it failed; what is left is whole.
    // Writing failed: that is the answer, whatever closing the bracket says.
    st::Status w = bf::release_blocks(f);
    if (w == st::ok && f.header_dirty) w = bf::write_header(f);
    if (w != st::ok) {
        (void)bf::close_update_bracket(f);
        return w == st::disk_full ? st::disk_full : st::write_failed;
    }
    f.closing = 1;
    Status s = bf::close_update_bracket(f);
    f.closing = 0;
    if (s != st::ok) return s;
    // The slot's lock goes with the handle, which is closed next.
    if (f.share_mode == 'S') (void)bf::release_lock_slot(f);
    bf::close_journal(f);
    const plat::Err e = plat::files().close(f.handle);
    f.handle = plat::no_handle;
    f.state = 'C';
    idx::free_cursors(f);
    clear_keys(f);
    return e == plat::ok ? st::ok : st::failed;
}

Status Mmode(Fcb* fp, int16_t mode) {
    Fcb& f = *fp;
    if (!bf::is_open(f)) return st::not_open;
    if (mode < 0 || mode > 4) return st::failed;
    if (f.share_mode == 'S' && (mode == 2 || mode == 3)) mode = 1;
    f.write_mode = uint16_t(mode);
    return st::ok;
}

}  // namespace eng
