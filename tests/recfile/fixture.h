// Helpers of the recfile tests: inventory files made through the engine with
// the dictionary's field list (adds, rewrites and deletes at random), the
// file's bytes, and the tool run in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../index/fixture.h"
#include "dictionary/field_lists.h"
#include "dictionary/records.h"
#include "engine/engine.h"
#include "recfile/check.h"
#include "recfile/cli.h"
#include "support/temp_dir.h"

namespace rft {

using Bytes = std::vector<uint8_t>;
using ixt::slurp;
using ixt::spill;

// The values of one inventory record; the byte fields follow from `seed`.
struct Item {
    std::string key, supplier, category, description;
    int16_t count = 0;
    float price = 0;
    double value = 0;
    uint8_t seed = 0;
};

inline void put_text(char* dst, size_t size, const std::string& s) {
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

inline void fill_record(const Item& it) {
    dict::InventoryRecord& r = dict::inventory_rec;
    r = dict::InventoryRecord{};
    put_text(r.item_key, sizeof r.item_key, it.key);
    put_text(r.f2, sizeof r.f2, it.supplier);
    put_text(r.f3, sizeof r.f3, it.category);
    put_text(r.f4, sizeof r.f4, it.description);
    r.f12 = it.count;
    r.f14 = it.price;
    r.value_double = it.value;
    for (size_t i = 0; i < sizeof r.f47; ++i) r.f47[i] = uint8_t(it.seed + i);
    for (size_t i = 0; i < sizeof r.f48; ++i) r.f48[i] = uint8_t(it.seed * 3 + i);
}

inline Item random_item(std::mt19937& rng, int n) {
    char buf[64];
    Item it;
    std::snprintf(buf, sizeof buf, "I%06d", n);
    it.key = buf;
    std::snprintf(buf, sizeof buf, "SUP %03u", unsigned(rng() % 40));
    it.supplier = buf;
    std::snprintf(buf, sizeof buf, "C%u", unsigned(rng() % 7));
    it.category = buf;
    // Descriptions of every length, so that key lengths vary.
    it.description = std::string(size_t(rng() % 30), char('a' + rng() % 26));
    if (rng() % 5 == 0) it.description += "\x82t\xE9";   // CP437 letters
    it.count = int16_t(rng() % 2000 - 1000);
    it.price = float(rng() % 100000) / 100.0f;
    it.value = double(rng() % 1000000) / 7.0;
    it.seed = uint8_t(rng());
    return it;
}

// What a randomized file is to hold.
struct Made {
    std::map<std::string, Item> items;   // by item key
};

// An inventory file built through the engine: `adds` records in random order,
// then (with churn) rewrites, the deletion of a run of neighbouring keys (which
// empties leaves) and of scattered ones, and a few adds that reuse addresses.
inline Made make_inventory(const std::string& path, int16_t byte_order, uint32_t seed, int adds, bool churn,
                           char write_mode = 3) {
    Made m;
    std::mt19937 rng(seed);
    bf::Fcb f;
    static uint8_t buf[1024];
    EXPECT_EQ(eng::Mcreate(&f, path.c_str(), buf, sizeof buf, 'E', byte_order, nullptr), 0);
    EXPECT_EQ(eng::Mmode(&f, int16_t(write_mode)), 0);
    std::vector<int> order(static_cast<size_t>(adds));
    for (int i = 0; i < adds; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int n : order) {
        Item it = random_item(rng, n);
        fill_record(it);
        EXPECT_EQ(eng::Madd(&f, dict::inventory_fields), 0);
        m.items[it.key] = it;
    }
    if (churn) {
        auto find = [&](const std::string& key) {
            return eng::Mfind(&f, 1, key.c_str(), 0, 1) == 0;
        };
        // Rewrites: new supplier (a key change) and new byte fields.
        int n = 0;
        for (auto& [key, it] : m.items) {
            if (n++ % 7 != 0) continue;
            it.supplier = "SUP X" + std::to_string(n % 13);
            it.seed = uint8_t(it.seed + 1);
            EXPECT_TRUE(find(key));
            fill_record(it);
            EXPECT_EQ(eng::Mupdate(&f, dict::inventory_fields), 0) << key;
        }
        // A run of neighbouring keys, then scattered ones.
        std::vector<std::string> gone;
        int i = 0;
        for (auto& [key, it] : m.items) {
            const bool in_run = i > adds / 4 && i < adds / 2;
            if (in_run || rng() % 9 == 0) gone.push_back(key);
            ++i;
        }
        for (const std::string& key : gone) {
            EXPECT_TRUE(find(key));
            EXPECT_EQ(eng::Mdelete(&f, dict::inventory_fields), 0) << key;
            m.items.erase(key);
        }
        for (int k = 0; k < adds / 10; ++k) {
            Item it = random_item(rng, adds + k);
            fill_record(it);
            EXPECT_EQ(eng::Madd(&f, dict::inventory_fields), 0);
            m.items[it.key] = it;
        }
    }
    EXPECT_EQ(eng::Mclose(&f), 0);
    return m;
}

// The tool in-process.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

inline ToolRun recfile(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ToolRun r;
    r.status = rf::run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

}  // namespace rft
