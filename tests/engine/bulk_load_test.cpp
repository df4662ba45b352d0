// The bulk load beside the same records added one by one with Madd: both files
// hold the same entries in the same order and read back alike through every
// key, both check clean, and the bulk-loaded file takes adds and deletions
// afterwards like any other. Refused records, the conditions of a load, and a
// disk that fills while the index is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../index/fixture.h"
#include "engine/engine.h"
#include "platform/faults.h"
#include "recfile/check.h"

namespace {

using ixt::RawEntry;
using ixt::RawFile;

// A record layout: a field list over its own variables, the key descriptor
// table the file needs, and record number i's values.
class Shape {
public:
    virtual ~Shape() = default;
    virtual eng::FieldDesc* list() = 0;
    virtual const eng::KeyDesc* keys() const { return nullptr; }
    virtual void fill(int i) = 0;
    virtual uint16_t buffer_size() const { return 512; }
};

// Scatters 0..n-1 (n below 100003) so that records do not arrive in key order.
int scatter(int i) { return int((int64_t(i) * 7919) % 100003); }

// Four string keys as in the inventory: a unique item code, two keys with few
// values and one with many, each value held by several records.
class Inventory : public Shape {
public:
    eng::FieldDesc* list() override { return fields; }
    void fill(int i) override {
        std::snprintf(item, sizeof item, "IT%07d", scatter(i));
        std::snprintf(group, sizeof group, "group %02d", i % 13);
        std::snprintf(maker, sizeof maker, "M%d", i % 5);
        std::snprintf(text, sizeof text, "description %d of a kind", scatter(i) % 700);
        std::snprintf(note, sizeof note, "%s", i % 3 == 0 ? "" : "a note");
        qty = int16_t(i % 50);
        price = 1.25 * i;
    }

private:
    char item[16] = {}, group[21] = {}, maker[16] = {}, text[31] = {}, note[41] = {};
    int16_t qty = 0;
    double price = 0;
    eng::FieldDesc fields[8] = {
        {'S', 0, 'U', 0, 16, 1, item},      {'S', 0, 'D', 0, 21, 2, group},
        {'S', 'S', 'D', 0, 16, 3, maker},   {'S', 0, 'D', 0, 31, 4, text},
        {'S', 'N', 'N', 0, 41, 0, note},    {'I', 'N', 'N', 0, 1, 0, &qty},
        {'D', 'N', 'N', 0, 1, 0, &price},   {'E', 0, 0, 0, 0, 0, nullptr},
    };
};

// 16-bit integer keys, declared through a key descriptor table: a unique one
// with negative values too, and one whose ten values repeat.
class IntegerKeys : public Shape {
public:
    eng::FieldDesc* list() override { return fields; }
    const eng::KeyDesc* keys() const override { return table; }
    void fill(int i) override {
        number = int16_t((i * 37) % 5000 - 2500);
        kind = int16_t(i % 10 - 5);
        std::snprintf(name, sizeof name, "n%d", i);
    }

private:
    int16_t number = 0, kind = 0;
    char name[12] = {};
    eng::FieldDesc fields[4] = {
        {'I', 3, 'U', 0, 1, 1, &number},
        {'I', 3, 'D', 0, 1, 2, &kind},
        {'S', 'N', 'N', 0, 12, 0, name},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
    static constexpr eng::KeyDesc table[3] = {{1, 3, nullptr}, {2, 3, nullptr}, {0, 0, nullptr}};
};

// Records of three or four data chunks.
class Large : public Shape {
public:
    eng::FieldDesc* list() override { return fields; }
    uint16_t buffer_size() const override { return 1024; }
    void fill(int i) override {
        std::snprintf(code, sizeof code, "L%06u", unsigned(scatter(i)) % 1000000u);
        const size_t n = 500 + size_t(i % 7) * 40;
        for (size_t k = 0; k < n; ++k) body[k] = char('a' + (i + k) % 26);
        body[n] = 0;
        for (size_t k = 0; k < sizeof raw; ++k) raw[k] = uint8_t(i * 3 + k);
    }

private:
    char code[8] = {};
    char body[800] = {};
    uint8_t raw[60] = {};
    eng::FieldDesc fields[4] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 'N', 'N', 0, 800, 0, body},
        {'B', 'N', 'N', 0, 60, 0, raw, 60},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
};

// The field variables as bytes: texts up to their end, B fields at their
// length, numbers as held.
std::string image_of(const eng::FieldDesc* list) {
    std::string image;
    for (const eng::FieldDesc* d = list; d->type != 'E'; ++d) {
        const char* p = static_cast<const char*>(d->field);
        const size_t n = d->type == 'S' ? strnlen(p, size_t(d->length))
                         : d->type == 'B' ? size_t(d->length)
                         : d->type == 'I' ? 2
                         : d->type == 'D' ? 8
                                          : 4;
        image.append(p, n);
        image.push_back('|');
    }
    return image;
}

struct Handle {
    bf::Fcb f;
    std::vector<uint8_t> buf;
    ~Handle() {
        if (bf::is_open(f)) (void)eng::Mclose(&f);  // the test has said what it checks
    }
};

void expect_clean(const std::string& path) {
    std::vector<std::string> problems;
    EXPECT_EQ(rf::check_file(path, nullptr, &problems), 0) << path << ": " << (problems.empty() ? "" : problems[0]);
}

bool same(const RawEntry& a, const RawEntry& b) {
    return a.key_no == b.key_no && a.chunk == b.chunk && a.rec == b.rec && a.key == b.key && a.data == b.data;
}

// The record addresses reached by walking key k forward (and, reversed, backward).
std::vector<int32_t> walk(bf::Fcb& f, int16_t k, bool backward) {
    std::vector<int32_t> out;
    for (eng::Status s = eng::Mstep(&f, k, backward ? 4 : 3); s == 0; s = eng::Mstep(&f, k, backward ? 2 : 1))
        out.push_back(f.cur_rec);
    if (backward) std::reverse(out.begin(), out.end());
    return out;
}

// Both files hold the same entries, in order, and the same header counts;
// every record reads alike by address, by every key both ways and by a find
// of each of its key values; both check clean.
void expect_same_files(const std::string& added, const std::string& loaded, Shape& shape) {
    expect_clean(added);
    expect_clean(loaded);
    const RawFile a(added), b(loaded);
    for (size_t at : {44, 64, 68}) EXPECT_EQ(a.header(at), b.header(at)) << "header offset " << at;
    const std::vector<RawEntry> ea = ixt::leaf_entries(a), eb = ixt::leaf_entries(b);
    ASSERT_EQ(ea.size(), eb.size());
    for (size_t i = 0; i < ea.size(); ++i) ASSERT_TRUE(same(ea[i], eb[i])) << "leaf entry " << i;

    Handle x, y;
    for (Handle* h : {&x, &y}) {
        h->buf.assign(shape.buffer_size(), 0);
        const std::string& path = h == &x ? added : loaded;
        ASSERT_EQ(eng::Mopen(&h->f, path.c_str(), h->buf.data(), uint16_t(h->buf.size()), 'E', 2, shape.keys()), 0);
    }
    eng::FieldDesc* list = shape.list();
    std::vector<int16_t> keys;   // a key number once for each field it is built from
    for (const eng::FieldDesc* d = list; d->type != 'E'; ++d)
        if (d->key_type != 'N') keys.push_back(d->key_no);
    const std::vector<int32_t> records = walk(y.f, 19, false);
    EXPECT_EQ(records, walk(x.f, 19, false));
    EXPECT_EQ(int32_t(records.size()), b.header(68));
    for (int16_t k : keys) {
        const std::vector<int32_t> forward = walk(y.f, k, false);
        EXPECT_EQ(forward, walk(x.f, k, false)) << "key " << k;
        EXPECT_EQ(forward, walk(y.f, k, true)) << "key " << k;
        EXPECT_EQ(forward.size(), records.size() * size_t(std::count(keys.begin(), keys.end(), k))) << "key " << k;
    }
    for (int32_t rec : records) {
        x.f.cur_rec = y.f.cur_rec = rec;
        ASSERT_EQ(eng::Mread(&x.f, list), 0) << rec;
        const std::string expected = image_of(list);
        ASSERT_EQ(eng::Mread(&y.f, list), 0) << rec;
        ASSERT_EQ(image_of(list), expected) << rec;
        for (const eng::FieldDesc* d = list; d->type != 'E'; ++d) {
            if (d->key_type == 'N') continue;
            ASSERT_EQ(eng::Mfind(&x.f, d->key_no, d->field, d->key_type, 1), 0) << rec;
            ASSERT_EQ(eng::Mfind(&y.f, d->key_no, d->field, d->key_type, 1), 0) << rec;
            ASSERT_EQ(y.f.cur_rec, x.f.cur_rec) << "key " << d->key_no << " of record " << rec;
        }
    }
}

// Creates `path` for the shape and leaves it open as the conversion does:
// exclusive, read and write, in `write_mode`.
void create(Handle& h, const std::string& path, Shape& shape, int16_t order, int16_t write_mode) {
    h.buf.assign(shape.buffer_size(), 0);
    const uint16_t size = uint16_t(h.buf.size());
    ASSERT_EQ(eng::Mcreate(&h.f, path.c_str(), h.buf.data(), size, 'E', order, shape.keys()), 0);
    ASSERT_EQ(eng::Mclose(&h.f), 0);
    ASSERT_EQ(eng::Mopen(&h.f, path.c_str(), h.buf.data(), size, 'E', 2, shape.keys()), 0);
    ASSERT_EQ(eng::Mmode(&h.f, write_mode), 0);
}

struct LoadCase {
    const char* what;
    Shape* (*make)();
    int records;
    int16_t byte_order;
    int16_t write_mode;
    int min_height;
};

Shape* inventory() { return new Inventory; }
Shape* integer_keys() { return new IntegerKeys; }
Shape* large() { return new Large; }

const LoadCase load_cases[] = {
    {"no record", inventory, 0, 1, 0, 1},
    {"one record", inventory, 1, 1, 0, 1},
    {"four string keys, three levels", inventory, 3000, 1, 0, 3},
    {"16-bit integer keys, high byte first, write mode 3", integer_keys, 2500, 2, 3, 3},
    {"records of several chunks", large, 600, 1, 0, 3},
};

class BulkLoad : public ::testing::TestWithParam<LoadCase> {
protected:
    ixt::TempDir dir;
};

TEST_P(BulkLoad, ReadsAsTheSameAddsAndTakesMoreChanges) {
    const LoadCase& c = GetParam();
    std::unique_ptr<Shape> shape(c.make());
    const std::string added = dir.file("ADDED.DAT"), loaded = dir.file("LOADED.DAT");
    {
        Handle x, y;
        create(x, added, *shape, c.byte_order, c.write_mode);
        create(y, loaded, *shape, c.byte_order, c.write_mode);
        ASSERT_EQ(eng::Mload_begin(&y.f), 0);
        for (int i = 0; i < c.records; ++i) {
            shape->fill(i);
            ASSERT_EQ(eng::Madd(&x.f, shape->list()), 0) << i;
            ASSERT_EQ(eng::Mload_add(&y.f, shape->list()), 0) << i;
        }
        ASSERT_EQ(eng::Mload_end(&y.f), 0);
        EXPECT_EQ(eng::Mclose(&x.f), 0);
        EXPECT_EQ(eng::Mclose(&y.f), 0);
    }
    EXPECT_GE(RawFile(loaded).height(), c.min_height);
    expect_same_files(added, loaded, *shape);

    // More records, and every third one deleted, the same way in both files.
    for (const std::string* path : {&added, &loaded}) {
        Handle h;
        h.buf.assign(shape->buffer_size(), 0);
        ASSERT_EQ(eng::Mopen(&h.f, path->c_str(), h.buf.data(), uint16_t(h.buf.size()), 'E', 2, shape->keys()), 0);
        for (int i = c.records; i < c.records + 200; ++i) {
            shape->fill(i);
            ASSERT_EQ(eng::Madd(&h.f, shape->list()), 0) << i;
        }
        for (int i = 0; i < c.records + 200; i += 3) {
            shape->fill(i);
            const eng::FieldDesc& unique = shape->list()[0];
            ASSERT_EQ(eng::Mfind(&h.f, 1, unique.field, unique.key_type, 1), 0) << i;
            ASSERT_EQ(eng::Mdelete(&h.f, shape->list()), 0) << i;
        }
        ASSERT_EQ(eng::Mclose(&h.f), 0);
    }
    expect_same_files(added, loaded, *shape);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BulkLoad, ::testing::ValuesIn(load_cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != 0; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// A list with two fields of one key, a record buffer of 256 bytes.
struct Refusable {
    char code[8] = {}, group[8] = {}, alt[8] = {}, note[400] = {};
    eng::FieldDesc list[5] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 0, 'D', 0, 8, 2, group},
        {'S', 0, 'D', 0, 8, 2, alt},
        {'S', 'N', 'N', 0, 400, 0, note},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
    void fill(int i) {
        std::snprintf(code, sizeof code, "C%03d", i);
        std::snprintf(group, sizeof group, "G%d", i % 2);
        std::snprintf(alt, sizeof alt, "A%d", i % 2);
        std::strcpy(note, "fine");
        list[0].key_type = 0;
    }
};

struct Refusal {
    const char* what;
    void (*spoil)(Refusable&);
    int16_t status;
    bool madd_loses_address;   // Madd keeps the address it took for the refused record
};

const Refusal refusals[] = {
    {"a unique key value an earlier record holds", [](Refusable& r) { std::strcpy(r.code, "C001"); }, -1, false},
    {"two fields of one key with one value", [](Refusable& r) { std::strcpy(r.alt, r.group); }, -1, false},
    {"a text longer than its field", [](Refusable& r) { std::strcpy(r.code, "C1234567"); }, -26, false},
    {"a key type the file does not have", [](Refusable& r) { r.list[0].key_type = 3; }, -23, false},
    {"a record larger than the record buffer", [](Refusable& r) { std::memset(r.note, 'n', 300); }, -28, true},
};

class BulkRefusal : public ::testing::TestWithParam<Refusal> {
protected:
    ixt::TempDir dir;
};

TEST_P(BulkRefusal, SameStatusAsMaddAndNoAddress) {
    const Refusal& c = GetParam();
    const std::string added = dir.file("ADDED.DAT"), loaded = dir.file("LOADED.DAT");
    Refusable r;
    uint8_t buf_x[256], buf_y[256];
    {
        Handle x, y;
        ASSERT_EQ(eng::Mcreate(&x.f, added.c_str(), buf_x, sizeof buf_x, 'E', 1, nullptr), 0);
        ASSERT_EQ(eng::Mcreate(&y.f, loaded.c_str(), buf_y, sizeof buf_y, 'E', 1, nullptr), 0);
        ASSERT_EQ(eng::Mload_begin(&y.f), 0);
        for (int i = 0; i < 6; ++i) {
            r.fill(i);
            if (i == 3) c.spoil(r);
            const eng::Status expected = i == 3 ? eng::Status(c.status) : st::ok;
            EXPECT_EQ(eng::Madd(&x.f, r.list), expected) << i;
            EXPECT_EQ(eng::Mload_add(&y.f, r.list), expected) << i;
        }
        ASSERT_EQ(eng::Mload_end(&y.f), 0);
        EXPECT_EQ(eng::Mclose(&x.f), 0);
        EXPECT_EQ(eng::Mclose(&y.f), 0);
    }
    // The five records that went in hold addresses 1 to 5.
    std::vector<int32_t> addresses;
    for (const RawEntry& e : ixt::entries_of(loaded, 19))
        if ((e.chunk & 0x7F) == 0) addresses.push_back(e.rec);
    EXPECT_EQ(addresses, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    expect_clean(loaded);
    if (!c.madd_loses_address) {
        struct RefusableShape : Shape {
            Refusable* r;
            eng::FieldDesc* list() override { return r->list; }
            void fill(int i) override { r->fill(i); }
            uint16_t buffer_size() const override { return 256; }
        } shape;
        shape.r = &r;
        r.fill(0);
        expect_same_files(added, loaded, shape);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, BulkRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// What a load needs: an exclusive, writable open of a file that holds nothing.
TEST(BulkLoadConditions, RefusedWithTheirStatus) {
    ixt::TempDir dir;
    const std::string path = dir.file("T.DAT");
    Inventory inv;
    uint8_t buf[512];
    static constexpr eng::KeyDesc unordered[2] = {{4, 9, nullptr}, {0, 0, nullptr}};
    struct Condition {
        const char* what;
        char share;
        int16_t access;
        const eng::KeyDesc* keys;
        bool with_record;
        int16_t status;
    } const conditions[] = {
        {"open shared", 'S', 2, nullptr, false, -2},
        {"open read only", 'E', 1, nullptr, false, -33},
        {"holding a record", 'E', 2, nullptr, true, -1},
        {"a key without an order", 'E', 2, unordered, false, -35},
    };
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        Handle h;
        ASSERT_EQ(eng::Mcreate(&h.f, path.c_str(), buf, sizeof buf, 'E', 1, c.keys), 0);
        inv.fill(0);
        if (c.with_record) {
            ASSERT_EQ(eng::Madd(&h.f, inv.list()), 0);
        }
        ASSERT_EQ(eng::Mclose(&h.f), 0);
        ASSERT_EQ(eng::Mopen(&h.f, path.c_str(), buf, sizeof buf, c.share, c.access, c.keys), 0);
        EXPECT_EQ(eng::Mload_begin(&h.f), c.status);
        EXPECT_EQ(eng::Mload_end(&h.f), -2) << "no load was begun";
        ASSERT_EQ(eng::Mclose(&h.f), 0);
        expect_clean(path);
    }

    // Adds only after a begin, a begin once only; a file closed in the middle
    // of a load stays marked.
    std::remove(path.c_str());
    Handle h;
    ASSERT_EQ(eng::Mcreate(&h.f, path.c_str(), buf, sizeof buf, 'E', 1, nullptr), 0);
    EXPECT_EQ(eng::Mload_add(&h.f, inv.list()), -2);
    ASSERT_EQ(eng::Mload_begin(&h.f), 0);
    EXPECT_EQ(eng::Mload_begin(&h.f), -2);
    ASSERT_EQ(eng::Mload_add(&h.f, inv.list()), 0);
    ASSERT_EQ(eng::Mclose(&h.f), 0);
    EXPECT_EQ(eng::Mopen(&h.f, path.c_str(), buf, sizeof buf, 'E', 2, nullptr), -40);
}

// A disk that is full at any one write of the end: the end answers -8, the
// handle takes no more changes and the file stays marked as interrupted.
TEST(BulkLoadFullDisk, EveryWriteOfTheEnd) {
    ixt::TempDir dir;
    Inventory inv;
    plat::FaultFiles ff;
    plat::Files* before = plat::set_files(&ff);
    auto load = [&](const std::string& path, Handle& h) {
        create(h, path, inv, 1, 0);
        ASSERT_EQ(eng::Mload_begin(&h.f), 0);
        for (int i = 0; i < 1500; ++i) {
            inv.fill(i);
            ASSERT_EQ(eng::Mload_add(&h.f, inv.list()), 0) << i;
        }
    };
    uint64_t writes = 0;
    {
        Handle h;
        load(dir.file("WHOLE.DAT"), h);
        const uint64_t at_start = ff.writes();
        ASSERT_EQ(eng::Mload_end(&h.f), 0);
        writes = ff.writes() - at_start;
        ASSERT_EQ(eng::Mclose(&h.f), 0);
        expect_clean(dir.file("WHOLE.DAT"));
    }
    ASSERT_GE(writes, 4u) << "batches of leaves, interior nodes, spare blocks, header, marker";
    for (uint32_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        const std::string path = dir.file("CUT" + std::to_string(n) + ".DAT");
        Handle h;
        load(path, h);
        ff.disk_full(plat::FaultFiles::nth(n));
        EXPECT_EQ(eng::Mload_end(&h.f), -8);
        ff.clear();
        inv.fill(9999);
        EXPECT_EQ(eng::Madd(&h.f, inv.list()), -8);
        (void)eng::Mclose(&h.f);  // what a close of a failed handle answers is not the point here
        EXPECT_EQ(eng::Mopen(&h.f, path.c_str(), h.buf.data(), uint16_t(h.buf.size()), 'E', 2, nullptr), -40);
    }
    plat::set_files(before);
}

}  // namespace
