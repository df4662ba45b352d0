// Random adds, rewrites, finds and steps checked against an in-memory model of
// the file: a unique string key, a duplicate string key and an integer key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../index/fixture.h"
#include "engine/engine.h"
#include "recfile/check.h"

namespace {

// Runs seeded random adds, rewrites, finds and walks against the engine and checks each answer
// against an in-memory model: a map from record address to field values, one ordered set per key
// and a table of unique codes. Every engine call is made first, then its status and current
// address are compared with what the model predicts. Only then is the model changed, so address
// allocation, including reuse of freed addresses, is mirrored step by step. Every 250 operations,
// and again after a close and reopen, each key is walked end to end and must match the model's
// order, and the finished file must pass the file check.
struct Value {
    std::string code, group, note;
    int16_t num = 0;
    int32_t amount = 0;
    bool operator==(const Value&) const = default;
};

// One key's order: (value, address); strings and numbers kept apart.
struct KeyItem {
    // Each key keeps its values in `s` or in `n`, never both, so one comparison orders strings and
    // numbers. Ties on equal values fall to `addr`, which means duplicates are expected to come
    // back in address order.
    std::string s;
    int n = 0;
    int32_t addr = 0;
    bool operator<(const KeyItem& o) const { return std::tie(s, n, addr) < std::tie(o.s, o.n, o.addr); }
};

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(eng::Mcreate(&f, path().c_str(), buf, sizeof buf, 'E', 1, keys), 0);
    }
    void TearDown() override {
        if (bf::is_open(f)) {
            EXPECT_EQ(eng::Mclose(&f), 0);
        }
    }
    std::string path() const { return dir.file("MODEL.DAT"); }

    void fill(const Value& v) {
        // Zeroing before copying stops the tail of a longer earlier string from staying in the
        // buffer and being written with the record.
        std::memset(code, 0, sizeof code);
        std::memset(group, 0, sizeof group);
        std::memset(note, 0, sizeof note);
        std::strcpy(code, v.code.c_str());
        std::strcpy(group, v.group.c_str());
        std::strcpy(note, v.note.c_str());
        num = v.num;
        amount = v.amount;
    }
    Value fields() const { return Value{code, group, note, num, amount}; }

    static KeyItem item(int key, const Value& v, int32_t addr) {
        if (key == 1) return {v.code, 0, addr};
        if (key == 2) return {v.group, 0, addr};
        return {"", v.num, addr};
    }
    void put(int32_t addr, const Value& v) {
        // On a rewrite, the old key items and old code owner are removed first; otherwise a
        // changed group, num or code would leave stale entries in the sets.
        auto it = model.find(addr);
        if (it != model.end()) {
            for (int k = 1; k <= 3; ++k) keys_in[k].erase(item(k, it->second, addr));
            holders.erase(it->second.code);
        }
        model[addr] = v;
        for (int k = 1; k <= 3; ++k) keys_in[k].insert(item(k, v, addr));
        holders[v.code] = addr;
    }
    std::vector<KeyItem> order(int key) const { return {keys_in[key].begin(), keys_in[key].end()}; }

    // Walks every key from first to last and compares addresses and contents.
    void check_all(const char* when) {
        SCOPED_TRACE(when);
        for (int key = 1; key <= 3; ++key) {
            const std::vector<KeyItem> want = order(key);
            std::vector<int32_t> got;
            // Only key 1 reads the records: its codes are unique, so that walk reaches every
            // record exactly once.
            for (int16_t s = eng::Mstep(&f, int16_t(key), 3); s == 0; s = eng::Mstep(&f, int16_t(key), 1)) {
                got.push_back(f.cur_rec);
                if (key == 1) {
                    ASSERT_EQ(eng::Mread(&f, list), 0);
                    ASSERT_EQ(fields(), model.at(f.cur_rec)) << "record " << f.cur_rec;
                }
                // This stops a walk that runs past the model's length, so a looping chain fails
                // the comparison instead of hanging.
                if (got.size() > want.size()) break;
            }
            std::vector<int32_t> want_addr;
            for (const KeyItem& k : want) want_addr.push_back(k.addr);
            ASSERT_EQ(got, want_addr) << "key " << key;
        }
    }

    Value random_value() {
        Value v;
        char c[16];
        // Drawing codes from only 6000 values makes duplicate adds and clashing rewrites happen
        // regularly.
        std::snprintf(c, sizeof c, "C%04d", int(rng() % 6000));
        v.code = c;
        v.group = std::string(1, char('A' + rng() % 8));
        if (rng() % 8 == 0) v.group = "";
        v.num = int16_t(int(rng() % 101) - 50);
        const int note_len = int(rng() % 40);
        for (int i = 0; i < note_len; ++i) v.note += char('a' + rng() % 26);
        v.amount = rng() % 3 == 0 ? 0 : int32_t(rng());
        return v;
    }

    int32_t holder_of(const std::string& c) const {
        auto it = holders.find(c);
        return it == holders.end() ? -1 : it->second;
    }

    void do_add() {
        const Value v = random_value();
        fill(v);
        const int32_t before = f.cur_rec;
        const int16_t s = eng::Madd(&f, list);
        // The model expects the lowest freed address to be reused first, and a new address only
        // when none is free.
        const int32_t expected_addr = freed.empty() ? next_addr : *freed.begin();
        if (holder_of(v.code) != -1) {
            ASSERT_EQ(s, -1) << v.code;
            ASSERT_EQ(f.cur_rec, before);
            // The address taken goes onto the free list.
            freed.insert(expected_addr);
            if (expected_addr == next_addr) ++next_addr;
            return;
        }
        ASSERT_EQ(s, 0) << v.code;
        ASSERT_EQ(f.cur_rec, expected_addr);
        if (expected_addr == next_addr) ++next_addr;
        freed.erase(expected_addr);
        put(f.cur_rec, v);
    }

    void do_update() {
        if (model.empty()) return;
        auto it = model.begin();
        std::advance(it, long(rng() % model.size()));
        const int32_t addr = it->first;
        ASSERT_EQ(eng::Mfind(&f, 1, it->second.code.c_str(), 'S', 1), 0);
        ASSERT_EQ(f.cur_rec, addr);
        ASSERT_EQ(eng::Mread(&f, list), 0);
        ASSERT_EQ(fields(), it->second);
        Value v = it->second;
        const Value fresh = random_value();
        switch (rng() % 4) {
            case 0: v.code = fresh.code; break;
            case 1: v.group = fresh.group; v.num = fresh.num; break;
            case 2: v.note = fresh.note; v.amount = fresh.amount; break;
            default: v = fresh;
        }
        fill(v);
        const int16_t s = eng::Mupdate(&f, list);
        const int32_t holder = holder_of(v.code);
        // A rewrite that keeps its own code is allowed. Only a code held by another record must be
        // refused, and the record must then still read as before.
        if (holder != -1 && holder != addr) {
            ASSERT_EQ(s, -1);
            ASSERT_EQ(eng::Mread(&f, list), 0);
            ASSERT_EQ(fields(), it->second);
            return;
        }
        ASSERT_EQ(s, 0);
        ASSERT_EQ(f.cur_rec, addr);
        put(addr, v);
    }

    void do_find() {
        const int key = 1 + int(rng() % 3);
        const int16_t mode = int16_t(1 + rng() % 5);
        const Value probe = random_value();
        // The probe's addr is 0, below any real address, so lower_bound lands on the first item
        // with that value.
        KeyItem want_key{key == 1 ? probe.code : key == 2 ? probe.group : "", key == 3 ? probe.num : 0, 0};
        const std::set<KeyItem>& items = keys_in[key];
        const auto pos = items.lower_bound(want_key);
        const bool equal = pos != items.end() && pos->s == want_key.s && pos->n == want_key.n;
        const bool first = pos == items.begin();
        int16_t status = -1;
        auto at = items.end();
        // Example with items C0010@4 and C0020@2 and probe C0015: mode 3 answers 2 at address 2,
        // mode 5 answers 3 at address 4, mode 4 answers 0 at address 4, and mode 1 answers -1.
        switch (mode) {
            case 1: if (equal) status = 0, at = pos; break;
            case 2:
                // When the value matches, mode 2 takes the item after the first match. Under key 2
                // that item may hold the same group.
                if (equal && std::next(pos) != items.end()) status = 0, at = std::next(pos);
                if (!equal && pos != items.end()) status = 0, at = pos;
                break;
            case 3:
                if (equal) status = 0, at = pos;
                else if (pos != items.end()) status = 2, at = pos;
                break;
            case 4: if (!first) status = 0, at = std::prev(pos); break;
            default:
                if (equal) status = 0, at = pos;
                else if (!first) status = 3, at = std::prev(pos);
        }
        int16_t s = 0;
        if (key == 3)
            s = eng::Mfind(&f, 3, &probe.num, 3, mode);
        else
            s = eng::Mfind(&f, int16_t(key), want_key.s.c_str(), 'S', mode);
        ASSERT_EQ(s, status) << "key " << key << " mode " << mode;
        ASSERT_EQ(f.cur_rec, at == items.end() ? -1 : at->addr) << "key " << key << " mode " << mode;
        if (at != items.end()) {
            ASSERT_EQ(eng::Mread(&f, list), 0);
            ASSERT_EQ(fields(), model.at(f.cur_rec));
        } else {
            // After a failed find there is no current record, so a read must be refused.
            ASSERT_EQ(eng::Mread(&f, list), -16);
        }
    }

    void do_walk() {
        const int key = 1 + int(rng() % 3);
        const std::set<KeyItem>& items = keys_in[key];
        const bool from_end = rng() % 2 == 0;
        auto at = from_end && !items.empty() ? std::prev(items.end()) : items.begin();
        int16_t s = eng::Mstep(&f, int16_t(key), from_end ? 4 : 3);
        for (int n = 0; n < 12; ++n) {
            // The model iterator turns into end() when it steps past either end, so running off
            // the front or the back must answer -1 with no current record.
            if (at == items.end()) {
                ASSERT_EQ(s, -1);
                ASSERT_EQ(f.cur_rec, -1);
                return;
            }
            ASSERT_EQ(s, 0);
            ASSERT_EQ(f.cur_rec, at->addr);
            const bool forward = rng() % 3 != 0;
            s = eng::Mstep(&f, int16_t(key), forward ? 1 : 2);
            if (forward) ++at;
            else at = at == items.begin() ? items.end() : std::prev(at);
        }
    }

    ixt::TempDir dir;
    uint8_t buf[256] = {};
    bf::Fcb f;
    char code[10] = {}, group[6] = {}, note[41] = {};
    int16_t num = 0;
    int32_t amount = 0;
    // keys is given to both Mcreate and Mopen, so the file is reopened with the same key
    // description it was created with.
    const eng::KeyDesc keys[2] = {{3, 3, nullptr}, {0, 0, nullptr}};
    eng::FieldDesc list[6] = {
        {'S', 0, 'U', 0, 10, 1, code},  {'S', 'S', 'D', 0, 6, 2, group}, {'I', 3, 'D', 0, 1, 3, &num},
        {'S', 'N', 'N', 0, 41, 0, note}, {'L', 'N', 'N', 0, 1, 0, &amount}, {'E', 0, 0, 0, 0, 0, nullptr},
    };
    std::map<int32_t, Value> model;
    // Index 0 is unused so the key numbers 1 to 3 can index the array directly.
    std::set<KeyItem> keys_in[4];
    std::map<std::string, int32_t> holders;
    std::set<int32_t> freed;
    // Addresses start at 1, and -1 stands for no current record.
    int32_t next_addr = 1;
    // The fixed seed makes every run perform the same sequence of operations.
    std::mt19937 rng{20261212};
};

TEST_F(ModelTest, TwentyThousandRandomOperations) {
    for (int op = 1; op <= 20000; ++op) {
        const unsigned pick = rng() % 100;
        if (pick < 40) do_add();
        else if (pick < 65) do_update();
        else if (pick < 85) do_find();
        else do_walk();
        // An ASSERT inside a helper only returns from that helper, so the loop has to stop here
        // itself and report which operation failed.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at operation " << op;
            return;
        }
        if (op % 250 == 0) {
            check_all("during the run");
            if (HasFatalFailure()) return;
        }
    }
    ASSERT_GT(model.size(), 3000u);
    ASSERT_EQ(eng::Mclose(&f), 0);
    ASSERT_EQ(eng::Mopen(&f, path().c_str(), buf, sizeof buf, 'E', 2, keys), 0);
    check_all("after reopening");
    // The header word at offset 68 must equal the number of live records once the file has been
    // closed and reopened.
    EXPECT_EQ(ixt::RawFile(path()).header(68), int32_t(model.size()));
    ASSERT_EQ(eng::Mclose(&f), 0);
    std::vector<std::string> problems;
    EXPECT_EQ(rf::check_file(path(), nullptr, &problems), 0) << problems.size() << " problems, first: "
                                                                << (problems.empty() ? "" : problems[0]);
}

}  // namespace
