// Processes sharing one file never read a block another process has changed
// since they last held it. The processes take strict turns on the file; in its
// turn each one first checks everything the others changed (finds, reads, walks
// of both keys, and a walk it left standing in its previous turn), then makes
// its own changes and passes the turn on. Every process keeps a model of the
// file computed from the turn numbers alone, so each read has one right answer
// whatever blocks a process still holds in memory from its previous turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "engine/engine.h"
#include "recfile/check.h"

namespace {

constexpr int code_size = 24;
constexpr int tag_size = 12;
constexpr int text_size = 100;

// The file as it must be: each record's version, by its key.
using Model = std::map<std::string, int32_t>;

// Where a process leaves its key-1 cursor for its next turn: the middle record.
std::string park_in_the_middle(const Model& m, int) {
    auto it = m.begin();
    std::advance(it, long(m.size() / 2));
    return it->first;
}

// Everything a record holds follows from its key and its version.
std::string tag_of(int32_t version) {
    char b[tag_size];
    std::snprintf(b, sizeof b, "v%07d", int(version));
    return b;
}

std::string text_of(const std::string& code, int32_t version) {
    std::string t = code + ":" + std::to_string(version) + ":";
    size_t sum = 0;
    for (char c : code) sum += uint8_t(c);
    const size_t length = 24 + (size_t(version) * 7 + sum) % 70;
    for (size_t i = t.size(); i < length; ++i) t += char('a' + (i + size_t(version)) % 26);
    return t;
}

// "H00001-stamp-check": long keys, so that a leaf holds only a few of them.
std::string code_of(char group, int n) {
    char b[code_size];
    std::snprintf(b, sizeof b, "%c%05d-stamp-check", group, n);
    return b;
}

struct Change {
    enum Kind { add, update, remove } kind;
    std::string code;
    int32_t version = 0;
};

void apply(Model& m, const Change& c) {
    if (c.kind == Change::remove)
        m.erase(c.code);
    else
        m[c.code] = c.version;
}

struct Scenario {
    int processes = 2;
    int turns = 0;
    Model start;  // in the file before the first turn
    // What turn t does to the file as the model has it before the turn.
    std::function<std::vector<Change>(const Model&, int)> changes;
    // Where turn t leaves key 1's cursor, from the model after the turn.
    std::function<std::string(const Model&, int)> park;
};

// One process's control block and field variables.
struct Sharer : engt::FileUser {
    uint8_t buf[512] = {};
    char code[code_size] = {};
    char tag[tag_size] = {};
    int32_t version = 0;
    char text[text_size] = {};
    eng::FieldDesc list[5] = {
        {'S', 0, 'U', 0, code_size, 1, code},
        {'S', 'S', 'D', 0, tag_size, 2, tag},
        {'L', 'N', 'N', 0, 1, 0, &version},
        {'S', 'N', 'N', 0, text_size, 0, text},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };

    eng::Status open(const std::string& path) {
        return eng::Mopen(&f, path.c_str(), buf, sizeof buf, 'S', 2, nullptr);
    }
    void fill(const std::string& c, int32_t v) {
        std::snprintf(code, sizeof code, "%s", c.c_str());
        std::snprintf(tag, sizeof tag, "%s", tag_of(v).c_str());
        version = v;
        std::snprintf(text, sizeof text, "%s", text_of(c, v).c_str());
    }
    // Reads the current record into fields cleared first.
    eng::Status read() {
        std::memset(code, 0, sizeof code);
        std::memset(tag, 0, sizeof tag);
        std::memset(text, 0, sizeof text);
        version = -1;
        return eng::Mread(&f, list);
    }
    // "" when the record read is `want` at version `v` throughout.
    std::string is(const std::string& want, int32_t v) const {
        if (want != code || version != v || tag_of(v) != tag || text_of(want, v) != text)
            return "read " + std::string(code) + " v" + std::to_string(version) + " tag " + tag + ", expected " +
                   want + " v" + std::to_string(v);
        return "";
    }
    std::string read_as(const std::string& want, int32_t v) {
        const eng::Status s = read();
        return s == st::ok ? is(want, v) : "Mread " + want + ": " + std::to_string(s);
    }
};

std::string failed(const char* what, const std::string& code, eng::Status s) {
    return std::string(what) + " " + code + ": " + std::to_string(s);
}

// One process taking its turns.
class Player {
public:
    explicit Player(const Scenario& sc) : sc_(sc), model_(sc.start) {}

    std::string open(const std::string& path) {
        const eng::Status s = u_.open(path);
        if (s != st::ok) return "Mopen: " + std::to_string(s);
        if (u_.f.share_mode != 'S') return "the file is not shared";
        return "";
    }
    std::string close() {
        const eng::Status s = eng::Mclose(&u_.f);
        return s == st::ok ? "" : "Mclose: " + std::to_string(s);
    }

    std::string turn(int t) {
        // The model before turn t, and what the others changed since my last turn.
        std::set<std::string> touched;
        for (; applied_ < t; ++applied_)
            for (const Change& c : sc_.changes(model_, applied_)) {
                apply(model_, c);
                touched.insert(c.code);
            }
        std::string e;
        if (!parked_.empty() && !touched.count(parked_)) e = continue_walk();
        for (auto it = touched.begin(); e.empty() && it != touched.end(); ++it) e = check_one(*it);
        if (e.empty()) e = walk(own_turns_++ % 3);
        for (const Change& c : sc_.changes(model_, t)) {
            if (!e.empty()) return e;
            e = make(c);
            apply(model_, c);
        }
        applied_ = t + 1;
        if (!e.empty()) return e;
        parked_ = sc_.park(model_, t);
        if (!parked_.empty()) {
            const eng::Status s = eng::Mfind(&u_.f, 1, parked_.c_str(), 'S', 1);
            if (s != st::ok) return failed("Mfind to park on", parked_, s);
        }
        return "";
    }

private:
    // The walk left standing on `parked_` goes on with the record now after it.
    std::string continue_walk() {
        const auto next = model_.upper_bound(parked_);
        const eng::Status s = eng::Mstep(&u_.f, 1, 1);
        if (next == model_.end())
            return s == st::failed ? "" : failed("Mstep past the last record after", parked_, s);
        if (s != st::ok) return failed("Mstep after", parked_, s);
        return u_.read_as(next->first, next->second);
    }

    std::string check_one(const std::string& code) {
        const eng::Status s = eng::Mfind(&u_.f, 1, code.c_str(), 'S', 1);
        const auto it = model_.find(code);
        if (it == model_.end()) return s == st::failed ? "" : failed("Mfind of a deleted record", code, s);
        if (s != st::ok) return failed("Mfind", code, s);
        return u_.read_as(it->first, it->second);
    }

    // A whole walk: key 1 forwards, key 1 backwards, or key 2 forwards.
    std::string walk(int kind) {
        if (kind == 2) return walk_key2();
        const bool back = kind == 1;
        size_t seen = 0;
        auto expect = model_.begin();
        auto expect_back = model_.rbegin();
        eng::Status s = eng::Mstep(&u_.f, 1, back ? 4 : 3);
        for (; s == st::ok; s = eng::Mstep(&u_.f, 1, back ? 2 : 1), ++seen) {
            if (seen == model_.size()) return "walk of key 1 finds more than " + std::to_string(seen) + " records";
            const auto& [code, version] = back ? *expect_back++ : *expect++;
            if (std::string e = u_.read_as(code, version); !e.empty()) return "walk of key 1: " + e;
        }
        if (s != st::failed) return "walk of key 1: Mstep " + std::to_string(s);
        if (seen != model_.size())
            return "walk of key 1 finds " + std::to_string(seen) + " of " + std::to_string(model_.size()) + " records";
        return "";
    }

    // Key 2 holds (tag, code) pairs in tag order; equal tags in address order,
    // which the model does not know, so the pairs are compared as a set.
    std::string walk_key2() {
        std::vector<std::pair<std::string, std::string>> found, want;
        for (const auto& [code, version] : model_) want.emplace_back(tag_of(version), code);
        eng::Status s = eng::Mstep(&u_.f, 2, 3);
        for (; s == st::ok; s = eng::Mstep(&u_.f, 2, 1)) {
            if (found.size() == want.size()) return "walk of key 2 finds too many records";
            const eng::Status r = u_.read();
            if (r != st::ok) return "walk of key 2: Mread " + std::to_string(r);
            const auto it = model_.find(u_.code);
            if (it == model_.end()) return "walk of key 2 meets " + std::string(u_.code) + ", which is gone";
            if (std::string e = u_.is(it->first, it->second); !e.empty()) return "walk of key 2: " + e;
            if (!found.empty() && found.back().first > u_.tag) return "walk of key 2 out of order at " + it->first;
            found.emplace_back(u_.tag, u_.code);
        }
        if (s != st::failed) return "walk of key 2: Mstep " + std::to_string(s);
        std::sort(found.begin(), found.end());
        std::sort(want.begin(), want.end());
        if (found != want)
            return "walk of key 2 finds " + std::to_string(found.size()) + " entries, not the " +
                   std::to_string(want.size()) + " expected";
        return "";
    }

    std::string make(const Change& c) {
        eng::Status s = st::ok;
        if (c.kind == Change::add) {
            u_.fill(c.code, c.version);
            s = eng::Madd(&u_.f, u_.list);
            return s == st::ok ? "" : failed("Madd", c.code, s);
        }
        if ((s = eng::Mfind(&u_.f, 1, c.code.c_str(), 'S', 1)) != st::ok) return failed("Mfind to change", c.code, s);
        if ((s = eng::Msetrec(&u_.f)) != st::ok) return failed("Msetrec", c.code, s);
        if (std::string e = u_.read_as(c.code, model_.at(c.code)); !e.empty()) return "before a change: " + e;
        if (c.kind == Change::remove) {
            s = eng::Mdelete(&u_.f, u_.list);
            return s == st::ok ? "" : failed("Mdelete", c.code, s);
        }
        u_.fill(c.code, c.version);
        if ((s = eng::Mupdate(&u_.f, u_.list)) != st::ok) return failed("Mupdate", c.code, s);
        s = eng::Mfreerec(&u_.f);
        return s == st::ok ? "" : failed("Mfreerec", c.code, s);
    }

    const Scenario& sc_;
    Model model_;
    int applied_ = 0;   // turns the model holds
    int own_turns_ = 0;
    std::string parked_;
    Sharer u_;
};

void put(int fd, int32_t v) {
    // A process that has already ended needs no token: a failed write is no fault.
    (void)!write(fd, &v, sizeof v);
}

// Runs a child's part: open, take the turns that reach it through `in`, pass
// each turn on through `out`. A failure goes to `report` as one line.
[[noreturn]] void play(const std::string& path, const Scenario& sc, int me, int in, int out, int report) {
    signal(SIGPIPE, SIG_IGN);
    alarm(120);  // a turn that never comes ends the process
    Player p(sc);
    auto fail = [&](int turn, const std::string& e, int code) {
        const std::string line = "process " + std::to_string(me) + " turn " + std::to_string(turn) + ": " + e + "\n";
        (void)!write(report, line.data(), line.size());
        put(out, -1);
        _exit(code);
    };
    if (std::string e = p.open(path); !e.empty()) fail(-1, e, 1);
    for (;;) {
        int32_t t = 0;
        if (read(in, &t, sizeof t) != ssize_t(sizeof t)) fail(-1, "the turns stopped coming", 2);
        if (t < 0 || t >= sc.turns) {
            put(out, t);
            break;
        }
        if (t % sc.processes != me) fail(t, "turn out of order", 1);
        if (std::string e = p.turn(t); !e.empty()) fail(t, e, 1);
        put(out, t + 1);
    }
    if (std::string e = p.close(); !e.empty()) fail(sc.turns, e, 1);
    _exit(0);
}

class StaleCache : public ::testing::Test {
protected:
    std::string path() const { return dir.file("STALE.DAT"); }

    // The starting records, added through one user that then closes the file.
    void make_file(const Model& start) {
        engt::make_empty_file(path());
        Sharer u;
        ASSERT_EQ(u.open(path()), 0);
        for (const auto& [code, version] : start) {
            u.fill(code, version);
            ASSERT_EQ(eng::Madd(&u.f, u.list), 0) << code;
        }
        ASSERT_EQ(eng::Mclose(&u.f), 0);
    }

    // The processes take the scenario's turns in a ring; every failure they
    // report is a test failure here. Afterwards the file is sound.
    void run(const Scenario& sc) {
        std::vector<int> ring(2 * size_t(sc.processes));
        for (int p = 0; p < sc.processes; ++p) ASSERT_EQ(pipe(&ring[2 * size_t(p)]), 0);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        std::vector<pid_t> pids;
        for (int p = 0; p < sc.processes; ++p) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Keep only this process's ends, so that a ring broken by an
                // ended process shows as end of file.
                const int in = ring[2 * size_t(p)];
                const int out = ring[2 * size_t((p + 1) % sc.processes) + 1];
                for (int fd : ring)
                    if (fd != in && fd != out) close(fd);
                close(report[0]);
                play(path(), sc, p, in, out, report[1]);
            }
            pids.push_back(pid);
        }
        put(ring[1], 0);
        for (int fd : ring) close(fd);
        close(report[1]);
        std::string messages;
        char b[512];
        for (ssize_t n; (n = read(report[0], b, sizeof b)) > 0;) messages.append(b, size_t(n));
        close(report[0]);
        for (size_t p = 0; p < pids.size(); ++p) {
            int status = 0;
            ASSERT_EQ(waitpid(pids[p], &status, 0), pids[p]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "process " << p << " ended with status " << status;
        }
        EXPECT_EQ(messages, "");
        if (!HasFailure()) expect_final_state(sc);
        std::vector<std::string> problems;
        EXPECT_EQ(rf::check_file(path(), nullptr, &problems), 0) << (problems.empty() ? "" : problems[0]);
    }

    // The file holds the model after the last turn, read by a process of its own.
    void expect_final_state(const Scenario& sc) {
        Model final_model = sc.start;
        for (int t = 0; t < sc.turns; ++t)
            for (const Change& c : sc.changes(final_model, t)) apply(final_model, c);
        Sharer u;
        ASSERT_EQ(u.open(path()), 0);
        auto expect = final_model.begin();
        size_t seen = 0;
        for (eng::Status s = eng::Mstep(&u.f, 1, 3); s == st::ok; s = eng::Mstep(&u.f, 1, 1), ++expect, ++seen) {
            ASSERT_NE(expect, final_model.end());
            ASSERT_EQ(u.read_as(expect->first, expect->second), "");
        }
        EXPECT_EQ(seen, final_model.size());
        ASSERT_EQ(eng::Mclose(&u.f), 0);
    }

    ixt::TempDir dir;
};

// The leaves of the file on disk that hold entries of key 1, with how many each holds.
std::map<int32_t, int> key1_leaves(const std::string& path) {
    const ixt::RawFile file(path);
    int32_t n = file.root();
    ixt::RawNode node = file.node(n);
    while (node.level > 0) node = file.node(n = node.leftmost);
    std::map<int32_t, int> out;
    for (;;) {
        for (const ixt::RawEntry& e : node.entries)
            if (e.key_no == 1 && (e.chunk & 0x7F) == 0) ++out[n];
        if (node.right == -1) break;
        node = file.node(n = node.right);
    }
    return out;
}

// Two processes rewrite the same few neighbouring records (the same blocks) turn
// after turn; the records around them stay as they are.
TEST_F(StaleCache, TwoProcessesRewritingTheSameRecords) {
    Scenario sc;
    sc.turns = 400;
    for (int i = 0; i < 20; ++i) sc.start[code_of('F', i)] = sc.start[code_of('J', i)] = 0;
    for (int i = 0; i < 4; ++i) sc.start[code_of('H', i)] = 0;
    sc.changes = [](const Model&, int t) {
        std::vector<Change> out;
        for (int i = 0; i < 4; ++i) out.push_back({Change::update, code_of('H', i), t + 1});
        return out;
    };
    sc.park = [](const Model&, int) { return code_of('H', 1); };
    make_file(sc.start);
    EXPECT_GE(ixt::RawFile(path()).height(), 2) << "the walks are to cross leaves";
    run(sc);
}

// Each turn adds records all over the key range, splitting leaves and growing
// the tree and the file, and rewrites a few older records, which the other
// process's splits have moved.
TEST_F(StaleCache, TwoProcessesGrowingTheTree) {
    Scenario sc;
    sc.turns = 40;
    sc.changes = [](const Model& m, int t) {
        std::vector<Change> out;
        for (int j = 0; j < 4 && !m.empty(); ++j) {
            auto it = m.begin();
            std::advance(it, long((size_t(t) * 5 + size_t(j) * (m.size() / 4 + 1)) % m.size()));
            out.push_back({Change::update, it->first, t + 1});
        }
        for (int i = 0; i < 12; ++i) out.push_back({Change::add, code_of('G', (t * 12 + i) * 7919 % 100003), t + 1});
        return out;
    };
    sc.park = park_in_the_middle;
    make_file(sc.start);
    const ixt::RawFile before(path());
    run(sc);
    const ixt::RawFile after(path());
    EXPECT_EQ(before.height(), 1);
    EXPECT_GE(after.height(), 3) << "the tree is to grow by levels";
    EXPECT_GT(after.blocks(), before.blocks() + 50) << "the file is to grow";
}

// Each turn adds back the run of records the other process deleted in its
// turn, into the leaves that run left empty, then deletes another run of
// consecutive keys, long enough to empty whole leaves. The last turn only adds.
TEST_F(StaleCache, TwoProcessesEmptyingAndRefillingLeaves) {
    constexpr int records = 300, run_length = 72, turns = 40;
    auto run_at = [](int t) { return t < 0 || t >= turns ? -1 : (t * 97) % (records - run_length); };
    Scenario sc;
    sc.turns = turns;
    for (int i = 0; i < records; ++i) sc.start[code_of('D', i)] = 0;
    sc.changes = [run_at](const Model&, int t) {
        std::vector<Change> out;
        if (const int back = run_at(t - 1); back >= 0)
            for (int i = back; i < back + run_length; ++i) out.push_back({Change::add, code_of('D', i), t + 1});
        if (const int gone = run_at(t); gone >= 0 && t + 1 < turns)
            for (int i = gone; i < gone + run_length; ++i) out.push_back({Change::remove, code_of('D', i)});
        return out;
    };
    // Just before the run the next turn deletes: the walk goes on over it.
    sc.park = [run_at](const Model& m, int t) {
        auto it = m.lower_bound(code_of('D', std::max(run_at(t + 1), 0)));
        if (it != m.begin()) --it;
        return it->first;
    };
    make_file(sc.start);
    const std::map<int32_t, int> before = key1_leaves(path());
    int most = 0;
    for (const auto& [block, count] : before) most = std::max(most, count);
    ASSERT_LE(2 * most, run_length) << "each run deleted is to empty a whole leaf";
    run(sc);
    // The records added back went into the leaves their deletion emptied.
    std::vector<int32_t> blocks_before, blocks_after;
    for (const auto& [block, count] : before) blocks_before.push_back(block);
    for (const auto& [block, count] : key1_leaves(path())) blocks_after.push_back(block);
    EXPECT_EQ(blocks_after, blocks_before);
}

// Four processes in turn rewrite the same few records, add records and delete
// older ones.
TEST_F(StaleCache, FourProcessesInTurn) {
    Scenario sc;
    sc.processes = 4;
    sc.turns = 240;
    for (int i = 0; i < 40; ++i) sc.start[code_of('M', i * 7919 % 100003)] = 0;
    for (int i = 0; i < 3; ++i) sc.start[code_of('H', i)] = 0;
    sc.changes = [](const Model& m, int t) {
        std::vector<Change> out;
        for (int i = 0; i < 3; ++i) out.push_back({Change::update, code_of('H', i), t + 1});
        for (int i = 0; i < 2; ++i) out.push_back({Change::add, code_of('M', (40 + t * 2 + i) * 7919 % 100003), t + 1});
        if (t % 2 == 0) {
            // Any record but the three rewritten each turn (they sort first).
            auto it = m.begin();
            std::advance(it, long(3 + size_t(t) * 13 % (m.size() - 3)));
            out.push_back({Change::remove, it->first});
        }
        return out;
    };
    sc.park = park_in_the_middle;
    make_file(sc.start);
    run(sc);
}

}  // namespace
