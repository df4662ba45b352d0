// What one operation asks of the file services, call by call: in shared use one
// lock and one unlock of the file lock byte, one header read, every changed
// block and the header written once, a commit only when the file grew; the
// update marker of write mode 4; the commit of older DOS versions through a
// duplicate handle; the wait for another user's commit at a shared open.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "engine/engine.h"
#include "platform/faults.h"
#include "platform/platform.h"

namespace {

using ixt::Bytes;

// One call to the file services.
struct Call {
    char kind;          // r read, w write, l lock, u unlock, t lock test, c commit, d dup, o open;
                        // of the journal: J write, C commit, O open
    uint64_t offset = 0;
    size_t length = 0;
    Bytes bytes;        // what a write of up to 4 bytes wrote
};

// Records every call in order and passes it on (faults included).
class Recorder : public plat::FaultFiles {
public:
    std::vector<Call> calls;

    std::set<plat::Handle> journals;   // handles opened on a journal

    plat::Err read_at(plat::Handle h, uint64_t offset, void* buf, size_t n, size_t* done) override {
        calls.push_back({journals.count(h) ? 'R' : 'r', offset, n, {}});
        return FaultFiles::read_at(h, offset, buf, n, done);
    }
    plat::Err write_at(plat::Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override {
        const auto* b = static_cast<const uint8_t*>(buf);
        calls.push_back({journals.count(h) ? 'J' : 'w', offset, n, n <= 4 ? Bytes(b, b + n) : Bytes{}});
        return FaultFiles::write_at(h, offset, buf, n, done);
    }
    plat::Err lock(plat::Handle h, uint64_t offset, uint64_t len, plat::LockWait wait) override {
        calls.push_back({'l', offset, size_t(len), {}});
        return FaultFiles::lock(h, offset, len, wait);
    }
    plat::Err unlock(plat::Handle h, uint64_t offset, uint64_t len) override {
        calls.push_back({'u', offset, size_t(len), {}});
        return FaultFiles::unlock(h, offset, len);
    }
    plat::Err commit(plat::Handle h) override {
        calls.push_back({journals.count(h) ? 'C' : 'c', 0, 0, {}});
        return FaultFiles::commit(h);
    }
    plat::Err dup(plat::Handle h, plat::Handle* out) override {
        calls.push_back({'d', 0, 0, {}});
        return FaultFiles::dup(h, out);
    }
    plat::Err test_lock(plat::Handle h, uint64_t offset, uint64_t len, bool* held) override {
        calls.push_back({'t', offset, size_t(len), {}});
        return FaultFiles::test_lock(h, offset, len, held);
    }
    plat::Err open(const char* dos_path, plat::Access access, plat::Share share, plat::Handle* out) override {
        const std::string name(dos_path);
        const bool journal = name.size() > 4 && name.compare(name.size() - 4, 4, ".jnl") == 0;
        calls.push_back({journal ? 'O' : 'o', 0, 0, {}});
        const plat::Err e = FaultFiles::open(dos_path, access, share, out);
        if (e == plat::ok && journal) journals.insert(*out);
        return e;
    }
    plat::Err close(plat::Handle h) override {
        journals.erase(h);
        return FaultFiles::close(h);
    }

    size_t count(char kind, int64_t offset = -1) const {
        size_t n = 0;
        for (const Call& c : calls) n += c.kind == kind && (offset < 0 || c.offset == uint64_t(offset));
        return n;
    }
    // Index of the first call of this kind (at this offset), or calls.size().
    size_t first(char kind, int64_t offset = -1) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == kind && (offset < 0 || calls[i].offset == uint64_t(offset))) return i;
        return calls.size();
    }
};

using User = engt::NoteUser;

class Protocol : public ::testing::Test {
protected:
    void SetUp() override { make_file(); }
    void make_file() { engt::make_empty_file(path()); }
    void TearDown() override {
        plat::set_files(previous);
        plat::set_dos_version(0);
    }
    void record() { previous = plat::set_files(&rec); }
    void stop() {
        plat::set_files(previous);
        previous = nullptr;
    }
    eng::Status open(User& u, char share, const std::string& name = "") {
        return eng::Mopen(&u.f, (name.empty() ? path() : name).c_str(), u.buf, sizeof u.buf, share, 2, nullptr);
    }
    // Adds records 0, 1, ... under the recorder until one makes the file grow
    // (at most 60), calling `each` after every add; `rec` keeps the calls of
    // the last add.
    void add_until_grown(User& u, const std::function<void(int)>& each = {}) {
        record();
        bool grown = false;
        for (int n = 0; n < 60 && !grown; ++n) {
            const int32_t blocks = u.f.blocks_present;
            rec.calls.clear();
            ASSERT_EQ(u.add(n), 0);
            grown = u.f.blocks_present != blocks;
            if (each) each(n);
        }
        stop();
        ASSERT_TRUE(grown) << "60 records and the file never grew";
    }
    std::string path() const { return dir.file("P.DAT"); }
    Bytes stamp_on_disk() const {
        const Bytes b = ixt::slurp(path());
        return Bytes(b.begin(), b.begin() + 4);
    }
    ixt::TempDir dir;
    Recorder rec;
    plat::Files* previous = nullptr;
};

constexpr uint64_t file_lock = 1;
const Bytes marker_set = {0xBD, 0x33};
const Bytes marker_clear = {0, 0};

TEST_F(Protocol, SharedOperationsSpendOnlyWhatTheProtocolNeeds) {
    User u;
    ASSERT_EQ(open(u, 'S'), 0);
    ASSERT_EQ(u.f.write_mode, 1);
    bool grown = false, not_grown = false;
    for (int n = 0; n < 60 && !(grown && not_grown); ++n) {
        SCOPED_TRACE(n);
        const int32_t blocks = u.f.blocks_present;
        rec.calls.clear();
        record();
        ASSERT_EQ(u.add(n), 0);
        stop();
        const bool grew = u.f.blocks_present != blocks;
        (grew ? grown : not_grown) = true;
        // One lock and one unlock of the file lock byte, nothing else locked.
        ASSERT_EQ(rec.count('l'), 1u);
        ASSERT_EQ(rec.count('u'), 1u);
        EXPECT_EQ(rec.count('t'), 0u);
        EXPECT_EQ(rec.first('l', file_lock), 0u) << "the lock comes first";
        // The header read once, right after the lock: it carries the change stamp.
        EXPECT_EQ(rec.count('r', 0), 1u);
        EXPECT_EQ(rec.first('r'), 1u);
        EXPECT_EQ(rec.calls[1].length, 214u);
        // Every changed block written once, all before the unlock; the change
        // stamp alone before the first of them (a program stopped half way
        // still tells the others that the file changed), the header after the
        // last.
        ASSERT_EQ(rec.count('w', 0), 2u);
        const size_t stamp_at = rec.first('w', 0);
        EXPECT_EQ(rec.calls[stamp_at].length, 4u);
        const uint64_t end_before = 1024 * (uint64_t(blocks) + 1);
        size_t header_at = 0, first_block = rec.calls.size(), last_block = 0;
        for (size_t i = 0; i < rec.calls.size(); ++i) {
            if (rec.calls[i].kind != 'w') continue;
            if (rec.calls[i].offset == 0) header_at = i;
            if (rec.calls[i].offset >= 1024) last_block = i;
            // Blocks in use (spare blocks beyond the end are zeroed first).
            if (rec.calls[i].offset >= 1024 && rec.calls[i].offset < end_before) first_block = std::min(first_block, i);
        }
        EXPECT_EQ(rec.calls[header_at].length, 214u);
        EXPECT_LT(stamp_at, first_block);
        EXPECT_GT(header_at, last_block);
        // The journal: one write of the old images before the first write to
        // the file, one small write that empties it after the header, both
        // under the lock; write mode 1 makes neither durable.
        ASSERT_EQ(rec.count('J'), 2u);
        const size_t saved = rec.first('J');
        size_t emptied = saved + 1;
        while (rec.calls[emptied].kind != 'J') ++emptied;
        EXPECT_LT(saved, stamp_at);
        EXPECT_GE(rec.calls[saved].length, 242u + 1028u);
        EXPECT_GT(emptied, header_at);
        EXPECT_LT(emptied, rec.first('u', file_lock));
        EXPECT_EQ(rec.calls[emptied].bytes, (Bytes{0, 0, 0, 0}));
        EXPECT_EQ(rec.count('C'), 0u);
        // Spare blocks beyond the old end of the file are written as zeros first,
        // so that a split finds its blocks on disk, and may then become nodes.
        const uint64_t old_end = 1024 * (uint64_t(blocks) + 1);
        std::set<uint64_t> written, spare;
        for (const Call& c : rec.calls) {
            if (c.kind != 'w' || c.offset == 0) continue;
            if (c.offset >= old_end && spare.insert(c.offset).second) continue;
            EXPECT_TRUE(written.insert(c.offset).second) << "written twice: " << c.offset;
        }
        EXPECT_EQ(!spare.empty(), grew);
        EXPECT_EQ(written.count(1010) + written.count(1020), 0u) << "no marker in write mode 1";
        const size_t unlock = rec.first('u', file_lock);
        for (size_t i = unlock; i < rec.calls.size(); ++i) EXPECT_NE(rec.calls[i].kind, 'w');
        // A commit only when the file grew, once the lock is released.
        EXPECT_EQ(rec.count('c'), grew ? 1u : 0u);
        if (grew) {
            EXPECT_GT(rec.first('c'), unlock);
        }
    }
    EXPECT_TRUE(grown && not_grown);

    // Finding and reading: the lock, the header read, the nodes not cached; no write.
    for (const char* key : {"K0000", "K0001"}) {
        rec.calls.clear();
        record();
        ASSERT_EQ(eng::Mfind(&u.f, 1, key, 'S', 1), 0);
        ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
        stop();
        EXPECT_EQ(rec.count('l', file_lock), 2u) << key;
        EXPECT_EQ(rec.count('u', file_lock), 2u) << key;
        EXPECT_EQ(rec.count('l') + rec.count('u'), 4u) << key;
        EXPECT_EQ(rec.count('r', 0), 2u) << key;
        EXPECT_EQ(rec.count('w') + rec.count('c'), 0u) << key;
    }
}

TEST_F(Protocol, WriteModeZeroInSharedUseStillWritesAtTheEndButNeverCommits) {
    User u;
    ASSERT_EQ(open(u, 'S'), 0);
    ASSERT_EQ(eng::Mmode(&u.f, 0), 0);
    ASSERT_NO_FATAL_FAILURE(add_until_grown(u, [&](int n) {
        EXPECT_EQ(rec.count('w', 0), 2u) << n;   // the stamp first, the header last
        EXPECT_EQ(rec.count('c'), 0u) << n;
    }));
    // Another user sees every record at once.
    User v;
    ASSERT_EQ(open(v, 'S'), 0);
    ASSERT_EQ(eng::Mstep(&v.f, 1, 4), 0);
    ASSERT_EQ(eng::Mread(&v.f, v.list), 0);
    EXPECT_STREQ(v.code, u.code);
}

TEST_F(Protocol, WriteModeFourMarksTheFileWhileAnUpdateRuns) {
    // In shared use every update sets the marker and clears it once its nodes
    // and the header are written. In exclusive use the nodes wait in the cache,
    // so the marker stays set from the first update until the close has
    // written them.
    for (char share : {'E', 'S'}) {
        SCOPED_TRACE(share);
        make_file();
        User u;
        ASSERT_EQ(open(u, share), 0);
        ASSERT_EQ(eng::Mmode(&u.f, 4), 0);
        rec.calls.clear();
        record();
        ASSERT_EQ(u.add(1), 0);
        const size_t set = rec.first('w', 1010);
        ASSERT_LT(set, rec.calls.size());
        EXPECT_EQ(rec.calls[set].bytes, marker_set);
        for (size_t i = 0; i < set; ++i) EXPECT_NE(rec.calls[i].kind, 'w') << "set before any change";
        if (share == 'S') {
            EXPECT_EQ(rec.count('w', 1010), 2u);
            size_t last = rec.calls.size();
            while (last > 0 && rec.calls[last - 1].kind != 'w') --last;
            ASSERT_GT(last, 0u);
            EXPECT_EQ(rec.calls[last - 1].offset, 1010u) << "cleared by the last write";
            EXPECT_EQ(rec.calls[last - 1].bytes, marker_clear);
        } else {
            EXPECT_EQ(rec.count('w', 1010), 1u) << "still set while the nodes are only in the cache";
            ASSERT_EQ(u.add(2), 0);
            EXPECT_EQ(rec.count('w', 1010), 1u);
        }

        // An update (shared) or a close (exclusive) that cannot clear the
        // marker leaves the file marked: as if the program had stopped in the
        // middle, the file is refused.
        plat::FaultFiles::Trigger clearing = plat::FaultFiles::at(1010);
        clearing.nth = share == 'S' ? 2 : 1;
        rec.disk_full(clearing);
        rec.calls.clear();
        const eng::Status s = share == 'S' ? u.add(2) : eng::Mclose(&u.f);
        rec.clear();
        EXPECT_NE(s, 0);
        if (share == 'E') {
            // Every node and the header went to disk before the marker was to be cleared.
            const size_t clear = rec.first('w', 1010);
            ASSERT_LT(clear, rec.calls.size());
            EXPECT_GT(clear, 0u);
            for (size_t i = clear + 1; i < rec.calls.size(); ++i) EXPECT_NE(rec.calls[i].kind, 'w');
        }
        stop();
        const std::string copy = dir.file("COPY.DAT");
        ixt::spill(copy, ixt::slurp(path()));
        for (char again : {'E', 'S'}) {
            User w;
            EXPECT_EQ(open(w, again, copy), -40) << again;
        }
        ASSERT_EQ(eng::Mclose(&u.f), 0);
        User w;
        EXPECT_EQ(open(w, share), 0) << "a completed update leaves the marker clear";
        EXPECT_EQ(eng::Mclose(&w.f), 0);
    }
}

TEST_F(Protocol, CommitBeforeDos310DuplicatesTheHandle) {
    plat::set_dos_version(300);
    User u;
    ASSERT_EQ(open(u, 'S'), 0);
    ASSERT_EQ(u.f.share_mode, 'E') << "no sharing before DOS 3.10";
    ASSERT_EQ(u.f.write_mode, 3);
    ASSERT_NO_FATAL_FAILURE(add_until_grown(u));
    // Marker set, the handle duplicated (and the copy closed), marker cleared;
    // the file is never opened again.
    const size_t set = rec.first('w', 1020);
    const size_t dup = rec.first('d');
    ASSERT_LT(set, rec.calls.size());
    EXPECT_EQ(rec.calls[set].bytes, marker_set);
    EXPECT_EQ(rec.count('d'), 1u);
    EXPECT_GT(dup, set);
    size_t cleared = rec.calls.size();
    for (size_t i = dup; i < rec.calls.size(); ++i)
        if (rec.calls[i].kind == 'w' && rec.calls[i].offset == 1020) cleared = i;
    ASSERT_LT(cleared, rec.calls.size());
    EXPECT_EQ(rec.calls[cleared].bytes, marker_clear);
    EXPECT_EQ(rec.count('o') + rec.count('c'), 0u);
    ASSERT_EQ(eng::Mclose(&u.f), 0);
    const Bytes bytes = ixt::slurp(path());
    EXPECT_EQ(Bytes(bytes.begin() + 1020, bytes.begin() + 1022), marker_clear);
}

TEST_F(Protocol, SharedOpenWaitsFiveThousandReadsForAnotherUsersCommit) {
    Bytes marked = ixt::slurp(path());
    marked[1020] = 0xBD;
    marked[1021] = 0x33;
    struct Case {
        char share;
        bool marked;
        size_t reads, clears;
    } cases[] = {
        {'S', false, 1, 0},
        {'S', true, 5000, 1},
        {'E', true, 0, 0},   // an exclusive open does not wait
    };
    const Bytes clean = ixt::slurp(path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.share) + (c.marked ? " marked" : ""));
        ixt::spill(path(), c.marked ? marked : clean);
        rec.calls.clear();
        record();
        User u;
        ASSERT_EQ(open(u, c.share), 0);
        stop();
        EXPECT_EQ(rec.count('r', 1020), c.reads);
        EXPECT_EQ(rec.count('w', 1020), c.clears);
        if (c.clears > 0) {
            EXPECT_EQ(rec.calls[rec.first('w', 1020)].bytes, marker_clear);
        }
        ASSERT_EQ(eng::Mclose(&u.f), 0);
    }
}

TEST_F(Protocol, ChangeStampMovesWithEveryChangeAndSkipsZero) {
    const Bytes clean = ixt::slurp(path());
    Bytes last = clean;
    for (size_t i = 0; i < 4; ++i) last[i] = 0xFF;
    ixt::spill(path(), last);
    {
        User u;
        ASSERT_EQ(open(u, 'S'), 0);
        // Each change moves it twice: alone before the blocks, with the header after them.
        ASSERT_EQ(u.add(1), 0);
        EXPECT_EQ(stamp_on_disk(), (Bytes{2, 0, 0, 0}));
        ASSERT_EQ(u.add(2), 0);
        EXPECT_EQ(stamp_on_disk(), (Bytes{4, 0, 0, 0}));
        ASSERT_EQ(eng::Mfind(&u.f, 1, "K0001", 'S', 1), 0);
        ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
        EXPECT_EQ(stamp_on_disk(), (Bytes{4, 0, 0, 0}))
            << "reading leaves the stamp";
    }
    // A stamp of 0 is never written: a file holding one is damaged for shared use.
    Bytes zero = clean;
    for (size_t i = 0; i < 4; ++i) zero[i] = 0;
    ixt::spill(path(), zero);
    User s;
    EXPECT_EQ(open(s, 'S'), -4);
    User e;
    EXPECT_EQ(open(e, 'E'), 0);
}

}  // namespace
