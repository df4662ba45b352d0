// Four processes adding, rewriting and deleting records with record locks on
// one shared file at once. Afterwards every change that succeeded is there, no
// unique value is repeated, and every entry, node and link of the file is sound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../index/fixture.h"
#include "engine/engine.h"
#include "recfile/check.h"

namespace {

// Each worker index from 0 to processes-1 names one child process and one LIST file, which the
// parent reads back in the same order.
constexpr int processes = 4;
constexpr int operations = 2000;
// Each worker stops after `operations` steps or after this much time since its own start,
// whichever comes first, so a slow run ends with fewer operations.
constexpr auto time_limit = std::chrono::seconds(100);

// One record's value and owning worker, either as a worker reported it or as read back from the
// file; the test compares two maps of these.
struct Stored {
    int32_t value = 0;
    int16_t owner = 0;
};

// Holds one handle, its buffer and the field buffers that `list` points into, so every call given
// `list` reads from or fills `code`, `group`, `owner` and `value`.
struct Worker {
    bf::Fcb f;
    uint8_t buf[256] = {};
    char code[8] = {};
    char group[4] = {};
    int16_t owner = 0;
    int32_t value = 0;
    // The descriptor list ends at the 'E' entry, and its pointers refer to this object's own
    // members, so a Worker must not be copied or moved after construction.
    eng::FieldDesc list[5] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 'S', 'D', 0, 4, 2, group},
        {'I', 'N', 'N', 0, 1, 0, &owner},
        {'L', 'N', 'N', 0, 1, 0, &value},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };

    // Locks the current record, waiting while another process holds it.
    bool lock() {
        // Up to 100000 tries 200 microseconds apart, about 20 seconds of sleeping in all; only
        // -104 is retried, and any other nonzero status fails at once.
        for (int tries = 0; tries < 100000; ++tries) {
            const eng::Status s = eng::Msetrec(&f);
            if (s == 0) return true;
            if (s != -104) return false;
            usleep(200);
        }
        return false;
    }

    // One process's run; its surviving records go to `out`. Returns a failure text or "".
    std::string run(const std::string& path, int me, const std::string& out) {
        // Opens in mode 'S', and the next line checks that the handle really got that mode.
        if (eng::Mopen(&f, path.c_str(), buf, sizeof buf, 'S', 2, nullptr) != 0) return "open";
        if (f.share_mode != 'S') return "not shared";
        // Seeded from the worker index, so each process draws its own repeatable sequence of picks
        // and codes.
        std::mt19937 rng(unsigned(1000 + me));
        // Keys this worker added and still holds, each mapped to the value it last wrote; rewrites
        // and deletes only pick from here.
        std::map<std::string, int32_t> mine;
        const auto start = std::chrono::steady_clock::now();
        char text[160];
        for (int op = 0; op < operations && std::chrono::steady_clock::now() - start < time_limit; ++op) {
            // Below 50, or whenever nothing is held yet, the step adds; 50 to 79 rewrites, 80 to
            // 94 deletes, and 95 and up briefly locks any record.
            const unsigned pick = rng() % 100;
            if (pick < 50 || mine.empty()) {
                // All workers draw codes from the same 6000 values, so their adds meet each
                // other's keys; the value encodes worker and step, so worker 2 at step 17 writes
                // 2000017.
                std::snprintf(code, sizeof code, "K%04u", unsigned(rng() % 6000));
                std::snprintf(group, sizeof group, "g%u", unsigned(rng() % 5));
                owner = int16_t(me);
                value = me * 1000000 + op;
                const eng::Status s = eng::Madd(&f, list);
                // Only a zero status records the key; -1 is passed over without recording, and any
                // other status ends the run with its text.
                if (s == 0) mine[code] = value;
                else if (s != -1) return std::snprintf(text, sizeof text, "Madd %d", s), text;
                continue;
            }
            if (pick >= 95) {
                // Lock somebody's record for a moment.
                std::snprintf(code, sizeof code, "K%04u", unsigned(rng() % 6000));
                // The code may belong to any worker or to none; statuses 0 and 2 both lead to a
                // lock attempt.
                const eng::Status s = eng::Mfind(&f, 1, code, 'S', 3);
                if (s == 0 || s == 2) {
                    const eng::Status l = eng::Msetrec(&f);
                    // -104 means another worker holds the record, and it is accepted here without
                    // waiting.
                    if (l != 0 && l != -104) return std::snprintf(text, sizeof text, "Msetrec %d", l), text;
                    (void)eng::Mfreerec(&f);  // a release that fails shows in the next lock
                }
                continue;
            }
            // Moves the map iterator rng() % size places to pick a held key; `mine` cannot be
            // empty here, because an empty map always takes the add branch.
            auto it = mine.begin();
            std::advance(it, long(rng() % mine.size()));
            const std::string key = it->first;
            eng::Status s = eng::Mfind(&f, 1, key.c_str(), 'S', 1);
            // Only the owner deletes its records, so a held key must always be found.
            if (s != 0) return std::snprintf(text, sizeof text, "Mfind %s %d", key.c_str(), s), text;
            // Waits out any other worker that is holding this record through the brief-lock
            // branch.
            if (!lock()) return "lock";
            s = eng::Mread(&f, list);
            // The record must still carry this worker's owner and the value it last wrote.
            if (s != 0 || owner != me || value != it->second)
                return std::snprintf(text, sizeof text, "Mread %s %d owner %d value %d", key.c_str(), s, owner,
                                     int(value)), text;
            if (pick < 80) {
                value = me * 1000000 + op;
                std::snprintf(group, sizeof group, "g%u", unsigned(rng() % 5));
                // Changes value and group but keeps the code, so the record stays under the same
                // key in `mine`.
                s = eng::Mupdate(&f, list);
                if (s != 0) return std::snprintf(text, sizeof text, "Mupdate %d", s), text;
                it->second = value;
                s = eng::Mfreerec(&f);
            } else {
                // The key leaves `mine` only after Mdelete succeeds, so the final list names
                // exactly the records this worker believes remain.
                s = eng::Mdelete(&f, list);
                if (s != 0) return std::snprintf(text, sizeof text, "Mdelete %d", s), text;
                mine.erase(it);
            }
        }
        // The list is written only after a clean close, and an empty return string tells the
        // parent that the run succeeded.
        if (eng::Mclose(&f) != 0) return "close";
        std::ofstream o(out);
        for (const auto& [k, v] : mine) o << k << ' ' << v << '\n';
        return o.good() ? "" : "write list";
    }
};

// Orders entries by key number, key, record and then chunk number, masking off the 0x80 last-chunk
// flag that check_chunks tests.
bool entry_less(const ixt::RawEntry& a, const ixt::RawEntry& b) {
    if (a.key_no != b.key_no) return a.key_no < b.key_no;
    if (a.key != b.key) return a.key < b.key;
    if (a.rec != b.rec) return a.rec < b.rec;
    return (a.chunk & 0x7F) < (b.chunk & 0x7F);
}

// Walks every level from the root down. Each level is a list linked both ways
// whose nodes parse with their counts in step and whose entries ascend; the
// children its nodes name are the nodes of the level below, in order (a child
// named twice in a row is the one a node's high key shares with the leftmost
// child of its right neighbour). Every block handed out is on one level, once.
// The leaf entries, in order, go to `leaves`.
void check_tree(const ixt::RawFile& file, std::vector<ixt::RawEntry>* leaves) {
    ASSERT_EQ(file.header(60), -1) << "no node is ever freed";
    ASSERT_LE(file.next_block(), file.blocks_present());
    ASSERT_GE(file.height(), 1);
    // Starts with the root alone; each pass builds `below`, the children its level names, and that
    // list becomes the expected chain of the next level down.
    std::vector<int32_t> level_nodes = {file.root()};
    std::set<int32_t> seen;
    for (int lvl = file.height() - 1; lvl >= 0; --lvl) {
        std::vector<int32_t> chain, below;
        std::vector<ixt::RawEntry> entries;
        int32_t prev = -1;
        // Follows right links until -1; the chain must then equal the expected list, so a node
        // missing from the links or an extra one fails.
        for (int32_t n = level_nodes.front(); n != -1;) {
            ASSERT_TRUE(n >= 0 && n < file.next_block()) << "level " << lvl << " names block " << n;
            // `seen` spans all levels, so a block on two levels, or twice in one chain, fails
            // here.
            ASSERT_TRUE(seen.insert(n).second) << "block " << n << " reached twice";
            const ixt::RawNode node = file.node(n);
            ASSERT_EQ(node.level, lvl) << "block " << n;
            // `prev` starts at -1, so the leftmost node of each level must have no left link.
            ASSERT_EQ(node.left, prev) << "back link of block " << n;
            ASSERT_TRUE(node.parsed) << "block " << n;
            ASSERT_EQ(node.used_end, 1024 - node.free) << "block " << n;
            entries.insert(entries.end(), node.entries.begin(), node.entries.end());
            if (lvl > 0) {
                auto name = [&below](int32_t c) {
                    // Runs of the same child collapse to one: a leftmost child 7 with entry
                    // children 7, 8, 8, 9 gives 7, 8, 9.
                    if (below.empty() || below.back() != c) below.push_back(c);
                };
                name(node.leftmost);
                for (const ixt::RawEntry& e : node.entries) name(e.child);
            }
            chain.push_back(n);
            prev = n;
            n = node.right;
        }
        ASSERT_EQ(chain, level_nodes) << "level " << lvl;
        for (size_t i = 1; i < entries.size(); ++i)
            ASSERT_TRUE(entry_less(entries[i - 1], entries[i])) << "level " << lvl << " entry " << i;
        // Only the leaf level's entries are handed back.
        if (lvl == 0) *leaves = std::move(entries);
        level_nodes = std::move(below);
    }
    // Every block number was already checked to be below next_block, so this equality means each
    // handed-out block sits on some level.
    EXPECT_EQ(seen.size(), size_t(file.next_block())) << "blocks handed out but on no level";
}

// The chunks of each entry are numbered from 0 and only the last is flagged.
void check_chunks(const std::vector<ixt::RawEntry>& all) {
    for (size_t i = 0; i < all.size(); ++i) {
        const ixt::RawEntry& e = all[i];
        // A new run starts whenever key number, key or record differs from the entry before;
        // within a run the chunks go 0, 1, 2, and only the final one carries 0x80.
        const bool first = i == 0 || all[i - 1].key_no != e.key_no || all[i - 1].key != e.key ||
                           all[i - 1].rec != e.rec;
        const int expected = first ? 0 : (all[i - 1].chunk & 0x7F) + 1;
        EXPECT_EQ(e.chunk & 0x7F, expected) << "entry " << i;
        if (!first) {
            EXPECT_EQ(all[i - 1].chunk & 0x80, 0) << "entry " << i - 1 << " flagged last but continued";
        }
        const bool last = i + 1 == all.size() || all[i + 1].key_no != e.key_no || all[i + 1].key != e.key ||
                          all[i + 1].rec != e.rec;
        if (last) {
            EXPECT_EQ(e.chunk & 0x80, 0x80) << "entry " << i << " ends without its last chunk";
        }
    }
}

TEST(Stress, FourProcessesOnOneSharedFile) {
    ixt::TempDir dir;
    const std::string path = dir.file("STRESS.DAT");
    {
        // The file is created and closed before any fork, so the children only open a file that
        // already exists.
        Worker w;
        ASSERT_EQ(eng::Mcreate(&w.f, path.c_str(), w.buf, sizeof w.buf, 'S', 1, nullptr), 0);
        ASSERT_EQ(eng::Mclose(&w.f), 0);
    }
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        // Each child leaves through _exit, which skips the test framework's teardown and exit
        // handlers; the parent checks only the child's exit code.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Worker w;
            const std::string failure = w.run(path, p, dir.file(("LIST" + std::to_string(p)).c_str()));
            if (!failure.empty()) std::fprintf(stderr, "process %d: %s\n", p, failure.c_str());
            _exit(failure.empty() ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // A child failure stops the test here, because that child's list may be missing or partial.
    if (HasFailure()) return;

    // What the processes say they left.
    std::map<std::string, Stored> expected;
    for (int p = 0; p < processes; ++p) {
        std::ifstream in(dir.file(("LIST" + std::to_string(p)).c_str()));
        std::string k;
        int32_t v = 0;
        while (in >> k >> v) {
            // If two workers report the same key, the unique key went in twice.
            ASSERT_EQ(expected.count(k), 0u) << k << " left by two processes";
            expected[k] = Stored{v, int16_t(p)};
        }
    }
    ASSERT_GT(expected.size(), 500u);

    // What the file holds, by key 1: strictly ascending, the same records.
    Worker r;
    // Opening with 'E' is possible now that every child has exited.
    ASSERT_EQ(eng::Mopen(&r.f, path.c_str(), r.buf, sizeof r.buf, 'E', 2, nullptr), 0);
    std::map<std::string, Stored> found;
    std::string last;
    // The walk begins with mode 3 and continues with mode 1 until a nonzero status.
    for (eng::Status s = eng::Mstep(&r.f, 1, 3); s == 0; s = eng::Mstep(&r.f, 1, 1)) {
        ASSERT_EQ(eng::Mread(&r.f, r.list), 0);
        // The comparison is strict, so it catches both a repeated code and one out of order.
        ASSERT_LT(last, std::string(r.code)) << "unique key repeated or out of order";
        last = r.code;
        found[r.code] = Stored{r.value, r.owner};
    }
    // Equal sizes, together with every expected key being found, mean the two maps hold the same
    // keys.
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [k, v] : expected) {
        ASSERT_EQ(found.count(k), 1u) << k;
        EXPECT_EQ(found[k].value, v.value) << k;
        EXPECT_EQ(found[k].owner, v.owner) << k;
    }
    ASSERT_EQ(eng::Mclose(&r.f), 0);

    // Structure: every level linked, every entry in order and whole, counts in step.
    const ixt::RawFile file(path);
    // Requiring at least three levels makes check_tree go through interior nodes, not only the
    // root and the leaves.
    EXPECT_GE(file.height(), 3) << "interior levels to check";
    std::vector<ixt::RawEntry> all;
    check_tree(file, &all);
    // An ASSERT inside check_tree returns only from that function, so its fatal failures are
    // checked here before `all` is used.
    if (HasFatalFailure()) return;
    check_chunks(all);
    // Counts only chunk 0 of each entry, so an entry split into several chunks counts once; key
    // numbers above 20 are not counted.
    size_t per_key[21] = {};
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(entry_less(all[i - 1], all[i])) << "entry " << i;
        }
        if ((all[i].chunk & 0x7F) == 0 && all[i].key_no <= 20) ++per_key[all[i].key_no];
    }
    // Keys 1, 2 and 19 must each hold exactly one entry per surviving record.
    EXPECT_EQ(per_key[1], expected.size());
    EXPECT_EQ(per_key[2], expected.size());
    EXPECT_EQ(per_key[19], expected.size());
    EXPECT_EQ(per_key[20], 0u) << "lock entries left";
    // The count of key 18 entries must match file.header(64), and file.header(68) must match the
    // number of records.
    EXPECT_EQ(int32_t(per_key[18]), file.header(64));
    EXPECT_EQ(file.header(68), int32_t(expected.size()));
    std::vector<std::string> problems;
    // A sound file gives zero from rf::check_file; otherwise the message shows the number of
    // problems and the first one.
    EXPECT_EQ(rf::check_file(path, nullptr, &problems), 0) << problems.size() << " problems, first: "
                                                           << (problems.empty() ? "" : problems[0]);
}

}  // namespace
