// A write failing at each point of a rewrite, one at a time: the rewrite
// returns a status, and the file opens again and reads through afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../index/fixture.h"
#include "engine/engine.h"
#include "platform/faults.h"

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

// Opens the file and walks key 1 reading every record: the number read, or -1.
int read_through(Files& u, const std::string& path, char share) {
    if (eng::Mopen(&u.f, path.c_str(), u.buf, sizeof u.buf, share, 2, nullptr) != 0) return -1;
    int n = 0;
    eng::Status s = eng::Mstep(&u.f, 1, 3);
    for (; s == 0 && n < 1000; s = eng::Mstep(&u.f, 1, 1)) {
        // A record whose rewrite was cut short may be damaged; it must not crash.
        eng::Mread(&u.f, u.list);
        ++n;
    }
    return eng::Mclose(&u.f) == 0 && s == -1 ? n : -1;
}

class UpdateFaults : public ::testing::TestWithParam<char> {};

TEST_P(UpdateFaults, EachWriteOfARewriteFailingInTurn) {
    const char share = GetParam();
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
        // A new key value in both keys and a longer note: entries move and grow.
        std::strcpy(u.code, "Z999");
        std::strcpy(u.group, "g9");
        std::memset(u.note, 'z', 199);
        ff.disk_full(plat::FaultFiles::nth(nth));
        const uint32_t fired = ff.fired(plat::FaultFiles::disk_full_kind);
        const eng::Status s = eng::Mupdate(&u.f, u.list);
        const bool hit = ff.fired(plat::FaultFiles::disk_full_kind) != fired;
        ff.clear();
        eng::Mfreerec(&u.f);
        eng::Mclose(&u.f);
        if (!hit) {
            EXPECT_EQ(s, 0);
            break;
        }
        ++points;
        EXPECT_NE(s, 0) << "a failed write reported as success";
        Files check;
        EXPECT_GE(read_through(check, path, share), 59);
    }
    plat::set_files(previous);
    EXPECT_GT(points, 2);
}

INSTANTIATE_TEST_SUITE_P(Shares, UpdateFaults, ::testing::Values('E', 'S'));

}  // namespace
