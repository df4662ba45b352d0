// DOS names on the host: resolution of paths, wildcards and directory search.
#include "fixture.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sys/stat.h>

namespace {

using namespace plat;

// Mixed.dat and MIXED.DAT are two host files that differ only in case, for the exact-match cases
// below.
class Names : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        put("Invent.dat", "inventory");
        fs::create_directory("Data");
        put("Data/X.DAT", "x");
        put("Mixed.dat", "lower");
        put("MIXED.DAT", "upper");
    }
};

TEST_F(Names, HostPathResolvesDosSpellings) {
    struct Case { const char* dos; const char* host; };
    const Case cases[] = {
        {"Invent.dat  ", "Invent.dat"},
        {"INVENT.DAT", "Invent.dat"},
        {"invent.dat", "Invent.dat"},
        {"DATA\\x.dat", "Data/X.DAT"},
        {"data/X.DAT  ", "Data/X.DAT"},
        {"DATA  \\X.DAT", "Data/X.DAT"},
        {"C:DATA\\X.DAT", "Data/X.DAT"},
        {"d:data\\\\x.dat", "Data/X.DAT"},
        {"DATA\\", "Data"},
        {"DATA\\New.Dat", "Data/New.Dat"},         // missing: keeps its spelling
        {"NODIR\\Sub\\F.DAT", "NODIR/Sub/F.DAT"},
        {"Mixed.dat", "Mixed.dat"},                 // an exact match wins
        {"MIXED.DAT", "MIXED.DAT"},
        {"C:", "."},
        {"D:\\", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(host_path(c.dos), c.host) << c.dos;
}

TEST_F(Names, HostPathOfAbsoluteDosPath) {
    // The test directory spelled the DOS way: drive, backslashes, capitals.
    std::string dos = "C:";
    for (char ch : dir_.string()) dos += ch == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(host_path((dos + "\\DATA\\x.dat").c_str()), dir_.string() + "/Data/X.DAT");

    // D:\DATA\X.DAT is checked only when the root has no entry spelled data in any case, since
    // such an entry would lend its spelling.
    bool root_has_data = false;
    for (const auto& e : fs::directory_iterator("/")) {
        std::string n = e.path().filename().string();
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
        root_has_data = root_has_data || n == "data";
    }
    if (!root_has_data) {
        EXPECT_EQ(host_path("D:\\DATA\\X.DAT"), "/DATA/X.DAT");
    }
}

TEST_F(Names, EveryFileServiceUsesDosNames) {
    Files& f = files();
    Handle h;
    ASSERT_EQ(f.create("NewFile.Dat", &h), ok);
    ASSERT_EQ(f.close(h), ok);
    // Creating NEWFILE.DAT reuses and truncates the existing NewFile.Dat rather than adding a
    // second spelling.
    ASSERT_EQ(f.create("NEWFILE.DAT  ", &h), ok);  // the same file, truncated
    size_t done;
    ASSERT_EQ(f.write_at(h, 0, "abc", 3, &done), ok);
    ASSERT_EQ(f.close(h), ok);
    EXPECT_EQ(entries().count("NewFile.Dat"), 1u);
    EXPECT_EQ(entries().count("NEWFILE.DAT"), 0u);
    EXPECT_EQ(get("NewFile.Dat"), "abc");

    ASSERT_EQ(f.open("newfile.dat", read_only, deny_none, &h), ok);
    char buf[8] = {};
    ASSERT_EQ(f.read_at(h, 0, buf, sizeof buf, &done), ok);
    EXPECT_EQ(std::string(buf, done), "abc");
    ASSERT_EQ(f.close(h), ok);

    EXPECT_TRUE(f.exists("newFILE.dat "));
    // A name that is only a prefix of an existing one does not match.
    EXPECT_FALSE(f.exists("newfile.da"));
    ASSERT_EQ(f.rename("newfile.dat", "data\\Moved.DAT"), ok);
    EXPECT_EQ(get("Data/Moved.DAT"), "abc");
    // Renaming to another spelling of the same name changes only its case on the host.
    ASSERT_EQ(f.rename("DATA\\moved.dat", "data\\MOVED.dat"), ok);  // a new spelling of the same name
    EXPECT_EQ(entries("Data").count("MOVED.dat"), 1u);
    EXPECT_EQ(entries("Data").count("Moved.DAT"), 0u);

    // Relative names after this resolve inside Data until chdir("..") returns.
    ASSERT_EQ(f.chdir("DATA  "), ok);
    EXPECT_TRUE(f.exists("X.dat"));
    ASSERT_EQ(f.remove("moved.DAT"), ok);
    ASSERT_EQ(f.chdir(".."), ok);
    EXPECT_EQ(entries("Data"), (std::set<std::string>{"X.DAT"}));
}

TEST(Wildcards, DosRulesPerNameAndExtension) {
    struct Case { const char* pattern; const char* name; bool match; };
    const Case cases[] = {
        {"SYS?????.*", "SYS01996.DAT", true},
        {"SYS?????.*", "sys12345.old", true},    // case-insensitive
        {"SYS?????.*", "SYS1.DAT", true},        // '?' matches nothing at the end of the part
        {"SYS?????.*", "SYS01996", true},        // '*' matches an empty extension
        {"SYS?????.*", "SYSTEM123.DAT", false},  // nine characters
        {"SYS?????.*", "XSYS0001.DAT", false},
        {"sup?????.*", "Sup01.dat", true},
        {"sup?????.*", "Supplier.dat", true},
        {"sup?????.*", "Suppliers.dat", false},
        {"sup?????.*", "su.dat", false},
        {"Inv?????.*", "INVENT.OLD", true},
        {"A?C.DAT", "AC.DAT", false},            // '?' inside a part needs a character
        {"?.DAT", "AB.DAT", false},
        {"INVENT.DA?", "invent.da", true},
        {"INVENT.DAT", "invent.da", false},
        {"INVENT.DAT", "Invent.dat", true},
        {"A*Z.DAT", "ABC.DAT", true},            // what follows '*' in a part is ignored
        {"*.D*", "x.dat", true},
        {"*.DAT", "x.data", false},
        {"*.*", "README", true},
        {"*", "README", true},
        {"*", "Invent.dat", false},              // "*" has an empty extension
        {"*.", "README", true},
    };
    for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Each file holds 10 bytes, and neither the dot-prefixed file nor the SYS00002.DIR directory may
// ever be yielded.
class Find : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        fs::create_directory("Months");
        for (const char* n : {"SYS01996.DAT", "sys12345.old", "SYSTEM123.DAT", "Sup01.dat", "Supplier.dat",
                              "Suppliers.dat", "INV01996.DAT", ".SYS00001.DAT"})
            put(std::string("Months/") + n, "0123456789");
        fs::create_directory("Months/SYS00002.DIR");
    }
    // Every name a search yields; the error of find_first, or ok.
    static Err find_all(const char* pattern, std::set<std::string>* names) {
        FindState st;
        FindData d;
        Err e = files().find_first(pattern, &st, &d);
        if (e != ok) return e;
        // Collects until find_next stops answering ok, and one more call must still answer
        // no_more_files.
        do names->insert(d.name);
        while (files().find_next(&st, &d) == ok);
        EXPECT_EQ(files().find_next(&st, &d), no_more_files);
        return ok;
    }
};

TEST_F(Find, NormalFilesMatchingThePattern) {
    using Names = std::set<std::string>;
    struct Case { const char* pattern; Names names; };
    const Case cases[] = {
        {"MONTHS\\SYS?????.*", {"SYS01996.DAT", "sys12345.old"}},
        {"c:months\\sup?????.*  ", {"Sup01.dat", "Supplier.dat"}},
        {"Months/*.OLD", {"sys12345.old"}},
        {"months\\*.*", {"SYS01996.DAT", "sys12345.old", "SYSTEM123.DAT", "Sup01.dat", "Supplier.dat",
                          "Suppliers.dat", "INV01996.DAT"}},
    };
    for (const Case& c : cases) {
        Names got;
        EXPECT_EQ(find_all(c.pattern, &got), ok) << c.pattern;
        EXPECT_EQ(got, c.names) << c.pattern;
    }
}

TEST_F(Find, FailuresToldApart) {
    std::set<std::string> got;
    EXPECT_EQ(find_all("MONTHS\\NOTHING*.*", &got), file_not_found);
    EXPECT_EQ(find_all("NOWHERE\\*.*", &got), path_not_found);
    EXPECT_EQ(find_all("MONTHS\\SYS00002.DIR", &got), file_not_found);  // directories are not found
    // Failed searches add nothing to the set.
    EXPECT_TRUE(got.empty());
}

TEST_F(Find, ReportsSizeAndDosStamp) {
    struct tm tm {};
    tm.tm_year = 96;
    tm.tm_mon = 2;
    tm.tm_mday = 15;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 30;
    // Lets mktime decide whether daylight saving applies, so the local time is 13:45:30 as set.
    tm.tm_isdst = -1;
    // The access time is left as it is, and the modification time is set to that local moment.
    struct timespec times[2] = {{0, UTIME_OMIT}, {mktime(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "Months/INV01996.DAT", times, 0), 0);

    FindState st;
    FindData d;
    ASSERT_EQ(files().find_first("MONTHS\\inv*.dat", &st, &d), ok);
    // Reported in the host spelling, though the pattern was in lower case.
    EXPECT_EQ(d.name, "INV01996.DAT");
    EXPECT_EQ(d.size, 10u);
    // The same 15 March 1996 13:45:30 in DOS fields: 16 years after 1980, month 3, day 15 and 15
    // two-second units.
    EXPECT_EQ(d.stamp.date, (16 << 9) | (3 << 5) | 15);
    EXPECT_EQ(d.stamp.time, (13 << 11) | (45 << 5) | 15);
}

}  // namespace
