// What a damaged record file is put through, by the mutation test and by the
// fuzz target alike: open it, walk every key both ways under a step budget,
// read, find, add, rewrite and delete, close. Every operation must answer with
// one of the engine's statuses, every walk must end within its budget, and
// once the engine has found the file damaged no change may reach the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary/dictionary.h"
#include "dictionary/field_lists.h"
#include "dictionary/records.h"
#include "engine/engine.h"
#include "support/memory_file.h"

namespace tsup {

// One kind of record file: its field list, key table and a record maker.
struct FileKind {
    const char* name;
    eng::FieldDesc* fields;
    const eng::KeyDesc* keys;
    void (*fill)(uint32_t n);
};

inline void put_chars(char* dst, size_t size, const char* fmt, unsigned v) {
    std::memset(dst, 0, size);
    std::snprintf(dst, size, fmt, v);
}

inline const FileKind* file_kinds() {
    static const FileKind kinds[] = {
        {"inventory", dict::inventory_fields, nullptr,
         [](uint32_t n) {
             dict::InventoryRecord& r = dict::inventory_rec;
             r = dict::InventoryRecord{};
             put_chars(r.item_key, sizeof r.item_key, "I%06u", n % 1000000);
             put_chars(r.f2, sizeof r.f2, "SUP %03u", n % 37);
             put_chars(r.f3, sizeof r.f3, "C%u", n % 7);
             put_chars(r.f4, sizeof r.f4, "item number %u", n * 7919u % 100000);
             r.f12 = int16_t(n % 2000);
             r.f14 = float(n % 1000) / 4.0f;
             for (size_t i = 0; i < sizeof r.f47; ++i) r.f47[i] = uint8_t(n + i);
         }},
        {"accounts", dict::account_fields, nullptr,
         [](uint32_t n) {
             dict::AccountRecord& r = dict::account_rec;
             r = dict::AccountRecord{};
             put_chars(r.number, sizeof r.number, "%04u ", n % 10000);
             put_chars(r.name, sizeof r.name, "account %u", n);
             r.type[0] = uint8_t("HLRST"[n % 5]);
             r.amount_1 = double(n) * 1.25;
         }},
        {"purchase", dict::po_header_fields, dict::purchase_keys,
         [](uint32_t n) {
             dict::PurchaseOrderRecord& r = dict::po_header_rec;
             r = dict::PurchaseOrderRecord{};
             put_chars(r.po_number, sizeof r.po_number, "%05u", n % 100000);
             r.f2 = int16_t(int(n * 37 % 90) - 45);
             put_chars(r.f8, sizeof r.f8, "supplier %u", n % 50);
             r.f15 = double(n) / 3.0;
         }},
    };
    return kinds;
}
constexpr int file_kind_count = 3;

// Writes a sound file of `kind` with `records` records (and a few deleted) at
// `path` through the engine; 0 or the first failing status.
inline eng::Status make_sound_file(const char* path, const FileKind& kind, int16_t byte_order, int records,
                                   uint32_t seed) {
    bf::Fcb f;
    static uint8_t buf[8192];
    eng::Status s = eng::Mcreate(&f, path, buf, sizeof buf, 'E', byte_order, kind.keys);
    for (int i = 0; s == st::ok && i < records; ++i) {
        kind.fill(seed + uint32_t(i) * 7u);
        s = eng::Madd(&f, kind.fields);
    }
    // A few deletions put addresses on the free list.
    for (int i = 0; s == st::ok && i < records / 8; ++i) {
        s = eng::Mstep(&f, 1, i % 2 == 0 ? 3 : 4);
        if (s == st::ok) s = eng::Mdelete(&f, kind.fields);
    }
    const eng::Status c = bf::is_open(f) ? eng::Mclose(&f) : st::ok;
    return s != st::ok ? s : c;
}

// Whether `s` is one of the engine's statuses.
inline bool known_status(int s) {
    static const int all[] = {0, 1, 2, 3, -1, -2, -3, -4, -5, -7, -8, -9, -10, -11, -12, -14, -16, -18,
                              -20, -21, -22, -23, -24, -25, -26, -27, -28, -29, -30, -31, -33, -34, -35,
                              -37, -40, -101, -102, -104, -105, -106, -107, -108};
    for (int a : all)
        if (a == s) return true;
    return false;
}

struct Outcome {
    std::string fault;          // empty when the engine behaved
    eng::Status open = st::ok;  // what Mopen said
    bool damage_found = false;  // some operation found the file damaged
    int operations = 0;
};

// Runs the operations on the file `name` that `mem` serves.
inline Outcome exercise(MemoryFile& mem, const char* name, const FileKind& kind, char share, uint32_t seed) {
    Outcome out;
    bf::Fcb f;
    static uint8_t buf[8192];
    std::vector<uint8_t> at_damage;   // the file as it was when damage was first found
    bool snapped = false;
    // Returns the status as a plain number: most of them are only looked at here.
    auto note = [&](const char* what, eng::Status s) -> int {
        ++out.operations;
        if (!known_status(s) && out.fault.empty()) out.fault = std::string(what) + " gave " + std::to_string(s);
        if (f.damaged && !snapped) {
            at_damage = mem.bytes();
            snapped = true;
        }
        return s;
    };
    // A walk may take one step per entry a file of this size can hold, and a few more.
    const long budget = long(mem.bytes().size() / 1024 + 2) * 143 + 8;
    auto walk = [&](int16_t key_no, int16_t start, int16_t step) {
        int s = note("Mstep", eng::Mstep(&f, key_no, start));
        for (long n = 0; s == st::ok; ++n) {
            if (n > budget) {
                if (out.fault.empty()) out.fault = "endless walk on key " + std::to_string(key_no);
                return;
            }
            if (n % 5 == 0) note("Mread", eng::Mread(&f, kind.fields));
            s = note("Mstep", eng::Mstep(&f, key_no, step));
        }
    };

    out.open = eng::Mopen(&f, name, buf, sizeof buf, share, 2, kind.keys);
    note("Mopen", out.open);
    if (out.open != st::ok) {
        if (bf::is_open(f)) out.fault = "Mopen failed but left the file open";
        if (mem.any_open()) out.fault = "Mopen failed but left a handle open";
        return out;
    }
    for (const eng::FieldDesc* d = kind.fields; d->type != 'E'; ++d) {
        if (d->key_type == 'N' || d->type == 'X') continue;
        walk(d->key_no, 3, 1);
        walk(d->key_no, 4, 2);
        for (int16_t mode = 1; mode <= 5; ++mode)
            note("Mfind", eng::Mfind(&f, d->key_no, d->field, d->key_type, mode));
    }
    // Changes: an add, a rewrite of the first record, the deletion of the last.
    auto changed = [&](const char* what, eng::Status s) {
        const bool was_damaged = snapped;
        note(what, s);
        if (was_damaged && s == st::ok && out.fault.empty())
            out.fault = std::string(what) + " succeeded on a file found damaged";
    };
    kind.fill(seed);
    changed("Madd", eng::Madd(&f, kind.fields));
    if (note("Mstep", eng::Mstep(&f, 1, 3)) == st::ok) {
        if (share == 'S') note("Msetrec", eng::Msetrec(&f));
        if (note("Mread", eng::Mread(&f, kind.fields)) == st::ok) kind.fill(seed + 1);
        changed("Mupdate", eng::Mupdate(&f, kind.fields));
    }
    if (note("Mstep", eng::Mstep(&f, 1, 4)) == st::ok) {
        if (share == 'S') note("Msetrec", eng::Msetrec(&f));
        changed("Mdelete", eng::Mdelete(&f, kind.fields));
    }
    if (snapped && mem.bytes() != at_damage && out.fault.empty())
        out.fault = "the file changed after it was found damaged";
    out.damage_found = f.damaged != 0;
    const int closed = note("Mclose", eng::Mclose(&f));
    if (bf::is_open(f) && out.fault.empty()) out.fault = "Mclose said " + std::to_string(closed) + " and kept the file open";
    if (mem.any_open() && out.fault.empty()) out.fault = "a handle stayed open";
    return out;
}

}  // namespace tsup
