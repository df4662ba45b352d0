// A write (disk full) or a read (cut short) failing at each point of an add, a
// rewrite or a delete, one at a time: the operation returns a status, and the
// file opens again with every record whole, each reachable by its key, and the
// changed record either as it was or as it was meant to become.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "../index/fixture.h"
#include "blockfile/cache.h"
#include "engine/engine.h"
#include "platform/faults.h"
#include "recfile/check.h"

namespace {

struct Files {
    bf::Fcb f;
    uint8_t buf[512] = {};
    char code[8] = {};
    char group[6] = {};
    char note[200] = {};
    eng::FieldDesc list[4] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 'S', 'D', 0, 6, 2, group},
        {'S', 'N', 'N', 0, 200, 0, note},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
};

// What a file holds after the failed operation.
struct Scan {
    int by_key = -1;     // records reached through key 1 and read whole (-1: the walk failed)
    int by_data = -1;    // entries of the data key
    int by_group = -1;   // entries of key 2
    int old_form = 0;    // K030 as stored at first
    int new_form = 0;    // the changed record: Z999 rewritten, or the added N001
};

Scan scan(const std::string& path, char share) {
    Files u;
    Scan r;
    if (eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, share, 2, nullptr) != 0) return r;
    int n = 0;
    eng::Status s = eng::Mstep(&u.f, 1, 3);
    for (; s == 0 && n < 1000; s = eng::Mstep(&u.f, 1, 1)) {
        if (eng::Mread(&u.f, u.list) != 0) return r;
        ++n;
        if (std::strcmp(u.code, "K030") == 0 && std::strcmp(u.group, "g2") == 0 && u.note[0] == 'e') ++r.old_form;
        if (std::strcmp(u.code, "Z999") == 0 && std::strcmp(u.group, "g9") == 0 && u.note[0] == 'z') ++r.new_form;
        if (std::strcmp(u.code, "K030") == 0 && std::strcmp(u.group, "g9") == 0 && u.note[0] == 'z') ++r.new_form;
        if (std::strcmp(u.code, "N001") == 0 && std::strcmp(u.group, "g1") == 0 && u.note[0] == 'n') ++r.new_form;
    }
    int d = 0;
    eng::Status t = eng::Mstep(&u.f, 19, 3);
    for (; t == 0 && d < 1000; t = eng::Mstep(&u.f, 19, 1)) ++d;
    int g = 0;
    eng::Status v = eng::Mstep(&u.f, 2, 3);
    for (; v == 0 && g < 1000; v = eng::Mstep(&u.f, 2, 1)) ++g;
    // Changes work again once the fault is gone.
    std::strcpy(u.code, "W001");
    std::strcpy(u.group, "g3");
    std::memset(u.note, 'w', 20);
    u.note[20] = 0;
    const eng::Status added = eng::Madd(&u.f, u.list);
    const eng::Status locked = added == 0 ? eng::Msetrec(&u.f) : added;
    const eng::Status removed = locked == 0 ? eng::Mdelete(&u.f, u.list) : locked;
    if (eng::Mclose(&u.f) == 0 && s == -1 && t == -1 && v == -1 && added == 0 && removed == 0) {
        r.by_key = n;
        r.by_data = d;
        r.by_group = g;
    }
    return r;
}

std::string problems_of(const std::string& path) {
    std::vector<std::string> problems;
    std::string text;
    if (rf::check_file(path, nullptr, &problems) != 0)
        for (const std::string& p : problems) text += p + "\n";
    return text;
}

// repeat: an add of a unique value already stored, which must never go in;
// regroup: a rewrite that changes the second key only.
enum class Op { add, rewrite, remove, repeat, regroup };
enum class Fault { full_disk, short_read };

class ChangeFaults : public ::testing::TestWithParam<std::tuple<char, Op, Fault>> {};

TEST_P(ChangeFaults, EachTransferFailingInTurn) {
    const char share = std::get<0>(GetParam());
    const Op op = std::get<1>(GetParam());
    const Fault fault = std::get<2>(GetParam());
    const auto kind = fault == Fault::full_disk ? plat::FaultFiles::disk_full_kind : plat::FaultFiles::short_read_kind;
    ixt::TempDir dir;
    const std::string base = dir.file("BASE.DAT");
    {
        Files u;
        ASSERT_EQ(eng::Mcreate(&u.f, base.c_str(), u.buf, sizeof u.buf, 'E', 1, nullptr), 0);
        for (int i = 0; i < 60; ++i) {
            std::snprintf(u.code, sizeof u.code, "K%03d", i);
            std::snprintf(u.group, sizeof u.group, "g%d", i % 4);
            std::memset(u.note, 'a' + i % 26, 150);
            ASSERT_EQ(eng::Madd(&u.f, u.list), 0);
        }
        ASSERT_EQ(eng::Mclose(&u.f), 0);
    }
    const ixt::Bytes original = ixt::slurp(base);
    const std::string path = dir.file("T.DAT");
    plat::FaultFiles ff;
    plat::Files* previous = plat::set_files(&ff);
    int points = 0;
    for (uint32_t nth = 1; nth < 200; ++nth) {
        SCOPED_TRACE(nth);
        ixt::spill(path, original);
        Files u;
        ASSERT_EQ(eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, share, 2, nullptr), 0);
        ASSERT_EQ(eng::Mfind(&u.f, 1, "K030", 'S', 1), 0);
        ASSERT_EQ(eng::Msetrec(&u.f), 0);
        ASSERT_EQ(eng::Mread(&u.f, u.list), 0);
        if (op == Op::add) {
            std::strcpy(u.code, "N001");
            std::strcpy(u.group, "g1");
            std::memset(u.note, 'n', 199);
        } else if (op == Op::repeat) {
            std::strcpy(u.group, "g1");
        } else if (op == Op::regroup) {
            std::strcpy(u.group, "g9");
            std::memset(u.note, 'z', 199);
        } else if (op == Op::rewrite) {
            // A new value in both keys and a longer note: entries move and grow.
            std::strcpy(u.code, "Z999");
            std::strcpy(u.group, "g9");
            std::memset(u.note, 'z', 199);
        }
        if (fault == Fault::full_disk) {
            ff.disk_full(plat::FaultFiles::nth(nth));
        } else {
            // From an empty node cache, so that every node the operation needs is read.
            ASSERT_EQ(bf::release_blocks(u.f), 0);
            ff.short_read(plat::FaultFiles::nth(nth).keeping(1));
        }
        const uint32_t fired = ff.fired(kind);
        const eng::Status s = op == Op::add || op == Op::repeat ? eng::Madd(&u.f, u.list)
                              : op == Op::rewrite || op == Op::regroup ? eng::Mupdate(&u.f, u.list)
                                                  : eng::Mdelete(&u.f, u.list);
        const bool hit = ff.fired(kind) != fired;
        ff.clear();
        if (hit && fault == Fault::full_disk) {
            EXPECT_EQ(s, -8);
            // The handle refuses further changes with the first failure, without writing; reads go on.
            const uint64_t writes = ff.writes();
            EXPECT_EQ(eng::Madd(&u.f, u.list), s);
            EXPECT_EQ(ff.writes(), writes);
            EXPECT_EQ(eng::Mfind(&u.f, 1, "K031", 'S', 1), 0);
        }
        (void)eng::Mfreerec(&u.f);  // the file is checked whole below
        (void)eng::Mclose(&u.f);
        if (!hit) {
            EXPECT_EQ(s, op == Op::repeat ? -1 : 0);
            break;
        }
        ++points;
        EXPECT_NE(s, 0) << "a failure reported as success";
        // Checked after the reopen, which clears the record lock a refusing
        // handle had to leave behind.
        const Scan r = scan(path, share);
        EXPECT_EQ(problems_of(path), "");
        EXPECT_EQ(r.by_key, r.by_data) << "a record without its key, or a key without its record";
        EXPECT_EQ(r.by_group, r.by_data) << "a record without its second key, or a second key without its record";
        switch (op) {
            case Op::add:
                EXPECT_EQ(r.old_form, 1);
                EXPECT_EQ(r.by_key, 60 + r.new_form);
                break;
            case Op::repeat:
                EXPECT_EQ(r.old_form, 1);
                EXPECT_EQ(r.by_key, 60);
                break;
            case Op::rewrite:
            case Op::regroup:
                EXPECT_EQ(r.by_key, 60);
                EXPECT_EQ(r.old_form + r.new_form, 1);
                break;
            case Op::remove:
                EXPECT_EQ(r.by_key, 59 + r.old_form);
                break;
        }
    }
    plat::set_files(previous);
    // A refused repeat writes little: its address goes back on the free list.
    EXPECT_GT(points, op == Op::repeat ? 0 : 1);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<char, Op, Fault>>& info) {
    static const char* const names[] = {"Add", "Rewrite", "Delete", "Repeat", "Regroup"};
    static const char* const faults[] = {"DiskFull", "ShortRead"};
    return std::string(std::get<0>(info.param) == 'S' ? "Shared" : "Exclusive") + names[int(std::get<1>(info.param))] +
           faults[int(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Writes, ChangeFaults,
                         ::testing::Combine(::testing::Values('E', 'S'),
                                            ::testing::Values(Op::add, Op::rewrite, Op::remove, Op::repeat, Op::regroup),
                                            ::testing::Values(Fault::full_disk)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Reads, ChangeFaults,
                         ::testing::Combine(::testing::Values('E', 'S'),
                                            ::testing::Values(Op::add, Op::rewrite, Op::remove, Op::repeat, Op::regroup),
                                            ::testing::Values(Fault::short_read)),
                         case_name);

}  // namespace
