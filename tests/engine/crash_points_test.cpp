// Crash points and write faults over one workload: adds that split leaves and
// grow new roots, rewrites that change keys and the number of chunks, deletes
// that empty leaves, records of one chunk and of several.
//
// Cuts: every write the workload makes, to the file and to its journal, is
// recorded; the directory as it is after the first K writes is rebuilt for
// every K, as a killed program would leave it. It opens, and every record
// acknowledged before the cut and not touched by the operation under way is
// there with its contents, reachable by both keys, and the walks come in order
// both ways. Where changes go through the journal, the file then holds exactly
// the records of the state before the interrupted operation or after it, and
// checks clean. Exclusive write mode 4 keeps changes in the cache without a
// journal: a cut file is refused as interrupted and rebuilt.
//
// Faults: a full disk or an I/O error at each write in turn. The failing call
// answers with the write's status, nothing it did not touch is lost in the
// session or after reopening, and once the fault is gone the file checks clean
// and takes changes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../index/fixture.h"
#include "../support/temp_dir.h"
#include "engine/engine.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "recfile/check.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rec {
    std::string group, note;
    bool operator==(const Rec&) const = default;
};
using Model = std::map<std::string, Rec>;   // code -> record

struct User {
    bf::Fcb f;
    uint8_t buf[1024] = {};
    char code[8] = {};
    char group[6] = {};
    char note[700] = {};
    eng::FieldDesc list[4] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 'S', 'D', 0, 6, 2, group},
        {'S', 'N', 'N', 0, 700, 0, note},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
    User() = default;
    User(const User&) = delete;
    User& operator=(const User&) = delete;
    ~User() {
        if (bf::is_open(f)) (void)eng::Mclose(&f);  // the test has said what it checks
    }
    eng::Status open(const std::string& path, char share) {
        return eng::Mopen(&f, path.c_str(), buf, sizeof buf, share, 2, nullptr);
    }
    void set(const std::string& c, const Rec& r) {
        std::snprintf(code, sizeof code, "%s", c.c_str());
        std::snprintf(group, sizeof group, "%s", r.group.c_str());
        std::snprintf(note, sizeof note, "%s", r.note.c_str());
    }
    Rec get() const { return {group, note}; }
};

// One change of the workload.
struct Op {
    enum Kind { add, update, remove } kind;
    std::string code;                 // the record it changes
    std::string new_code;             // update: the code it gets
    Rec rec;                          // add, update: the contents it gets
};

std::string note_of(int i, int len) {
    std::string s(size_t(len), char('a' + i % 26));
    s[0] = char('A' + i % 26);
    return s;
}

// `small`: fewer records, the same kinds of change.
std::vector<Op> workload(bool small = false) {
    std::vector<Op> ops;
    char c[16];
    const int records = small ? 24 : 48;
    // Records of one chunk and of three, in an order that splits inner leaves.
    for (int i = 0; i < records; ++i) {
        std::snprintf(c, sizeof c, "C%03d", (i * 7) % records);
        ops.push_back({Op::add, c, "", {"g" + std::to_string(i % 5), note_of(i, i % 3 == 0 ? 520 : 40)}});
    }
    // Rewrites: more and fewer chunks, new codes, new groups.
    for (int i = 0; i < records / 4; ++i) {
        std::snprintf(c, sizeof c, "C%03d", i * 4);
        char n[16];
        std::snprintf(n, sizeof n, i % 3 == 0 ? "D%03d" : "C%03d", i * 4);
        ops.push_back({Op::update, c, n, {"h" + std::to_string(i % 3), note_of(i + 7, i % 2 == 0 ? 600 : 12)}});
    }
    // Deletes of a run of neighbours empty their leaves.
    for (int i = records / 2 - 4; i < records / 2 + 12; ++i) {
        std::snprintf(c, sizeof c, "C%03d", i);
        if (i % 4 != 0) ops.push_back({Op::remove, c, "", {}});
    }
    for (int i = 0; i < (small ? 3 : 6); ++i) {
        std::snprintf(c, sizeof c, "E%03d", i);
        ops.push_back({Op::add, c, "", {"g9", note_of(i, 300)}});
    }
    return ops;
}

void apply(Model& m, const Op& op) {
    if (op.kind == Op::add) {
        m[op.code] = op.rec;
    } else if (op.kind == Op::update) {
        m.erase(op.code);
        m[op.new_code] = op.rec;
    } else {
        m.erase(op.code);
    }
}

// Runs one change through `u`: the engine's status.
eng::Status run(User& u, const Op& op) {
    if (op.kind == Op::add) {
        u.set(op.code, op.rec);
        return eng::Madd(&u.f, u.list);
    }
    eng::Status s = eng::Mfind(&u.f, 1, op.code.c_str(), 'S', 1);
    if (s != 0) return s;
    if (u.f.share_mode == 'S' && (s = eng::Msetrec(&u.f)) != 0) return s;
    if ((s = eng::Mread(&u.f, u.list)) != 0) return s;
    if (op.kind == Op::update) {
        u.set(op.new_code, op.rec);
        s = eng::Mupdate(&u.f, u.list);
    } else {
        s = eng::Mdelete(&u.f, u.list);
    }
    if (u.f.share_mode == 'S') (void)eng::Mfreerec(&u.f);  // the change's own status is the answer
    return s;
}

// Records every write made through the fault seam (while `on`).
class Recorder : public plat::FaultFiles {
public:
    struct Write {
        plat::Handle h;
        uint64_t offset;
        Bytes bytes;
    };
    plat::Err write_at(plat::Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override {
        const plat::Err e = FaultFiles::write_at(h, offset, buf, n, done);
        if (on && e == plat::ok) {
            const auto* p = static_cast<const uint8_t*>(buf);
            writes.push_back({h, offset, Bytes(p, p + *done)});
        }
        return e;
    }
    bool on = false;
    std::vector<Write> writes;
};

// What reading a file shows: a problem text, empty when every record of
// `must` is there as the model says (reachable by code and by group, walks in
// order both ways). `extra` lists the other codes that may be there; their
// contents are returned in `seen`.
std::string verify(bf::Fcb& f, User& u, const Model& must, const std::set<std::string>& extra,
                   std::map<std::string, Rec>* seen) {
    std::string out;
    auto fail = [&out](const std::string& s) {
        if (out.size() < 400) out += s + "; ";
    };
    for (const auto& [code, rec] : must) {
        if (eng::Mfind(&f, 1, code.c_str(), 'S', 1) != 0 || eng::Mread(&f, u.list) != 0) {
            fail(code + " not found by its code");
            continue;
        }
        if (u.get() != rec) fail(code + " changed");
    }
    for (int dir : {1, -1}) {
        std::vector<std::string> codes;
        for (eng::Status s = eng::Mstep(&f, 1, dir == 1 ? 3 : 4); s == 0 && codes.size() < 500;
             s = eng::Mstep(&f, 1, dir == 1 ? 1 : 2)) {
            const std::string key(reinterpret_cast<const char*>(f.key_buf));
            codes.push_back(key);
            // Only the interrupted change may leave a key without its record,
            // or with the record under its other code.
            if (eng::Mread(&f, u.list) != 0) {
                if (extra.count(key) == 0) fail("a walk meets " + key + " without its record");
            } else if (key != u.code && extra.count(key) == 0) {
                fail("key " + key + " names record " + u.code);
            } else if (dir == 1 && seen != nullptr) {
                (*seen)[u.code] = u.get();
            }
        }
        for (size_t i = 1; i < codes.size(); ++i)
            if ((dir == 1) != (codes[i - 1] < codes[i])) fail("walk out of order at " + codes[i]);
        for (const auto& [code, rec] : must)
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) fail(code + " missing in a walk");
        for (const std::string& c : codes)
            if (must.count(c) == 0 && extra.count(c) == 0) fail(c + " should not be there");
    }
    // By group: every record under its own group value.
    std::multiset<std::string> by_group;
    for (eng::Status s = eng::Mstep(&f, 2, 3); s == 0 && by_group.size() < 500; s = eng::Mstep(&f, 2, 1)) {
        if (eng::Mread(&f, u.list) == 0) by_group.insert(std::string(u.group) + "/" + u.code);
    }
    for (const auto& [code, rec] : must)
        if (by_group.count(rec.group + "/" + code) != 1) fail(code + " not reachable by its group");
    return out;
}

std::string problems_of(const std::string& path) {
    std::vector<std::string> problems;
    std::string text;
    if (rf::check_file(path, nullptr, &problems) != 0)
        for (const std::string& p : problems) text += p + "\n";
    return text;
}

// The problems of `problems_of` but record locks left by a user that is gone:
// a killed holder leaves them by design, and the next shared open under its
// slot number removes them.
std::string damage_of(const std::string& problems) {
    std::string out;
    size_t at = 0;
    while (at < problems.size()) {
        const size_t end = problems.find('\n', at);
        const std::string line = problems.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        if (line.find("which no user holds (stale)") == std::string::npos) out += line;
        at = end == std::string::npos ? problems.size() : end + 1;
    }
    return out;
}

struct Mode {
    char share;
    int16_t write_mode;
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.share << " mode " << m.write_mode; }

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
    return std::string(info.param.share == 'S' ? "Shared" : "Exclusive") + "Mode" +
           std::to_string(info.param.write_mode);
}

class CrashPoints : public ::testing::TestWithParam<Mode> {
protected:
    tsup::TempDir dir{"crash"};
};

TEST_P(CrashPoints, EveryCutKeepsWhatWasAcknowledged) {
    const Mode mode = GetParam();
    const std::string path = dir.file("T.DAT");
    {
        User u;
        ASSERT_EQ(eng::Mcreate(&u.f, path.c_str(), u.buf, sizeof u.buf, 'E', 1, nullptr), 0);
        ASSERT_EQ(eng::Mclose(&u.f), 0);
    }
    const Bytes base = ixt::slurp(path);
    const std::vector<Op> ops = workload();

    // The workload, with the number of writes made before and after each change.
    Recorder rec;
    plat::Files* previous = plat::set_files(&rec);
    std::vector<std::pair<size_t, size_t>> span;
    plat::Handle handle = plat::no_handle, journal = plat::no_handle;
    {
        User u;
        rec.on = true;
        ASSERT_EQ(u.open(path, mode.share), 0);
        ASSERT_EQ(eng::Mmode(&u.f, mode.write_mode), 0);
        handle = u.f.handle;
        for (const Op& op : ops) {
            const size_t before = rec.writes.size();
            ASSERT_EQ(run(u, op), 0) << op.code;
            span.emplace_back(before, rec.writes.size());
        }
        journal = u.f.journal;
        const size_t before = rec.writes.size();
        ASSERT_EQ(eng::Mclose(&u.f), 0);
        span.emplace_back(before, rec.writes.size());   // the close
        rec.on = false;
    }
    plat::set_files(previous);
    std::vector<Recorder::Write> writes;
    for (auto& w : rec.writes)
        if (w.h == handle || w.h == journal) writes.push_back(std::move(w));
    // Writes of other handles would shift the spans; the workload has none.
    ASSERT_EQ(writes.size(), rec.writes.size());
    EXPECT_EQ(problems_of(path), "");
    const bool journaled = mode.share == 'S' || mode.write_mode != 4;
    EXPECT_EQ(journal != plat::no_handle, journaled);

    const std::string cut = dir.file("CUT.DAT"), rebuilt = dir.file("NEW.DAT");
    const std::string cut_journal = plat::journal_name(cut.c_str());
    Bytes image = base, journal_image;
    int cuts = 0, refused = 0, reported = 0, own_lost = 0, stopped = 0, as_before = 0, as_after = 0, other = 0;
    Model acked;
    size_t next_op = 0;
    for (size_t k = 0; k <= writes.size(); ++k) {
        SCOPED_TRACE(k);
        if (k > 0) {
            const auto& w = writes[k - 1];
            Bytes& to = w.h == handle ? image : journal_image;
            if (to.size() < w.offset + w.bytes.size()) to.resize(w.offset + w.bytes.size(), 0);
            std::memcpy(to.data() + w.offset, w.bytes.data(), w.bytes.size());
        }
        // Acknowledged: every change whose writes all lie within the first k.
        while (next_op < ops.size() && span[next_op].second <= k) apply(acked, ops[next_op++]);
        // The change under way at the cut, if any of its writes were made.
        const Op* under_way = next_op < ops.size() && span[next_op].first < k ? &ops[next_op] : nullptr;
        Model must = acked;
        std::set<std::string> extra;
        if (under_way != nullptr) {
            must.erase(under_way->code);
            extra.insert(under_way->code);
            if (!under_way->new_code.empty()) {
                must.erase(under_way->new_code);
                extra.insert(under_way->new_code);
            }
        }
        ++cuts;
        ixt::spill(cut, image);
        std::remove(cut_journal.c_str());
        if (!journal_image.empty()) ixt::spill(cut_journal, journal_image);
        std::remove(rebuilt.c_str());
        User u;
        std::string where = cut;
        const eng::Status s = u.open(cut, 'E');
        if (s == -40) {
            ++refused;
            ASSERT_EQ(eng::cbuild(cut.c_str(), rebuilt.c_str(), nullptr), 0);
            where = rebuilt;
            // In exclusive use write mode 4 keeps the changes in the cache
            // until close, marked as interrupted on disk: a cut loses them.
            if (mode.share == 'E' && mode.write_mode == 4) continue;
            ASSERT_EQ(u.open(rebuilt, 'E'), 0);
        } else {
            ASSERT_EQ(s, 0);
        }
        std::map<std::string, Rec> seen;
        const std::string wrong = verify(u.f, u, must, extra, &seen);
        EXPECT_EQ(wrong, "") << "in " << where;
        const int32_t counted = u.f.rec_count;
        ASSERT_EQ(eng::Mclose(&u.f), 0);
        const std::string problems = damage_of(problems_of(where));
        if (journaled) {
            // Exactly the state before the interrupted operation or after it.
            EXPECT_NE(s, -40);
            Model after = acked;
            if (under_way != nullptr) apply(after, *under_way);
            if (seen == acked)
                ++as_before;
            else if (seen == after)
                ++as_after;
            else
                ++other;
            EXPECT_TRUE(seen == acked || seen == after) << "neither before nor after the cut operation";
            EXPECT_EQ(size_t(counted), seen.size());
            EXPECT_EQ(problems, "");
        }
        if (where == cut) {
            // Work goes on from the cut: adds that split leaves take new blocks.
            // Each goes in, or the damage is found (-30) before anything is
            // written; nothing acknowledged is lost either way.
            const Bytes at_cut = ixt::slurp(cut);
            User w;
            ASSERT_EQ(w.open(cut, 'E'), 0);
            Model more = must;
            eng::Status a = st::ok;
            for (int i = 0; i < 12 && a == 0; ++i) {
                char c[8];
                std::snprintf(c, sizeof c, "F%03d", i);
                w.set(c, {"g" + std::to_string(i % 4), note_of(i, 300)});
                a = eng::Madd(&w.f, w.list);
                if (a == 0) more[c] = w.get();
            }
            if (a != 0) {
                ++stopped;
                EXPECT_EQ(a, -30);
                EXPECT_NE(problems, "") << "damage refused that the check did not see";
            }
            EXPECT_EQ(verify(w.f, w, more, extra, nullptr), "") << "after going on from the cut";
            ASSERT_EQ(eng::Mclose(&w.f), 0);
            ixt::spill(cut, at_cut);
        }
        if (!problems.empty()) {
            // Only a change cut short leaves damage, and `check` reports it;
            // rebuilding keeps every acknowledged record.
            ++reported;
            ASSERT_NE(under_way, nullptr) << problems;
            if (where == cut) {
                ASSERT_EQ(eng::cbuild(cut.c_str(), rebuilt.c_str(), nullptr), 0);
            }
            User r;
            ASSERT_EQ(r.open(rebuilt, 'E'), 0);
            EXPECT_EQ(verify(r.f, r, must, extra, nullptr), "") << "rebuilt";
        }
        // The interrupted change's own record: as it was or as it was to become.
        if (under_way != nullptr && under_way->kind != Op::add) {
            const Rec old = acked.at(under_way->code);
            const bool as_was = seen.count(under_way->code) == 1 && seen[under_way->code] == old;
            const bool as_new = under_way->kind == Op::remove
                                    ? seen.count(under_way->code) == 0
                                    : seen.count(under_way->new_code) == 1 && seen[under_way->new_code] == under_way->rec;
            if (!as_was && !as_new) {
                ++own_lost;
                EXPECT_TRUE(s == -40 || !problems.empty()) << "the interrupted record changed silently";
            }
        }
    }
    std::printf("[ cuts     ] %s mode %d: %d cuts, %d as before, %d as after, %d neither, %d refused as "
                "interrupted, %d reported by check, %d lose the interrupted change's record, %d refuse going on "
                "as damaged\n",
                mode.share == 'S' ? "shared" : "exclusive", mode.write_mode, cuts, as_before, as_after, other, refused,
                reported, own_lost, stopped);
    if (journaled) {
        EXPECT_EQ(other + refused + reported + own_lost + stopped, 0);
        EXPECT_EQ(as_before + as_after, cuts);
    }
    RecordProperty("cuts", cuts);
    RecordProperty("own_lost", own_lost);
}

// Answers the nth write through the seam with `error` (once).
class FailingWrite : public plat::FaultFiles {
public:
    plat::Err write_at(plat::Handle h, uint64_t offset, const void* buf, size_t n, size_t* done) override {
        if (nth != 0 && ++seen == nth) {
            fired = true;
            if (done != nullptr) *done = 0;
            return error;
        }
        return FaultFiles::write_at(h, offset, buf, n, done);
    }
    uint32_t nth = 0, seen = 0;
    plat::Err error = plat::disk_full;
    bool fired = false;
};

class WriteFaults : public ::testing::TestWithParam<Mode> {
protected:
    tsup::TempDir dir{"faults"};
};

TEST_P(WriteFaults, AFailedWriteCostsNothingElse) {
    const Mode mode = GetParam();
    const std::string path = dir.file("T.DAT"), rebuilt = dir.file("NEW.DAT");
    {
        User u;
        ASSERT_EQ(eng::Mcreate(&u.f, path.c_str(), u.buf, sizeof u.buf, 'E', 1, nullptr), 0);
        ASSERT_EQ(eng::Mclose(&u.f), 0);
    }
    const Bytes base = ixt::slurp(path);
    const std::vector<Op> ops = workload(true);
    FailingWrite ff;
    plat::Files* previous = plat::set_files(&ff);
    int runs = 0, marked = 0;
    for (uint32_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        const plat::Err error = nth % 2 == 0 ? plat::write_fault : plat::disk_full;
        const eng::Status expected = error == plat::disk_full ? st::disk_full : st::write_failed;
        ixt::spill(path, base);
        std::remove(rebuilt.c_str());
        ff.nth = 0;
        ff.seen = 0;
        ff.fired = false;
        ff.error = error;
        Model acked;
        const Op* failed = nullptr;
        {
            User u;
            ASSERT_EQ(u.open(path, mode.share), 0);
            ASSERT_EQ(eng::Mmode(&u.f, mode.write_mode), 0);
            ff.nth = nth;
            for (const Op& op : ops) {
                const eng::Status s = run(u, op);
                if (s == 0) {
                    apply(acked, op);
                    continue;
                }
                ASSERT_TRUE(ff.fired) << op.code << " failed with " << s << " without a fault";
                EXPECT_EQ(s, expected) << op.code;
                failed = &op;
                // Refused (in exclusive write modes 1 to 3 without a write; in
                // mode 4 a read may still make room in the cache by writing an
                // earlier, whole change); reads go on with nothing else lost.
                const uint32_t seen = ff.seen;
                const eng::Status again = run(u, op);
                if (again != -1) {   // -1: the change went in before the marker failed
                    EXPECT_EQ(again, s);
                }
                // In shared use the file lock of the retry finds the failed
                // change's journal and may first write its old images back.
                if (mode.share == 'E' && mode.write_mode != 4) {
                    EXPECT_EQ(ff.seen, seen);
                }
                break;
            }
            ff.nth = 0;
            Model must = acked;
            std::set<std::string> extra;
            if (failed != nullptr) {
                for (const std::string& c : {failed->code, failed->new_code}) {
                    must.erase(c);
                    extra.insert(c);
                }
            }
            EXPECT_EQ(verify(u.f, u, must, extra, nullptr), "") << "in the session";
            eng::Status c = eng::Mclose(&u.f);
            if (c != 0) {
                // The close itself met the fault: it keeps the file open and can be repeated.
                EXPECT_TRUE(ff.fired);
                EXPECT_EQ(c, expected);
                failed = nullptr;
                c = eng::Mclose(&u.f);
            }
            EXPECT_EQ(c, 0);
        }
        if (!ff.fired) break;
        ++runs;
        // Reopened (rebuilt first when marked as interrupted), nothing is missing,
        // and the failed change's own record is as it was.
        std::string where = path;
        User v;
        eng::Status s = v.open(path, mode.share);
        if (s == -40) {
            ++marked;
            ASSERT_EQ(eng::cbuild(path.c_str(), rebuilt.c_str(), nullptr), 0);
            where = rebuilt;
            s = v.open(rebuilt, mode.share);
        }
        ASSERT_EQ(s, 0);
        // The failed change's own record is whole: as it was, or, when only
        // the clearing of the marker failed after everything was written, as
        // it was to become.
        Model must = acked;
        std::set<std::string> extra;
        if (failed != nullptr) {
            for (const std::string& c : {failed->code, failed->new_code}) {
                must.erase(c);
                if (!c.empty()) extra.insert(c);
            }
        }
        std::map<std::string, Rec> seen;
        EXPECT_EQ(verify(v.f, v, must, extra, &seen), "") << "reopened";
        if (failed != nullptr) {
            Model as_was = acked, as_new = acked;
            apply(as_new, *failed);
            Model got;
            for (const std::string& c : extra)
                if (seen.count(c) == 1) got[c] = seen[c];
            auto part = [&extra](const Model& m) {
                Model r;
                for (const std::string& c : extra)
                    if (m.count(c) == 1) r[c] = m.at(c);
                return r;
            };
            EXPECT_TRUE(got == part(as_was) || got == part(as_new)) << failed->code;
        }
        ASSERT_EQ(eng::Mclose(&v.f), 0);
        EXPECT_EQ(problems_of(where), "");
        // And it takes changes again.
        ASSERT_EQ(v.open(where, mode.share), 0);
        ASSERT_EQ(eng::Mmode(&v.f, mode.write_mode), 0);
        const Op more[] = {{Op::add, "Z001", "", {"g1", note_of(3, 400)}},
                           {Op::update, "Z001", "Z002", {"g2", note_of(4, 10)}},
                           {Op::remove, "Z002", "", {}}};
        for (const Op& op : more) EXPECT_EQ(run(v, op), 0) << op.code;
        ASSERT_EQ(eng::Mclose(&v.f), 0);
        EXPECT_EQ(problems_of(where), "");
    }
    plat::set_files(previous);
    std::printf("[ faults   ] %s mode %d: %d writes failed in turn, %d files marked as interrupted\n",
                mode.share == 'S' ? "shared" : "exclusive", mode.write_mode, runs, marked);
    EXPECT_GT(runs, 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteFaults,
                         ::testing::Values(Mode{'E', 1}, Mode{'E', 2}, Mode{'E', 3}, Mode{'E', 4}, Mode{'S', 1},
                                           Mode{'S', 4}),
                         mode_name);

INSTANTIATE_TEST_SUITE_P(Modes, CrashPoints,
                         ::testing::Values(Mode{'E', 1}, Mode{'E', 2}, Mode{'E', 3}, Mode{'E', 4}, Mode{'S', 1},
                                           Mode{'S', 4}),
                         mode_name);

}  // namespace
