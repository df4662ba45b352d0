// A real full file system: a small tmpfs, filled by adds until the disk is
// full. The add that finds it full answers -8 and changes nothing; once space
// is freed the file has every record that was acknowledged, checks clean and
// takes more. Needs the right to mount (root); skipped with a message otherwise.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "../support/temp_dir.h"
#include "engine/engine.h"
#include "recfile/check.h"

namespace {

struct User {
    bf::Fcb f;
    uint8_t buf[1024] = {};
    char code[8] = {};
    char note[400] = {};
    eng::FieldDesc list[3] = {
        {'S', 0, 'U', 0, 8, 1, code},
        {'S', 'N', 'N', 0, 400, 0, note},
        {'E', 0, 0, 0, 0, 0, nullptr},
    };
    ~User() {
        if (bf::is_open(f)) (void)eng::Mclose(&f);  // the test has said what it checks
    }
};

// A tmpfs of `size` bytes mounted on a fresh directory, unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const char* size) {
        if (::geteuid() != 0) {
            why_not = "not running as root";
            return;
        }
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_not = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted = true;
    }
    ~SmallDisk() {
        if (mounted) (void)::umount2(dir.path().c_str(), MNT_DETACH);  // nothing to do if it fails
    }
    tsup::TempDir dir{"fulldisk"};
    bool mounted = false;
    std::string why_not;
};

TEST(FullDisk, AddUntilFullFreeSpaceGoOn) {
    for (char share : {'E', 'S'}) {
        SCOPED_TRACE(share);
        SmallDisk disk("192k");
        if (!disk.mounted) GTEST_SKIP() << "no small file system to fill (" << disk.why_not << ")";
        const std::string path = disk.dir.file("FULL.DAT"), ballast = disk.dir.file("BALLAST");
        {
            // Room to give back later.
            std::ofstream out(ballast, std::ios::binary);
            const std::string block(64 * 1024, 'x');
            out << block;
            ASSERT_TRUE(out.good());
        }
        std::map<std::string, std::string> acked;
        {
            User u;
            ASSERT_EQ(eng::Mcreate(&u.f, path.c_str(), u.buf, sizeof u.buf, share, 1, nullptr), 0);
            eng::Status s = st::ok;
            for (int i = 0; i < 5000 && s == 0; ++i) {
                std::snprintf(u.code, sizeof u.code, "K%05d", (i * 7919) % 10000);
                std::memset(u.note, 'a' + i % 26, 300);
                u.note[300] = 0;
                s = eng::Madd(&u.f, u.list);
                if (s == 0) acked[u.code] = u.note;
            }
            ASSERT_EQ(s, -8) << "the disk never filled";
            ASSERT_GT(acked.size(), 20u);
            EXPECT_EQ(eng::Madd(&u.f, u.list), -8) << "refused through the same handle";
            EXPECT_EQ(eng::Mclose(&u.f), 0);
        }
        ASSERT_EQ(std::remove(ballast.c_str()), 0);

        User v;
        ASSERT_EQ(eng::Mopen(&v.f, path.c_str(), v.buf, sizeof v.buf, share, 2, nullptr), 0);
        size_t n = 0;
        for (eng::Status s = eng::Mstep(&v.f, 1, 3); s == 0; s = eng::Mstep(&v.f, 1, 1), ++n) {
            ASSERT_EQ(eng::Mread(&v.f, v.list), 0);
            ASSERT_EQ(acked.count(v.code), 1u) << v.code;
            EXPECT_EQ(acked[v.code], v.note) << v.code;
        }
        EXPECT_EQ(n, acked.size());
        for (int i = 0; i < 20; ++i) {
            std::snprintf(v.code, sizeof v.code, "M%05d", i);
            std::strcpy(v.note, "more");
            ASSERT_EQ(eng::Madd(&v.f, v.list), 0) << i;
        }
        ASSERT_EQ(eng::Mclose(&v.f), 0);
        std::vector<std::string> problems;
        EXPECT_EQ(rf::check_file(path, nullptr, &problems), 0) << (problems.empty() ? "" : problems[0]);
    }
}

}  // namespace
