// Data location: the directory of "FILELOCT.DAT" in front of the data files'
// names, the slots that overflow, and damaged location files.
#include "fixture.h"

#include <set>
#include <vector>

namespace {

using dict::Slot;
namespace key = kit::key;

// The stored names of the 34 files that live in the data directory.
const std::set<std::string> data_dir_names = {
    "Invent.dat  ", "Network.dat",  "Codes.dat   ", "Index.dat   ", "Tax_file.dat", "Employee.dat",
    "Apjournl.dat", "Arjournl.dat", "Apsup.dat   ", "Customer.dat", "Layaways.dat", "Lay_indx.dat",
    "Ret_sys2.dat", "Daily.dat   ", "Dly_staf.dat", "Received.dat", "Rcvd_itm.dat", "Cheque.dat  ",
    "Reconcil.dat", "Package.dat ", "INVPURCH.DAT", "INVSALES.DAT", "TNDRSUMM.DAT", "ScXXXXXX",
    "Ret_sys.dat ", "Sales.dat   ", "Accounts.dat", "GLACCNTS.dat", "Journal.dat ", "Serial.dat  ",
    "Cstitems.dat", "Serlsale.dat", "laydetal.dat", "Itemnumb.dat",
};

// One case of the location text: a name for the test title, the bytes put into "FILELOCT.DAT", and
// the whole text each of two slots must hold afterwards, with the stored names keeping their
// padding blanks.
struct LocationCase {
    const char* name;
    std::string contents;
    std::string codes;    // the slot of "Codes.dat" afterwards
    std::string invent;   // the slot of "Invent.dat" afterwards
};

// Lets googletest print a case by its name alone instead of dumping the raw contents bytes.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

// Each LocationCase runs on the start fixture, so every case begins with a fresh directory, bare
// stored names and zeroed code tables.
class DataLocation : public StartTest, public ::testing::WithParamInterface<LocationCase> {};

// "Network2.dat" is not one of the data directory names, so it must come through unprefixed in
// every case; no tone means no message was shown.
TEST_P(DataLocation, DirectoryGoesInFrontOfTheStoredName) {
    const LocationCase& c = GetParam();
    put_file("FILELOCT.DAT", c.contents);
    start::locate_data_files();
    EXPECT_EQ(slot(Slot::codes), c.codes);
    EXPECT_EQ(slot(Slot::invent), c.invent);
    EXPECT_EQ(slot(Slot::network2), "Network2.dat");
    EXPECT_TRUE(vb.tones().empty()) << "no message";
}

// The directory text ends at the first line end, blank, slash or other listed character such as
// '*', or at the end of the file. A backslash is added only when the text does not already end
// with one. An empty text, or one that starts with a blank or a line end, leaves the names bare.
INSTANTIATE_TEST_SUITE_P(
    Texts, DataLocation,
    ::testing::Values(
        LocationCase{"crlf", "D:\\DATA\r\n", "D:\\DATA\\Codes.dat   ", "D:\\DATA\\Invent.dat  "},
        LocationCase{"blank_inside", "D:\\MY DATA\r\n", "D:\\MY\\Codes.dat   ", "D:\\MY\\Invent.dat  "},
        LocationCase{"own_backslash", "D:\\DATA\\", "D:\\DATA\\Codes.dat   ", "D:\\DATA\\Invent.dat  "},
        LocationCase{"no_line_end", "E:\\S", "E:\\S\\Codes.dat   ", "E:\\S\\Invent.dat  "},
        LocationCase{"slash_ends", "D:\\A/B", "D:\\A\\Codes.dat   ", "D:\\A\\Invent.dat  "},
        LocationCase{"other_ends", "D:\\A*B?C@D\fE", "D:\\A\\Codes.dat   ", "D:\\A\\Invent.dat  "},
        // An empty text leaves the names bare rather than sending them to the root.
        LocationCase{"empty", "", "Codes.dat   ", "Invent.dat  "},
        LocationCase{"starts_with_blank", " D:\\DATA", "Codes.dat   ", "Invent.dat  "},
        LocationCase{"only_line_end", "\r\n", "Codes.dat   ", "Invent.dat  "}),
    [](const auto& info) { return std::string(info.param.name); });

// "X:\\" already ends with a backslash, so none is added. Every slot from 1 to slot_count is
// compared: a stored name in the set must carry the prefix, any other must stay as stored.
TEST_F(StartTest, OnlyTheDataDirectorySlotsArePrefixedOnce) {
    put_file("FILELOCT.DAT", "X:\\\r\n");
    start::locate_data_files();
    int prefixed = 0;
    for (int i = 1; i <= dict::slot_count; ++i) {
        const auto s = Slot(i);
        const std::string stored = dict::stored_name(s);
        const bool in_data_dir = data_dir_names.count(stored) == 1;
        EXPECT_EQ(slot(s), in_data_dir ? "X:\\" + stored : stored) << stored;
        prefixed += in_data_dir;
    }
    EXPECT_EQ(prefixed, 34);
}

// Without a location file every slot path equals its stored name exactly, and no tone sounds.
TEST_F(StartTest, NoLocationFileChangesNothingAndSaysNothing) {
    start::locate_data_files();
    for (int i = 1; i <= dict::slot_count; ++i)
        EXPECT_STREQ(dict::slot_path(Slot(i)), dict::stored_name(Slot(i)));
    EXPECT_TRUE(vb.tones().empty());
}

// Slots of the data directory whose stored name has at least `n` characters.
int names_at_least(size_t n) {
    // Padding blanks count, so "Codes.dat   " has 12 characters. Only "Network.dat" (11) and
    // "ScXXXXXX" (8) are shorter than 12, which gives the 32 below.
    int count = 0;
    for (const auto& name : data_dir_names) count += name.size() >= n;
    return count;
}

// 27 characters plus the backslash make 28, and 28 + 12 = 40 is one past the 39 that fit. Each
// 12-character name gets its own message, answered by one queued Enter. A pending count of 0 shows
// every key was used.
TEST_F(StartTest, TooLongDirectoryReportsEveryOverflowingSlot) {
    // 27 characters and the backslash added: 28, so 12-character names overflow.
    const std::string dir = "D:\\" + std::string(24, 'L');
    put_file("FILELOCT.DAT", dir + "\r\n");
    const int overflowing = names_at_least(12);
    ASSERT_EQ(overflowing, 32);
    for (int i = 0; i < overflowing; ++i) vb.key(key::enter);
    start::locate_data_files();
    EXPECT_EQ(vb.pending(), 0u);
    EXPECT_EQ(acknowledgements(), overflowing);
    // The message sits on row 24 from column 15 in colour[2] inside a framed line. The overflowing
    // slots keep their bare stored names, while the shorter ones take the prefix.
    EXPECT_EQ(text(24, 15, 50, at_key(0)), " File path is too long.  Shorten directory names. ");
    EXPECT_EQ(attr(24, 15, at_key(0)), scr::colour[2]);
    EXPECT_TRUE(frame_line(24, 2, 76));

    EXPECT_EQ(slot(Slot::codes), "Codes.dat   ");
    EXPECT_EQ(slot(Slot::itemnumb), "Itemnumb.dat");
    EXPECT_EQ(slot(Slot::screen_save), dir + "\\ScXXXXXX");
    EXPECT_EQ(slot(Slot::network), dir + "\\Network.dat");   // 11 characters: 39 fit
    EXPECT_LT(slot(Slot::network).size(), dict::slot_size);
}

// Calls prefix_path directly. 27 + 12 = 39 fits, but 28 + 12 = 40 fails and leaves the slot bare.
// Esc answers the message and still counts as one acknowledgement tone.
TEST_F(StartTest, PrefixPathFitsUpToThirtyNineCharacters) {
    EXPECT_TRUE(start::prefix_path("ABCDEFGHIJKLMNOPQRSTUVWXYZ\\", Slot::codes));   // 27 + 12
    EXPECT_EQ(slot(Slot::codes), "ABCDEFGHIJKLMNOPQRSTUVWXYZ\\Codes.dat   ");
    vb.key(key::esc);
    EXPECT_FALSE(start::prefix_path("ABCDEFGHIJKLMNOPQRSTUVWXYZ1\\", Slot::invent));   // 28 + 12
    EXPECT_EQ(slot(Slot::invent), "Invent.dat  ");
    EXPECT_EQ(acknowledgements(), 1);
}

// Only 30 bytes are read: "D:\\" and 27 'A'. The added backslash makes 31, and 31 + 8 = 39 fits
// only "ScXXXXXX". Even "Network.dat" gives 42, so 33 slots overflow.
TEST_F(StartTest, LongerThanThirtyBytesIsCutAndOverflowsAllButTheShortestSlot) {
    // 30 bytes are read; with its backslash the text has 31 characters.
    put_file("FILELOCT.DAT", "D:\\" + std::string(40, 'A'));
    const int overflowing = 33;
    for (int i = 0; i < overflowing; ++i) vb.key(key::enter);
    start::locate_data_files();
    EXPECT_EQ(vb.pending(), 0u);
    EXPECT_EQ(acknowledgements(), overflowing);
    EXPECT_EQ(slot(Slot::screen_save), "D:\\" + std::string(27, 'A') + "\\ScXXXXXX");
    EXPECT_EQ(slot(Slot::codes), "Codes.dat   ");
}

// The bytes before the first zero byte become the directory without any message. The fault only
// shows when load_code_tables cannot open the prefixed path, and the rates stay at zero.
TEST_F(StartTest, BinaryGarbageGivesADirectoryThatLaterOpensReport) {
    const std::string garbage("\x01\xFE\x80\x7F\x00\x41\x42\xFF\x00\x00", 10);
    put_file("FILELOCT.DAT", garbage);
    start::locate_data_files();
    const std::string dir = "\x01\xFE\x80\x7F\\";
    EXPECT_EQ(slot(Slot::codes), dir + "Codes.dat   ");
    EXPECT_TRUE(vb.tones().empty());

    vb.key(key::enter);
    start::load_code_tables();
    EXPECT_EQ(text(24, 33, 15, at_key(0)), "File not found ");
    EXPECT_EQ(acknowledgements(), 1);
    EXPECT_EQ(start::code_tables.rates[1][0], 0.0f);
}

// A directory that does not exist is still put in front of the names. The later open reports "File
// not found" with the full slot path at column 60.
TEST_F(StartTest, MissingDataDirectoryIsReportedByTheLaterOpen) {
    put_file("FILELOCT.DAT", "NOWHERE\r\n");
    start::locate_data_files();
    EXPECT_EQ(slot(Slot::codes), "NOWHERE\\Codes.dat   ");
    vb.key(key::enter);
    start::load_code_tables();
    EXPECT_EQ(text(24, 33, 15, at_key(0)), "File not found ");
    EXPECT_EQ(text(24, 60, 20, at_key(0)), "NOWHERE\\Codes.dat   ");
}

// A second handle opened with deny_all makes the location file's open fail. Enter acknowledges the
// message and 'N' declines a retry, so the names stay bare.
TEST_F(StartTest, LocationFileHeldByAnotherProgramIsReportedAndNamesStayBare) {
    put_file("FILELOCT.DAT", "DATA\r\n");
    plat::Handle other = plat::no_handle;
    ASSERT_EQ(plat::files().open("FILELOCT.DAT", plat::read_only, plat::deny_all, &other), plat::ok);
    vb.keys({key::enter, 'N'});   // acknowledge the lock message, then give up
    start::locate_data_files();
    plat::files().close(other);
    EXPECT_EQ(vb.pending(), 0u);
    EXPECT_EQ(slot(Slot::codes), "Codes.dat   ");
}

// 1520 bytes hold 80 rates (320 bytes) and 240 five-byte labels. Each rate table spans 80 bytes,
// so offset 160 + 4 * 5 is the third table's sixth rate. It is read from DATA through the prefix.
TEST_F(StartTest, CodeTablesComeFromTheDataDirectory) {
    fs::create_directory("DATA");
    std::string bytes(1520, '\0');
    bytes[160 + 4 * 5 + 2] = char(0x80);   // 0.25f is 00 00 80 3E
    bytes[160 + 4 * 5 + 3] = char(0x3E);
    put_file("DATA/Codes.dat", bytes);
    put_file("FILELOCT.DAT", "DATA\r\n");
    start::locate_data_files();
    start::load_code_tables();
    EXPECT_EQ(start::code_tables.rates[2][5], 0.25f);
    EXPECT_TRUE(vb.tones().empty());
}

}  // namespace
