// Host file services: transfers, access, errors, stamps, temporary names.
#include "fixture.h"

#include "platform/faults.h"

#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace plat;

using FileServices = PlatformTest;

// Writing at 5000 into an empty file extends it to 5005 bytes, and the gap reads back as zeros on
// the host.
TEST_F(FileServices, PositionedTransfers) {
    Files& f = files();
    Handle h;
    ASSERT_EQ(f.create("DATA.BIN", &h), ok);
    size_t done = 99;
    ASSERT_EQ(f.write_at(h, 5000, "HELLO", 5, &done), ok);
    EXPECT_EQ(done, 5u);
    uint64_t size = 0;
    ASSERT_EQ(f.size(h, &size), ok);
    EXPECT_EQ(size, 5005u);

    char buf[16];
    ASSERT_EQ(f.read_at(h, 5002, buf, sizeof buf, &done), ok);  // crosses the end: short
    EXPECT_EQ(std::string(buf, done), "LLO");
    ASSERT_EQ(f.read_at(h, 9000, buf, sizeof buf, &done), ok);  // beyond the end: nothing
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(f.commit(h), ok);
    ASSERT_EQ(f.close(h), ok);

    // Read on the host only after commit and close, bypassing the code under test.
    std::string host = get("DATA.BIN");
    ASSERT_EQ(host.size(), 5005u);
    EXPECT_EQ(host.substr(5000), "HELLO");
    EXPECT_EQ(host.substr(0, 5000), std::string(5000, '\0'));
}

// Offsets the host cannot seek to are refused before any transfer: 2^63 for a read, and UINT64_MAX
// - 1, where a four-byte write would run past the largest offset. Either way done is reset to 0.
TEST_F(FileServices, UnreachableOffsetIsSeekError) {
    Handle h;
    ASSERT_EQ(files().create("DATA.BIN", &h), ok);
    char buf[4] = {};
    size_t done = 99;
    EXPECT_EQ(files().read_at(h, uint64_t(1) << 63, buf, 4, &done), seek_error);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(files().write_at(h, UINT64_MAX - 1, buf, 4, &done), seek_error);
    EXPECT_EQ(done, 0u);
    files().close(h);
}

TEST_F(FileServices, AccessOfTheHandleIsEnforced) {
    put("R.DAT", "original");
    Files& f = files();
    Handle r, w;
    ASSERT_EQ(f.open("R.DAT", read_only, deny_none, &r), ok);
    size_t done = 99;
    EXPECT_EQ(f.write_at(r, 0, "XX", 2, &done), access_denied);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(f.open("R.DAT", write_only, deny_none, &w), ok);
    char buf[4];
    EXPECT_EQ(f.read_at(w, 0, buf, 4, &done), access_denied);
    ASSERT_EQ(f.write_at(w, 0, "NEW", 3, &done), ok);
    ASSERT_EQ(f.read_at(r, 0, buf, 4, &done), ok);  // the read-only handle still reads
    // The write-only handle's NEW replaced the first three bytes of original, so the fourth byte
    // read is still g.
    EXPECT_EQ(std::string(buf, done), "NEWg");
    f.close(r);
    f.close(w);
    EXPECT_EQ(get("R.DAT"), "NEWginal");
}

// Each failure gets its own code. A missing final name is file_not_found, and a missing or
// non-directory component, such as HERE.DAT used as a directory, is path_not_found. A directory
// used as a file is access_denied, and an unknown handle is invalid_handle.
TEST_F(FileServices, ErrorsToldApart) {
    Files& f = files();
    put("HERE.DAT", "x");
    fs::create_directory("Sub");
    Handle h = 0;
    EXPECT_EQ(f.open("MISSING.DAT", read_write, deny_none, &h), file_not_found);
    EXPECT_EQ(h, no_handle);
    EXPECT_EQ(f.open("NODIR\\X.DAT", read_write, deny_none, &h), path_not_found);
    EXPECT_EQ(f.open("HERE.DAT\\X.DAT", read_only, deny_none, &h), path_not_found);
    EXPECT_EQ(f.create("NODIR\\X.DAT", &h), path_not_found);
    EXPECT_EQ(f.open("SUB", read_only, deny_none, &h), access_denied);
    // The name exists under another spelling, so create_new refuses it.
    EXPECT_EQ(f.create_new("here.dat", &h), file_exists);
    EXPECT_EQ(f.remove("MISSING.DAT"), file_not_found);
    EXPECT_EQ(f.remove("NODIR\\X.DAT"), path_not_found);
    EXPECT_EQ(f.remove("SUB"), access_denied);
    EXPECT_EQ(f.rename("MISSING.DAT", "OTHER.DAT"), file_not_found);
    EXPECT_EQ(f.rename("HERE.DAT", "NODIR\\X.DAT"), path_not_found);
    EXPECT_EQ(f.chdir("NODIR"), path_not_found);
    EXPECT_EQ(f.close(1234), invalid_handle);
    size_t done;
    char c;
    EXPECT_EQ(f.read_at(no_handle, 0, &c, 1, &done), invalid_handle);
    EXPECT_FALSE(f.exists("MISSING.DAT"));
}

TEST_F(FileServices, RenameNeverReplaces) {
    put("A.DAT", "a");
    put("B.DAT", "b");
    // Renaming onto an existing name is refused with access_denied instead of replacing it, and
    // both files keep their contents.
    EXPECT_EQ(files().rename("a.dat", "b.dat"), access_denied);
    EXPECT_EQ(get("A.DAT"), "a");
    EXPECT_EQ(get("B.DAT"), "b");
}

// A file made whole or not at all: the exact bytes under the name asked for
// (any spelling of an existing one counts as taken, and is left alone), and
// after a failed write neither the name nor a staging file.
TEST_F(FileServices, WholeFilesAreStagedThenPublished) {
    EXPECT_EQ(write_new_file("Codes.dat", "abc", 3), ok);
    EXPECT_EQ(get("Codes.dat"), "abc");
    // A different spelling of an existing name counts as taken, and the file is not touched.
    EXPECT_EQ(write_new_file("CODES.DAT", "xyz", 3), file_exists);
    EXPECT_EQ(get("Codes.dat"), "abc");
    EXPECT_EQ(entries(), (std::set<std::string>{"Codes.dat"}));

    FaultFiles ff;
    Files* previous = set_files(&ff);
    // The first write fails, and afterwards neither Tax_file.dat nor its staging file is left.
    ff.disk_full(FaultFiles::nth(1).keeping(2));
    EXPECT_EQ(write_new_file("Tax_file.dat", "12345", 5), disk_full);
    set_files(previous);
    EXPECT_EQ(entries(), (std::set<std::string>{"Codes.dat"}));

    // A staging file left by a killed run is taken over by the next create,
    // and a second creator of the same name meanwhile is refused.
    put(".Tax_file.dat.new", "half");
    Handle h;
    // The leftover staging file is found through another spelling of the name and emptied. The
    // handle then holds it, so a second create_staged of the name is refused.
    ASSERT_EQ(files().create_staged("TAX_FILE.DAT", &h), ok);
    Handle other;
    EXPECT_EQ(files().create_staged("Tax_file.dat", &other), sharing_violation);
    EXPECT_EQ(get(".Tax_file.dat.new"), "") << "emptied when taken over";
    // A null done pointer is accepted.
    ASSERT_EQ(files().write_at(h, 0, "tax", 3, nullptr), ok);
    put("TAX_FILE.DAT", "meanwhile");
    // Publishing never replaces: a file that appeared under the name meanwhile makes it fail with
    // file_exists. Closing the unpublished handle leaves no staging file, as the entries below
    // show.
    EXPECT_EQ(files().publish(h, "TAX_FILE.DAT"), file_exists);
    EXPECT_EQ(files().close(h), ok);
    EXPECT_EQ(get("TAX_FILE.DAT"), "meanwhile") << "what appeared meanwhile is never replaced";
    EXPECT_EQ(entries(), (std::set<std::string>{"Codes.dat", "TAX_FILE.DAT"}));
}

TEST_F(FileServices, OpenFileCannotBeRemovedOrRenamed) {
    put("OPEN.DAT", "keep");
    Handle h;
    ASSERT_EQ(files().open("OPEN.DAT", read_only, deny_none, &h), ok);
    // Both are refused while any handle is open, even a read-only deny_none one, and the names
    // given differ from the file's spelling.
    EXPECT_EQ(files().remove("open.dat"), sharing_violation);
    EXPECT_EQ(files().rename("open.dat", "OTHER.DAT"), sharing_violation);
    ASSERT_EQ(files().close(h), ok);
    EXPECT_EQ(files().rename("open.dat", "OTHER.DAT"), ok);
    EXPECT_EQ(files().remove("other.dat"), ok);
    EXPECT_TRUE(entries().empty());
}

// Opens until refused, capped at 10000 in case no limit is reached. More than 15 handles must fit,
// a dup at the limit is refused too, and closing one frees a slot for the next open.
TEST_F(FileServices, HandleTableRunsOut) {
    put("F.DAT", "x");
    std::vector<Handle> open;
    Handle h;
    Err e = ok;
    while (open.size() < 10000 && (e = files().open("F.DAT", read_only, deny_none, &h)) == ok) open.push_back(h);
    EXPECT_EQ(e, too_many_open);
    EXPECT_GT(open.size(), 15u);
    EXPECT_EQ(files().dup(open[0], &h), too_many_open);
    ASSERT_EQ(files().close(open.back()), ok);
    open.pop_back();
    ASSERT_EQ(files().open("F.DAT", read_only, deny_none, &h), ok);  // a freed slot is reused
    open.push_back(h);
    for (Handle x : open) EXPECT_EQ(files().close(x), ok);
}

TEST_F(FileServices, HostDescriptorLimitIsTooManyOpen) {
    put("F.DAT", "x");
    // Run in a child so the lowered limit ends with it, and the child's exit status carries the
    // Err code.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        // open returns the lowest free descriptor, so a soft limit of top + 3 leaves only top + 1
        // and top + 2 free. The 50 opens must therefore run into the host's limit, which must come
        // back as too_many_open.
        int top = open("/dev/null", O_RDONLY);
        rl.rlim_cur = rlim_t(top + 3);
        setrlimit(RLIMIT_NOFILE, &rl);
        Handle h;
        Err e = ok;
        for (int i = 0; i < 50 && e == ok; ++i) e = files().open("F.DAT", read_only, deny_none, &h);
        _exit(e);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), too_many_open);
}

TEST_F(FileServices, NoSpaceIsDiskFull) {
    struct stat st;
    // Writes to /dev/full fail for lack of space, which must map to disk_full with nothing moved.
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    Handle h;
    ASSERT_EQ(files().open("/dev/full", write_only, deny_none, &h), ok);
    size_t done = 99;
    EXPECT_EQ(files().write_at(h, 0, "x", 1, &done), disk_full);
    EXPECT_EQ(done, 0u);
    files().close(h);
}

TEST_F(FileServices, DuplicateSharesTheFile) {
    Handle a, b;
    ASSERT_EQ(files().create("D.DAT", &a), ok);
    ASSERT_EQ(files().dup(a, &b), ok);
    EXPECT_NE(a, b);
    ASSERT_EQ(files().close(a), ok);
    size_t done;
    ASSERT_EQ(files().write_at(b, 0, "dup", 3, &done), ok);  // the duplicate outlives the original
    ASSERT_EQ(files().close(b), ok);
    EXPECT_EQ(get("D.DAT"), "dup");
}

TEST_F(FileServices, StampsAreLocalDosDateAndTime) {
    Handle h;
    ASSERT_EQ(files().create("S.DAT", &h), ok);
    // DOS date is years since 1980 << 9, month << 5 and day, so 16, 3, 15 is 15 March 1996. DOS
    // time is hour << 11, minute << 5 and seconds / 2, so 13, 45, 15 is 13:45:30.
    const DosStamp set{uint16_t((16 << 9) | (3 << 5) | 15), uint16_t((13 << 11) | (45 << 5) | 15)};
    ASSERT_EQ(files().set_stamp(h, set), ok);
    DosStamp got;
    ASSERT_EQ(files().get_stamp(h, &got), ok);
    EXPECT_EQ(got.date, set.date);
    EXPECT_EQ(got.time, set.time);
    files().close(h);

    struct stat st;
    ASSERT_EQ(stat("S.DAT", &st), 0);
    struct tm tm;
    // The stamp is stored as local time, so localtime gives back the same fields: tm_year 96 is
    // 1996 and tm_mon 2 is March.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year, 96);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 30);
}

TEST_F(FileServices, TemporaryNamesAreNewFiles) {
    fs::create_directory("Data");
    struct Case { const char* tmpl; size_t prefix; const char* host_dir; };
    // Each case gives a template, the length of the part that must stay unchanged (C:DATA\SC is 9
    // characters) and the host directory where the file must appear.
    const Case cases[] = {{"ScXXXXXX", 2, "."}, {"SCRXXXXX", 3, "."}, {"C:DATA\\SCXXXXXX", 9, "Data"}};
    for (const Case& c : cases) {
        std::set<std::string> names;
        for (int i = 0; i < 20; ++i) {
            char buf[32];
            std::strcpy(buf, c.tmpl);
            ASSERT_EQ(files().make_temp(buf), ok) << c.tmpl;
            // The X's are replaced in place. The result has the same length and prefix but differs
            // from the template, with only digits and capitals after the prefix.
            ASSERT_EQ(std::strlen(buf), std::strlen(c.tmpl));
            EXPECT_EQ(std::string(buf, c.prefix), std::string(c.tmpl, c.prefix));
            EXPECT_STRNE(buf, c.tmpl);
            EXPECT_EQ(std::string(buf).find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", c.prefix),
                      std::string::npos) << buf;
            const std::string dos(buf);
            // The host file name is what follows the last backslash or colon. Each file must exist
            // and be empty, and all 20 names must differ.
            const std::string host = std::string(c.host_dir) + "/" + dos.substr(dos.find_last_of("\\:") + 1);
            EXPECT_TRUE(fs::is_regular_file(host)) << host;
            EXPECT_EQ(fs::file_size(host), 0u);
            names.insert(buf);
        }
        EXPECT_EQ(names.size(), 20u) << c.tmpl;
    }
    // A template without X's is refused, and the buffer is left as it was.
    char none[] = "NOXS.DAT";
    EXPECT_NE(files().make_temp(none), ok);
    EXPECT_STREQ(none, "NOXS.DAT");
}

TEST_F(FileServices, CallsAreCounted) {
    Handle h;
    ASSERT_EQ(files().create("C.DAT", &h), ok);
    // Reset after the create so its open is not counted. The four calls below give one write, two
    // reads, one lock and no opens.
    reset_call_counts();
    char buf[4] = {};
    size_t done;
    files().write_at(h, 0, buf, 4, &done);
    files().read_at(h, 0, buf, 4, &done);
    files().read_at(h, 0, buf, 4, &done);
    files().lock(h, 1, 1, LockWait::no_wait);
    CallCounts c = call_counts();
    EXPECT_EQ(c.writes, 1u);
    EXPECT_EQ(c.reads, 2u);
    EXPECT_EQ(c.locks, 1u);
    EXPECT_EQ(c.opens, 0u);
    files().close(h);
}

TEST(FilesSelection, SetFilesInstallsAndRestores) {
    FaultFiles ff;
    // set_files returns the services it replaced, and nullptr puts the host services back.
    EXPECT_EQ(set_files(&ff), &host_files());
    EXPECT_EQ(&files(), &ff);
    EXPECT_EQ(set_files(nullptr), &ff);
    EXPECT_EQ(&files(), &host_files());
}

}  // namespace
