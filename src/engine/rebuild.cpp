// Rebuilding a record file from the leaves of its index. The old file is read
// block by block, whatever its byte order and whatever its markers say; every
// leaf's entries go into a new file, whose tree is built afresh. An entry whose
// chunks run on into another leaf is put together before it is stored, so the
// new file never holds a partial or repeated entry.
#include "engine/rebuild.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "blockfile/cache.h"
#include "blockfile/file_io.h"
#include "blockfile/sharing.h"
#include "engine/keys.h"
#include "index/index.h"
#include "index/keys.h"
#include "index/node.h"

namespace eng {
namespace {

constexpr int16_t lock_key = bf::lock_key;

// The chunks of entries that continue beyond the leaf they start in (or start
// before it), by entry, until every leaf has been read.
struct Pending {
    int16_t key_no = 0;
    std::string key;
    int32_t rec = 0;
    std::map<int, std::pair<bool, std::string>> chunks;   // chunk number -> (last, data)
};

std::string tuple_id(int key_no, const uint8_t* key, int key_len, int32_t rec) {
    std::string id(1, char(key_no));
    id.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    id.append(reinterpret_cast<const char*>(key), size_t(key_len));
    return id;
}

class Rebuild {
public:
    Rebuild(Fcb& nf, RebuildCounts& counts) : nf_(nf), counts_(counts) {}

    // One leaf's entries (the node checked, its map in `m`).
    void leaf(const Fcb& old, const uint8_t* node, const idx::NodeMap& m) {
        open_ = false;
        for (int i = 0; i < m.count; ++i) {
            const idx::Entry e = idx::entry_at(old, node + m.at[i], 0);
            const int n = e.chunk & idx::chunk_bits;
            const bool last = (e.chunk & idx::last_chunk) != 0;
            if (open_ && n == next_ && same(e)) {
                data_.append(reinterpret_cast<const char*>(e.data), size_t(e.data_len));
                ++next_;
                if (last) {
                    open_ = false;
                    store(e.key_no, e.key, e.key_len, e.rec, data_);
                }
                continue;
            }
            if (open_) {
                // Chunks missing in the middle of a leaf: the entry is not whole.
                open_ = false;
                ++counts_.incomplete;
            }
            if (n == 0 && last) {
                store(e.key_no, e.key, e.key_len, e.rec, std::string(reinterpret_cast<const char*>(e.data),
                                                                     size_t(e.data_len)));
            } else if (n == 0 && i == m.count - 1) {
                stash(e, n, last, e.data, e.data_len);
            } else if (n == 0) {
                open_ = true;
                next_ = 1;
                key_no_ = e.key_no;
                key_.assign(reinterpret_cast<const char*>(e.key), size_t(e.key_len));
                rec_ = e.rec;
                first_ = i;
                data_.assign(reinterpret_cast<const char*>(e.data), size_t(e.data_len));
            } else {
                // The tail of an entry that began in another leaf.
                stash(e, n, last, e.data, e.data_len);
            }
        }
        if (open_) {
            // Runs on into the next leaf: keep its chunks until every leaf is read.
            for (int i = first_; i < m.count; ++i) {
                const idx::Entry e = idx::entry_at(old, node + m.at[i], 0);
                stash(e, e.chunk & idx::chunk_bits, (e.chunk & idx::last_chunk) != 0, e.data, e.data_len);
            }
            open_ = false;
        }
    }

    // The entries put together from chunks of several leaves.
    void finish() {
        for (auto& [id, p] : pending_) {
            std::string data;
            int expect = 0;
            bool whole = false;
            for (auto& [n, chunk] : p.chunks) {
                if (n != expect++) break;
                data += chunk.second;
                if (chunk.first) {
                    whole = n == p.chunks.rbegin()->first;
                    break;
                }
            }
            if (!whole) {
                ++counts_.incomplete;
                continue;
            }
            store(p.key_no, reinterpret_cast<const uint8_t*>(p.key.data()), int(p.key.size()), p.rec, data);
        }
        pending_.clear();
        // A change cut short can leave an address both on the free-address list
        // and holding a record; the record wins, so a later add never takes it.
        for (const auto& [rec, entry] : free_entries_) {
            if (records_.count(rec) != 0) {
                ++counts_.taken_free;
                continue;
            }
            put_entry(free_key, reinterpret_cast<const uint8_t*>(entry.first.data()), int(entry.first.size()), rec,
                      entry.second);
        }
        free_entries_.clear();
    }

    Status first_failure() const { return failure_; }
    int32_t free_entries() const { return free_; }
    int32_t highest_address() const { return highest_; }

private:
    bool same(const idx::Entry& e) const {
        return e.key_no == key_no_ && e.rec == rec_ && size_t(e.key_len) == key_.size() &&
               std::memcmp(e.key, key_.data(), key_.size()) == 0;
    }

    void stash(const idx::Entry& e, int n, bool last, const uint8_t* data, int len) {
        Pending& p = pending_[tuple_id(e.key_no, e.key, e.key_len, e.rec)];
        p.key_no = int16_t(e.key_no);
        p.key.assign(reinterpret_cast<const char*>(e.key), size_t(e.key_len));
        p.rec = e.rec;
        p.chunks.emplace(n, std::make_pair(last, std::string(reinterpret_cast<const char*>(data), size_t(len))));
    }

    void store(int key_no, const uint8_t* key, int key_len, int32_t rec, const std::string& data) {
        if (key_no == lock_key) {
            // Record locks belong to the users of the old file; nobody holds the new one.
            ++counts_.locks;
            return;
        }
        if (key_no == free_key) {
            // Kept until every record is known (see finish).
            if (!free_entries_.emplace(rec, std::make_pair(std::string(reinterpret_cast<const char*>(key),
                                                                       size_t(key_len)), data)).second)
                ++counts_.repeated;
            return;
        }
        put_entry(key_no, key, key_len, rec, data);
    }

    void put_entry(int key_no, const uint8_t* key, int key_len, int32_t rec, const std::string& data) {
        uint8_t k[idx::saved_key_size] = {};
        std::memcpy(k, key, size_t(std::min(key_len, idx::max_key_len)));
        const Status s = idx::put(nf_, idx::put_insert, int16_t(key_no), k, rec, data.data(), int16_t(data.size()));
        if ((s == st::ok || s == st::failed) && key_no == data_key) records_.insert(rec);
        if (s == st::failed) {
            ++counts_.repeated;
        } else if (s == st::bad_argument) {
            ++counts_.incomplete;
        } else if (s != st::ok) {
            if (failure_ == st::ok) failure_ = s;
        } else {
            ++counts_.entries;
            if (key_no == data_key) ++counts_.records;
            if (key_no == free_key) ++free_;
            if ((key_no == data_key || key_no == free_key) && rec > highest_) highest_ = rec;
        }
    }

    Fcb& nf_;
    RebuildCounts& counts_;
    std::map<std::string, Pending> pending_;
    std::set<int32_t> records_;                                          // addresses holding a record
    std::map<int32_t, std::pair<std::string, std::string>> free_entries_;   // address -> key value, data
    Status failure_ = st::ok;
    int32_t free_ = 0;
    int32_t highest_ = 0;
    // The entry being put together within the current leaf.
    bool open_ = false;
    int next_ = 0;
    int first_ = 0;
    int key_no_ = 0;
    std::string key_;
    int32_t rec_ = 0;
    std::string data_;
};

}  // namespace

void key_table_of(const uint8_t key_type[bf::key_slots], KeyDesc out[16]) {
    for (int k = 1; k <= 15; ++k) out[k - 1] = {uint8_t(k), key_type[k], nullptr};
    out[15] = {0, 0, nullptr};
}

Status cbuild(const char* old_name, const char* new_name, const KeyDesc* keys) {
    return cbuild(old_name, new_name, keys, nullptr);
}

Status cbuild(const char* old_name, const char* new_name, const KeyDesc* keys, RebuildCounts* counts) {
    RebuildCounts scratch;
    RebuildCounts& c = counts != nullptr ? *counts : scratch;
    c = RebuildCounts{};
    if (bf::cache_setup() != st::ok) return st::no_memory;

    Fcb old;
    old.share_mode = 'E';
    old.access_mode = 1;
    if (bf::open_handle(old_name, 'E', 1, &old.handle) != plat::ok) return st::rebuild_open;
    uint8_t image[bf::header_size];
    Status s = bf::read_at(old, 0, image, bf::header_size);
    if (s == st::ok) s = bf::decode_header(old, image);
    if (s != st::ok) {
        plat::files().close(old.handle);
        return s;
    }

    KeyDesc own[16];
    if (keys == nullptr) {
        key_table_of(old.key_type, own);
        keys = own;
    }
    Fcb nf;
    uint8_t rec_buf[16];
    if (Mcreate(&nf, new_name, rec_buf, sizeof rec_buf, 'E', old.byte_order[0] == 1 ? 1 : 3, keys) != st::ok) {
        plat::files().close(old.handle);
        return st::rebuild_create;
    }
    // The new file is nobody's until it is closed: its nodes may wait in the cache.
    (void)Mmode(&nf, 0);   // mode 0 is always accepted on an open file

    Rebuild r(nf, c);
    uint8_t node[bf::node_buffer_size];
    for (int32_t n = 0; n >= 0; ++n) {
        std::memset(node, 0, sizeof node);
        if (bf::read_block(old, n, node) != st::ok) break;
        ++c.blocks;
        if (bf::swapped(old)) bf::swap_node_header(node);
        if (idx::level(node) != 0 || idx::entry_count(node) == 0) continue;
        idx::NodeMap m;
        if (idx::check_node(old, node, &m) != st::ok) {
            ++c.damaged;
            continue;
        }
        ++c.leaves;
        r.leaf(old, node, m);
    }
    r.finish();
    plat::files().close(old.handle);

    // The counters follow what the new file holds, so that they agree with its tree.
    nf.rec_count = c.records;
    nf.free_addr_count = r.free_entries();
    // A damaged leaf may name the largest address; the next one then stays at the limit.
    const int32_t highest = r.highest_address();
    nf.next_rec_addr = std::max(old.next_rec_addr, highest == INT32_MAX ? highest : highest + 1);
    if (old.user_len >= 1 && old.user_len <= bf::user_area_max) {
        nf.user_len = old.user_len;
        std::memcpy(nf.user_area, old.user_area, size_t(old.user_len));
    }
    nf.header_dirty = 1;
    const Status closed = Mclose(&nf);
    return r.first_failure() != st::ok ? r.first_failure() : closed;
}

}  // namespace eng
