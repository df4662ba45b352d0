/*
 * Rebuilds a record file from its leaf blocks instead of its tree. The old file is opened
 * exclusively and read raw, block by block. First the blocks reachable from the root are marked.
 * Then every block is scanned for data chunks, key entries and free addresses, and each one is
 * tagged with its block's reach. choose assembles one checked copy per record address, and write
 * creates the new file through the engine. A NEW.lost file gets the unreached records and those
 * whose keys were refused.
 */
#include "recfile/salvage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "blockfile/cache.h"
#include "blockfile/fcb.h"
#include "engine/engine.h"
#include "engine/keys.h"
#include "engine/rebuild.h"
#include "engine/record.h"
#include "index/index.h"
#include "index/keys.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "recfile/raw.h"

namespace rf {
namespace {

// One stored piece of a record: whether its block is reachable, its chunk number, whether it ends
// the record, and its bytes.
struct Chunk {
    bool reached;
    int n;
    bool last;
    std::string data;
};

// A key entry as found: key number, raw value, record address and its block's reach.
struct KeyEntry {
    int key_no;
    std::string value;
    int32_t rec;
    bool reached;
};

// A record read whole, with whether the tree reaches it.
struct Found {
    std::string data;
    bool reached = false;
};

class Salvage {
public:
    Salvage(const Layout* layout, SalvageResult& out) : layout_(layout), out_(out) {}

    // Returns an engine status. When unreached records exist, an existing .lost file stops the run
    // before anything is written. Refused records are only known after the main write, so they
    // join lose afterwards.
    int run(const std::string& old_path, const std::string& new_path) {
        if (!file_.open(old_path, false, nullptr)) return st::rebuild_open;
        if (!file_.read_header(&h_) || !h_.guards_ok) return st::rebuild_open;
        blocks_ = file_.blocks_in_file();
        mark_reached();
        read_every_block();
        file_.close();
        choose();

        std::vector<int32_t> keep, lose;
        // A record is kept when choose marked it reached, that is when at least one chunk of its
        // chosen copy came from a reached block.
        for (auto& [addr, f] : found_) (f.reached ? keep : lose).push_back(addr);
        const std::string lost_path = new_path + ".lost";
        if (!lose.empty() && plat::files().exists(lost_path.c_str())) return st::rebuild_create;
        int s = write(new_path, keep, true);
        if (s != st::ok) return s;
        for (int32_t a : out_.refused) lose.push_back(a);
        std::sort(lose.begin(), lose.end());
        out_.lost = lose;
        if (!lose.empty()) {
            out_.lost_file = lost_path;
            s = write(lost_path, lose, false);
        }
        return s;
    }

private:
    // Blocks the engine can reach from the root: down the children and along
    // the right siblings of every level.
    void mark_reached() {
        reached_.assign(size_t(blocks_), 0);
        std::vector<int32_t> todo{h_.root};
        uint8_t block[block_size];
        while (!todo.empty()) {
            const int32_t b = todo.back();
            todo.pop_back();
            // Out-of-range numbers, such as the -1 of a missing sibling, are skipped, and marked
            // blocks are not walked again, so a cycle of pointers ends. A block is marked before
            // it is read, so an unreadable one still counts as reached.
            if (b < 0 || b >= blocks_ || reached_[size_t(b)]) continue;
            reached_[size_t(b)] = 1;
            if (!file_.read_block(b, block)) continue;
            Node n;
            std::vector<std::string> issues;
            parse_node(h_, block, &n, &issues);
            if (n.level < 0) continue;
            todo.push_back(n.right);
            // Leaves add only their right sibling; inner nodes also add their leftmost child and
            // each separator's child.
            if (n.level == 0) continue;
            todo.push_back(n.leftmost);
            for (const Entry& e : n.entries) todo.push_back(e.child);
        }
    }

    void read_every_block() {
        uint8_t block[block_size];
        // Blocks go in number order, so each chunk list and keys_ keep copies in block order,
        // which is the order assemble searches. The scan stops at the first block that cannot be
        // read whole.
        for (int32_t b = 0; b < blocks_; ++b) {
            if (!file_.read_block(b, block)) break;
            Node n;
            std::vector<std::string> issues;
            parse_node(h_, block, &n, &issues);
            if (n.level != 0 || n.count == 0) continue;   // spare and free blocks hold nothing
            // Entries walked before the problem are still used.
            if (!issues.empty()) ++out_.damaged_blocks;
            const bool reached = reached_[size_t(b)] != 0;
            for (const Entry& e : n.entries) {
                // Chunks are grouped by address from every leaf, whether reached or not. Free
                // addresses come only from reached blocks, and key numbers 16, 17 and 20 are
                // dropped.
                if (e.key_no == data_key) {
                    chunks_[e.rec].push_back({reached, e.chunk_no(), e.last(),
                                              std::string(reinterpret_cast<const char*>(e.data), size_t(e.data_len))});
                } else if (e.key_no <= 15) {
                    keys_.push_back({e.key_no, std::string(reinterpret_cast<const char*>(e.key), size_t(e.key_len)),
                                     e.rec, reached});
                } else if (e.key_no == free_key && reached) {
                    free_.push_back(e.rec);
                }
            }
        }
    }

    // A whole copy of a record from the chunks `use` allows, the first of each
    // number taken; checked by its checksums (and its layout).
    bool assemble(const std::vector<Chunk>& chunks, bool reached_only, bool unreached_first, std::string* out,
                  bool* all_unreached) const {
        out->clear();
        *all_unreached = true;
        // Chunk numbers must run 0, 1, 2 with no gap, and 128 chunks without a last flag also
        // fail. Example: for {0 reached, 0 unreached, 1 unreached last}, the default picks reached
        // 0 and then unreached 1. With unreached_first it picks unreached 0.
        for (int n = 0; n < max_chunks; ++n) {
            const Chunk* pick = nullptr;
            for (int pass = 0; pass < 2 && pick == nullptr; ++pass) {
                const bool want_reached = unreached_first ? pass == 1 : pass == 0;
                for (const Chunk& c : chunks) {
                    if (c.n == n && c.reached == want_reached && (!reached_only || c.reached)) {
                        pick = &c;
                        break;
                    }
                }
            }
            if (pick == nullptr) return false;
            out->append(pick->data);
            if (pick->reached) *all_unreached = false;
            if (pick->last) return intact(*out);
        }
        return false;
    }

    bool intact(const std::string& d) const {
        const auto* p = reinterpret_cast<const uint8_t*>(d.data());
        // The little-endian checksum at offset 2 must match data_checksum over the whole assembled
        // record.
        if (d.size() < eng::packed_head + 2 || plat::get_u16le(p + 2) != eng::data_checksum(p, d.size())) return false;
        if (layout_ == nullptr) return true;
        std::vector<Value> values;
        return decode_record(*layout_, p, d.size(), &values) == 0;
    }

    // Three tries per address, from strict to loose. A record pieced from both kinds of block
    // counts as reached when any chunk of it was reached. Addresses below 1 never get a copy.
    void choose() {
        for (auto& [addr, chunks] : chunks_) {
            Found f;
            bool unreached = false;
            if (addr >= 1 && assemble(chunks, true, false, &f.data, &unreached)) {
                f.reached = true;
            } else if (addr >= 1 && assemble(chunks, false, false, &f.data, &unreached)) {
                // Whole only with chunks from blocks the tree no longer reaches.
                f.reached = !unreached;
            } else if (addr >= 1 && assemble(chunks, false, true, &f.data, &unreached)) {
                f.reached = !unreached;
            } else {
                out_.unreadable.push_back(addr);
                continue;
            }
            found_[addr] = std::move(f);
        }
        // The chunk copies are not needed once found_ holds the chosen data.
        chunks_.clear();
    }

    // Writes the records `addrs` into a new file with their keys.
    int write(const std::string& path, const std::vector<int32_t>& addrs, bool main) {
        eng::KeyDesc own[16];
        // Without a layout, the keys are described from the old header's key types.
        eng::key_table_of(h_.key_type, own);
        const eng::KeyDesc* keys = layout_ != nullptr ? layout_->keys : own;
        bf::Fcb f;
        uint8_t buf[16];
        if (eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', 1, keys) != st::ok) return st::rebuild_create;
        (void)eng::Mmode(&f, 0);   // mode 0 is always accepted on an open file
        // Records are stored under data_key with this one-byte zero key and their bytes as data.
        static const uint8_t empty[1] = {0};
        std::set<int32_t> stored;
        int result = st::ok;
        int32_t highest = 0;
        for (int32_t addr : addrs) {
            const std::string& d = found_[addr].data;
            const auto* p = reinterpret_cast<const uint8_t*>(d.data());
            if (layout_ != nullptr) {
                const int s = eng::insert_record_keys(f, p, d.size(), addr, layout_->fields);
                if (s != st::ok) {
                    (void)eng::delete_record_keys(f, p, d.size(), addr, layout_->fields);   // back to none
                    // Only the main file turns a failed key insert into a refusal. In the lost
                    // file it becomes the result.
                    if (main && s == st::failed) {
                        out_.refused.push_back(addr);   // a unique value another record holds
                        continue;
                    }
                    // Only the first error is kept; the remaining records are still written.
                    if (result == st::ok) result = s;
                    continue;
                }
            }
            const int s = idx::idx_insert(f, data_key, empty, addr, p, int16_t(d.size()));
            if (s != st::ok) {
                if (result == st::ok) result = s;
                continue;
            }
            stored.insert(addr);
            highest = std::max(highest, addr);
        }
        if (layout_ == nullptr) {
            // The key entries as found, from the blocks the records came from.
            for (const KeyEntry& k : keys_) {
                // Reached key entries go to the main file and unreached ones to NEW.lost, each
                // only for a record stored there. st::failed is tolerated, since copies may
                // repeat.
                if (k.reached != main || stored.count(k.rec) == 0) continue;
                uint8_t key[idx::saved_key_size] = {};
                std::memcpy(key, k.value.data(), std::min(k.value.size(), sizeof key));
                const int s = idx::idx_insert(f, int16_t(k.key_no), key, k.rec, nullptr, 0);
                if (s != st::ok && s != st::failed && result == st::ok) result = s;
            }
        }
        int32_t frees = 0;
        if (main) {
            for (int32_t a : free_) {
                // A free address must lie below the old next record address and be used by no
                // found record, kept or lost.
                if (a < 1 || a >= h_.next_rec || found_.count(a) != 0) continue;
                if (idx::idx_insert(f, eng::free_key, empty, a, nullptr, 0) == st::ok) ++frees;
            }
            out_.kept = int64_t(stored.size());
        }
        // Every found address counts here, so each file's next address exceeds all salvaged
        // records. Example: next_rec 50 and a lost record at 60 give 61.
        for (auto& [addr, x] : found_) highest = std::max(highest, addr);
        f.rec_count = int32_t(stored.size());
        f.free_addr_count = frees;
        f.next_rec_addr = std::max(h_.next_rec, highest + 1);
        f.header_dirty = 1;
        const int closed = eng::Mclose(&f);
        // A write error takes precedence over the close status.
        return result != st::ok ? result : closed;
    }

    const Layout* layout_;
    SalvageResult& out_;
    RawFile file_;
    Header h_;
    int32_t blocks_ = 0;
    // One byte per block, set to 1 by mark_reached.
    std::vector<uint8_t> reached_;
    std::map<int32_t, std::vector<Chunk>> chunks_;
    std::vector<KeyEntry> keys_;
    std::vector<int32_t> free_;
    std::map<int32_t, Found> found_;
};

}  // namespace

// Resets out, and sets up the block cache the engine calls need; st::no_memory is returned when
// that fails.
int salvage(const std::string& old_path, const std::string& new_path, const Layout* layout, SalvageResult* out) {
    *out = SalvageResult{};
    if (bf::cache_setup() != st::ok) return st::no_memory;
    Salvage s(layout, *out);
    return s.run(old_path, new_path);
}

}  // namespace rf
