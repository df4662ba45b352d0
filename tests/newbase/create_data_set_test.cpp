// The creation of a data set in-process, with an operator at a virtual
// keyboard: which files are missing and listed, what the answers do, the
// default records, the lay-away index, and failures that never touch a file
// that was there before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "dictionary/dictionary.h"
#include "dictionary/system_files.h"
#include "engine/engine.h"
#include "kit/kit.h"
#include "newbase/default_records.h"
#include "newbase/newbase.h"
#include "newbase/screen_steps.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "recfile/check.h"
#include "screen/screen.h"
#include "support/temp_dir.h"
#include "chart.h"

namespace {

namespace fs = std::filesystem;
using namespace chart_test;
using Bytes = std::vector<uint8_t>;

// Reads n characters starting at (row, col) of a saved screen, without clipping.
std::string row_text(const kit::Video& v, int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s += char(v.cells[row][c].ch);
    return s;
}

// The operator: answers from a script, then acknowledges whatever is asked,
// keeping the screen each acknowledgement was given on.
class Desk : public kit::Backend {
public:
    // Each character is queued as unsigned, so bytes above 127 reach the program as positive key
    // codes.
    void keys(const std::string& typed) {
        for (char c : typed) script.push_back(static_cast<unsigned char>(c));
    }
    // Queues one key code, such as Enter or Esc, that has no character.
    void key(int k) { script.push_back(k); }
    void show(const kit::Video&) override {}
    // Always ready, so no wait in the program blocks.
    bool key_ready(int) override { return true; }
    // Every read is counted and records the system directory and the screen as they stand. A
    // screen with ERROR in row 0 at column 50 is taken as a message to acknowledge: the script is
    // left alone and Enter is returned. An exhausted script is acknowledged the same way.
    int next_key() override {
        ++reads;
        directory_at_key.emplace_back(newbase::system_directory);
        at_key.push_back(kit::video());
        const bool acknowledging = row_text(kit::video(), 0, 50, 5) == "ERROR";
        if (!acknowledging && !script.empty()) {
            const int k = script.front();
            script.pop_front();
            return k;
        }
        acks.push_back(kit::video());
        // More than 2000 acknowledgements means the program keeps repeating its questions, so the
        // process is ended rather than left to hang.
        if (acks.size() > 2000) {
            ADD_FAILURE() << "the run keeps asking";
            std::abort();
        }
        return kit::key::enter;
    }
    uint8_t shift_flags() override { return 0; }
    void tone(unsigned, unsigned) override {}
    // The clock stands still at 0.
    long seconds() override { return 0; }

    // Keys still to give, front first. A test checks that it is empty to know every scripted key
    // was read.
    std::deque<int> script;
    int reads = 0;
    std::vector<kit::Video> at_key;
    std::vector<kit::Video> acks;
    std::vector<std::string> directory_at_key;
};

// True when the text appears within a single row; text split across rows is not found.
bool screen_has(const kit::Video& v, const std::string& text) {
    for (int r = 0; r < kit::rows; ++r)
        if (row_text(v, r, 0, kit::cols).find(text) != std::string::npos) return true;
    return false;
}

// Matches the screen reset_video leaves: every cell a blank in attribute 0x07.
bool blank(const kit::Video& v) {
    for (const auto& row : v.cells)
        for (const kit::Cell& c : row)
            if (c.ch != ' ' || c.attr != 0x07) return false;
    return true;
}

// The whole file as bytes, or empty when it cannot be opened.
Bytes slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files of a complete data set, as the directory holds them.
const char* const data_files[] = {
    "Codes.dat", "Invent.dat", "Package.dat", "Ret_sys.dat", "Ret_sys2.dat", "Tax_file.dat",
    "Sales.dat", "Employee.dat", "Apjournl.dat", "Apsup.dat", "Customer.dat", "Accounts.dat",
    "Journal.dat", "Arjournl.dat", "Layaways.dat", "Lay_indx.dat", "laydetal.dat",
};
// Files that are not record files. expect_record_files_sound skips them, and the full run compares
// them with the dictionary's encoded images instead.
const char* const plain_files[] = {"Codes.dat", "Ret_sys.dat", "Ret_sys2.dat", "Tax_file.dat", "Sales.dat"};
// Files a full run makes besides data_files; several tests create them beforehand.
const char* const later_files[] = {"INVPURCH.DAT", "INVSALES.DAT", "TNDRSUMM.DAT", "Serial.dat", "Serlsale.dat",
                                   "Cstitems.dat", "Quotes.dat",   "QutDetal.dat", "Quteindx.dat"};

bool is_plain(const std::string& name) {
    for (const char* p : plain_files)
        if (name == p) return true;
    return false;
}

// The empty record file as the file format documents it (change stamp aside).
Bytes documented_empty_file(bool integer_keys) {
    // 4096 bytes: 16 words written low byte first from offset 0, then a few single bytes and words
    // further in. Offsets 0 to 3 stay zero because callers zero the change stamp of the file they
    // read back.
    Bytes b(4096, 0);
    // Writes v low byte first at offset at, so 0x01020304 becomes 04 03 02 01.
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const uint32_t words[] = {0, 'V', 0, 0, 'A', 'L', 'I', 1, 'D', 1, 'A', 1, 'T', 3, '1', 0xFFFFFFFFu};
    for (size_t i = 0; i < std::size(words); ++i) put32(4 * i, words[i]);
    b[8] = 1;                  // byte order: least significant first
    b[192 + 20] = 2;           // the lock key holds counted bytes
    // Among the files compared, only Journal.dat is built with integer keys.
    if (integer_keys) b[192 + 1] = b[192 + 2] = 3;
    put32(1024 + 4, 0xFFFFFFFFu);
    put32(1024 + 8, 0xFFFFFFFFu);
    // 1006 is 0x03EE, so byte 1040 gets 0xEE and byte 1041 gets 0x03.
    b[1024 + 16] = uint8_t(1006 & 0xFF);
    b[1024 + 17] = uint8_t(1006 >> 8);
    return b;
}

class Creation : public ::testing::Test {
protected:
    void SetUp() override {
        // desk becomes the kit backend for the test, and TearDown puts the previous backend back.
        previous_ = kit::set_backend(&desk);
        kit::reset_video();
        dict::reset_file_table();
        std::snprintf(newbase::system_directory, sizeof newbase::system_directory, "%-39s", "C:\\TILO\\");
        // Colour 0x1F everywhere makes the attributes on shown screens and in the settings file
        // predictable.
        for (uint8_t& c : scr::colour) c = 0x1F;
        scr::screen_saver = 0;
        scr::help_topic = scr::no_help;
        // A fixed date makes the files dated by the run the same in every run.
        kit::today = {15, 5, 96, 6};   // 15 June 1996, a Saturday
        fs::create_directory("sys");
        // sys holds three small files named as the programs, and answer_yes names this directory,
        // so the search for the main program succeeds there.
        for (const char* p : {"TILO.exe", "rcv.exe", "ldg.exe"}) std::ofstream("sys/" + std::string(p)) << "#!\n";
    }
    void TearDown() override { kit::set_backend(previous_); }

    // The default one-byte content is within the size cut-off of expect_record_files_sound, so
    // these files are never checked as record files.
    void put(const std::string& name, const std::string& text = "x") { std::ofstream(name) << text; }
    void complete_data_set() {
        for (const char* f : data_files) put(f);
    }
    // Y to the question, then the system directory and Enter.
    void answer_yes(const std::string& directory = "sys") {
        desk.key('Y');
        desk.keys(directory);
        desk.key(kit::key::enter);
    }
    // A run of mode S whose file services are `files`.
    bool create_through(plat::Files& files) {
        // Installs files for one run of mode S, then puts back the services that were there
        // before.
        plat::Files* previous = plat::set_files(&files);
        const bool result = newbase::create_data_set('S');
        plat::set_files(previous);
        return result;
    }
    // Some acknowledged screen showed the text.
    bool acked(const std::string& text) const {
        // Searches only the acknowledged screens, the ones that showed an error.
        for (const kit::Video& v : desk.acks)
            if (screen_has(v, text)) return true;
        return false;
    }
    std::map<std::string, Bytes> snapshot() {
        // Every regular file's bytes by name, for comparing the directory before and after a run.
        std::map<std::string, Bytes> m;
        for (const auto& e : fs::directory_iterator("."))
            if (e.is_regular_file()) m[e.path().filename().string()] = slurp(e.path().string());
        return m;
    }
    // Every record file in the directory checks clean.
    void expect_record_files_sound(const std::map<std::string, Bytes>& there_before = {}, const std::string& skip = "") {
        // Skips directories, the plain files, dot-named staging files, files present before, the
        // named file, and files of at most one byte, which put wrote.
        for (const auto& e : fs::directory_iterator(".")) {
            const std::string name = e.path().filename().string();
            if (!e.is_regular_file() || is_plain(name) || name[0] == '.' || there_before.count(name) != 0 ||
                name == skip ||
                fs::file_size(e.path()) <= 1)
                continue;
            std::vector<std::string> problems;
            // check_file must answer 0, and the first problem it lists goes into the failure
            // message.
            EXPECT_EQ(rf::check_file(name, nullptr, &problems), 0)
                << name << ": " << (problems.empty() ? "" : problems[0]);
        }
    }

    tsup::InTempDir dir{"newbase_create"};
    Desk desk;
    kit::Backend* previous_ = nullptr;
};

TEST_F(Creation, EmptyDirectoryBecomesACompleteDataSet) {
    // Y, then sys as the system directory: the run may create everything, and the main program is
    // found.
    answer_yes();
    ASSERT_TRUE(newbase::create_data_set('S'));
    EXPECT_TRUE(newbase::data_set_complete());
    EXPECT_TRUE(desk.acks.empty()) << "nothing failed";
    ASSERT_GE(desk.at_key.size(), 1u);

    // The question's screen: the fifteen missing files from row 6 to row 20.
    const kit::Video& asked = desk.at_key[0];
    EXPECT_EQ(row_text(asked, 3, 23, 32), "The Current Files Were Not Found");
    EXPECT_EQ(row_text(asked, 4, 28, 24), "In The Current Directory");
    const char* listed[] = {"Codes.dat", "Invent.dat", "Ret_sys.dat", "Ret_sys2.dat", "Tax_file.dat",
                            "Sales.dat", "Employee.dat", "Apjournl.dat", "Apsup.dat", "Customer.dat",
                            "Accounts.dat", "Journal.dat", "Arjournl.dat", "Layaways.dat", "Lay_indx.dat"};
    // The fifteenth lies under the question line.
    for (int i = 0; i < 14; ++i) {
        // Each name is blank-padded to 13 cells, so the cells after a shorter name must be blanks.
        char cells[14];
        std::snprintf(cells, sizeof cells, "%-13s", listed[i]);
        EXPECT_EQ(row_text(asked, 6 + i, 35, 13), cells) << "row " << 6 + i;
        // 0x1F is the colour SetUp set.
        EXPECT_EQ(asked.cells[6 + i][35].attr, 0x1F);
    }
    // The answer cell shows N, and the cursor at column 60 is the line's last cell: 18 + 42.
    EXPECT_EQ(row_text(asked, 20, 18, 43), "Do you wish to create empty files (Y/N)?  N");
    EXPECT_EQ(asked.cursor_row, 20);
    EXPECT_EQ(asked.cursor_col, 60);
    EXPECT_STREQ(newbase::system_directory, "SYS\\") << "the entry, cut and ended with a backslash";
    // While the files are made: " WAIT " on the top line, empty status lines.
    EXPECT_EQ(row_text(kit::video(), 0, 50, 6), " WAIT ");
    EXPECT_EQ(row_text(kit::video(), 22, 2, 76), std::string(76, ' '));
    EXPECT_EQ(kit::video().cells[23][40].attr, 0x70);

    // Record files: sound, and the empty ones the documented empty image.
    expect_record_files_sound();
    for (const char* f : data_files) EXPECT_TRUE(fs::exists(f)) << f;
    for (const char* f : later_files) EXPECT_TRUE(fs::exists(f)) << f;
    for (const char* f : {"Invent.dat", "Package.dat", "Employee.dat", "Apjournl.dat", "Apsup.dat", "Customer.dat",
                          "Journal.dat", "Arjournl.dat", "Layaways.dat", "Lay_indx.dat", "laydetal.dat",
                          "INVPURCH.DAT", "Serial.dat", "Quotes.dat", "QutDetal.dat", "Quteindx.dat"}) {
        // The first four bytes, the change stamp, are zeroed before comparing; only Journal.dat
        // expects integer keys.
        Bytes got = slurp(f);
        ASSERT_EQ(got.size(), 4096u) << f;
        std::fill(got.begin(), got.begin() + 4, 0);   // the change stamp
        EXPECT_EQ(got, documented_empty_file(std::string(f) == "Journal.dat")) << f;
    }

    // The chart of accounts, whole and in order.
    const auto accounts = read_accounts("Accounts.dat");
    EXPECT_EQ(accounts.size(), 77u);
    expect_chart_prefix(accounts);

    // Plain files: the dictionary's images for this day.
    const kit::DateRecord today = kit::today;
    const auto system = dict::encode_system_file(dict::new_system_file(today));
    EXPECT_EQ(slurp("Ret_sys.dat"), Bytes(system.begin(), system.end()));
    dict::TaxFile tax{dict::new_tax_record(today), dict::new_tax_record(today)};
    const auto tax_bytes = dict::encode_tax_file(tax);
    EXPECT_EQ(slurp("Tax_file.dat"), Bytes(tax_bytes.begin(), tax_bytes.end()));
    const auto codes = dict::encode_code_tables(dict::new_code_tables());
    EXPECT_EQ(slurp("Codes.dat"), Bytes(codes.begin(), codes.end()));
    // Sales.dat is made empty.
    EXPECT_EQ(slurp("Sales.dat"), Bytes{});

    dict::SettingsRecord settings = dict::new_settings();
    // With all three programs in sys, the expected module mask is 1 + 2 + 8.
    // ModeIAsksNothingAndLooksForTheMainProgramHereFirst sees only the main program and expects 1.
    settings.installed_modules = 1 + 2 + 8;
    settings.year_start = 35065;   // 1 January 1996
    settings.year_end = 35430;     // 31 December 1996
    for (uint8_t& c : settings.colours) c = 0x1F;
    dict::ManagerCodes managers;
    dict::default_manager_codes(managers);
    const auto settings_bytes = dict::encode_settings_file(managers, settings);
    EXPECT_EQ(slurp("Ret_sys2.dat"), Bytes(settings_bytes.begin(), settings_bytes.end()));
    // Making the settings file leaves the colours at the 0x1F that SetUp chose.
    for (uint8_t c : scr::colour) EXPECT_EQ(c, 0x1F);
}

// Cases of a data set that is partly there. `keys` answers the question;
// `created` and `untouched` are checked after the run.
TEST_F(Creation, PartialDataSets) {
    struct Case {
        const char* what;
        std::vector<const char*> missing;
        bool asked;
        const char* first_listed;   // nullptr: nothing listed
        std::vector<const char*> created;
        std::vector<const char*> still_missing;
    } cases[] = {
        {"complete", {}, false, nullptr, {}, {}},
        {"only laydetal.dat", {"laydetal.dat"}, false, nullptr, {"laydetal.dat"}, {}},
        {"only Quteindx.dat", {"Quteindx.dat"}, false, nullptr, {}, {"Quteindx.dat"}},
        {"Package.dat", {"Package.dat"}, true, "Package.dat", {"Package.dat"}, {}},
        {"Invent.dat", {"Invent.dat"}, true, "Invent.dat", {"Invent.dat"}, {}},
    };
    // For each case the directory is emptied, a complete data set and the later files are laid
    // down as one-byte files, and the case's files are removed. A fresh Desk gets Y only when the
    // question is expected.
    for (const Case& c : cases) {
        for (const auto& e : fs::directory_iterator(".")) if (e.is_regular_file()) fs::remove(e.path());
        complete_data_set();
        for (const char* f : later_files) put(f);
        for (const char* f : c.missing) fs::remove(f);
        auto before = snapshot();
        kit::reset_video();
        // Assigning a new Desk clears the script and the records, while the kit still points at
        // this same object.
        desk = Desk{};
        if (c.asked) desk.key('Y');

        EXPECT_TRUE(newbase::create_data_set('S')) << c.what;
        // Exactly one key is read when the question comes up, and none otherwise.
        EXPECT_EQ(desk.reads, c.asked ? 1 : 0) << c.what;
        EXPECT_TRUE(desk.acks.empty()) << c.what;
        if (!c.asked) {
            EXPECT_TRUE(blank(kit::video())) << c.what << ": nothing is shown";
        }
        if (c.first_listed != nullptr) {
            ASSERT_FALSE(desk.at_key.empty());
            EXPECT_EQ(row_text(desk.at_key[0], 6, 35, 13).substr(0, std::strlen(c.first_listed)), c.first_listed)
                << c.what;
            // The second list row must be blank: only the missing file is listed.
            EXPECT_EQ(row_text(desk.at_key[0], 7, 35, 13), std::string(13, ' ')) << c.what << ": one file listed";
            // These questions, answered by Y alone, never ask for the system directory.
            EXPECT_FALSE(screen_has(desk.at_key[0], "Enter System Directory")) << c.what;
        }
        auto after = snapshot();
        // Each made file has the 4096-byte size of the empty image and is dropped from both
        // snapshots, so the rest compare byte for byte.
        for (const char* f : c.created) {
            EXPECT_EQ(after[f].size(), 4096u) << c.what << ": " << f;
            before.erase(f);
            after.erase(f);
        }
        // Quteindx.dat missing alone stays missing, while laydetal.dat missing alone is made
        // without a question.
        for (const char* f : c.still_missing) EXPECT_FALSE(fs::exists(f)) << c.what << ": " << f;
        EXPECT_EQ(before, after) << c.what << ": the files that were there are as they were";
    }

    // Mode I on a complete data set asks nothing either.
    desk = Desk{};
    kit::reset_video();
    EXPECT_TRUE(newbase::create_data_set('I'));
    EXPECT_EQ(desk.reads, 0);
}

TEST_F(Creation, AnsweringNoLeavesTheFilesMissing) {
    // N refuses the creation. The run returns false, having made only laydetal.dat among
    // data_files.
    desk.key('N');
    EXPECT_FALSE(newbase::create_data_set('S'));
    for (const char* f : data_files)
        EXPECT_EQ(fs::exists(f), std::string(f) == "laydetal.dat") << f << ": only the later additions are made";
    EXPECT_FALSE(newbase::data_set_complete());
    EXPECT_EQ(desk.reads, 1);
}

TEST_F(Creation, ModeIAsksNothingAndLooksForTheMainProgramHereFirst) {
    put("TILO.exe");
    newbase::clear_system_directory();
    EXPECT_TRUE(newbase::create_data_set('I'));
    EXPECT_EQ(desk.reads, 0);
    EXPECT_TRUE(newbase::data_set_complete());
    EXPECT_TRUE(screen_has(kit::video(), "Creating Data Files..."));
    dict::ManagerCodes codes;
    dict::SettingsRecord s;
    dict::decode_settings_file(slurp("Ret_sys2.dat").data(), codes, &s);
    EXPECT_EQ(s.installed_modules, 1) << "no optional program here";
}

TEST_F(Creation, SystemDirectoryIsAskedUntilItHoldsTheMainProgram) {
    desk.key('Y');
    desk.keys("d:\\apps\\pos");
    desk.key(kit::key::enter);
    desk.keys("   ");                   // only blanks: the root, which has no main program either
    desk.key(kit::key::enter);
    desk.keys("sys");
    desk.key(kit::key::enter);
    EXPECT_TRUE(newbase::create_data_set('S'));
    // The reads are Y, 11 characters and Enter (13), three blanks and Enter (4), and sys and Enter
    // (4): 21 in all.
    ASSERT_EQ(desk.directory_at_key.size(), 2u + 11u + 4u + 4u);
    // After the first entry the search screen asks again with D:\APPS\POS\ kept.
    const size_t second = 1 + 11 + 1;
    // Read 13 is the first after the first entry's Enter: the search screen asks again with that
    // entry finished as D:\APPS\POS\. Read 17 comes after the blank entry and shows the root.
    EXPECT_EQ(desk.directory_at_key[second], "D:\\APPS\\POS\\");
    EXPECT_EQ(row_text(desk.at_key[second], 10, 29, 22), "System Files NOT FOUND");
    EXPECT_EQ(row_text(desk.at_key[second], 12, 26, 26), "Enter Directory of Tillora");
    EXPECT_EQ(desk.directory_at_key[second + 4], "\\");
    EXPECT_EQ(std::string(newbase::system_directory), "SYS\\");
    EXPECT_TRUE(newbase::data_set_complete());
}

// Esc at a system directory question, before the creation or in the search
// for the main program: the settings file is not made, every other file is,
// and the run says the data set is incomplete. The next run asks for the
// settings file alone.
TEST_F(Creation, EscAtASystemDirectoryQuestionLeavesOnlyTheSettingsFileUnmade) {
    const int esc = kit::key::esc;
    const int enter = kit::key::enter;
    const struct {
        const char* what;
        char mode;
        std::vector<int> keys;
        bool searched;
    } cases[] = {
        {"Esc at the first question", 'S', {'Y', esc}, false},
        {"Esc at the search", 'S', {'Y', 'n', 'o', 'n', 'e', enter, esc}, true},
        {"Esc at the search after a second entry", 'S', {'Y', enter, 'x', enter, esc}, true},
        {"mode I, Esc at the search", 'I', {esc}, true},
    };
    for (const auto& c : cases) {
        for (const auto& e : fs::directory_iterator(".")) if (e.is_regular_file()) fs::remove(e.path());
        desk = Desk{};
        kit::reset_video();
        std::snprintf(newbase::system_directory, sizeof newbase::system_directory, "%-39s", "C:\\TILO\\");
        if (c.mode == 'I') newbase::clear_system_directory();
        for (int k : c.keys) desk.key(k);

        EXPECT_FALSE(newbase::create_data_set(c.mode)) << c.what;
        // Every scripted key was read, including the final Esc.
        EXPECT_TRUE(desk.script.empty()) << c.what;
        EXPECT_TRUE(desk.acks.empty()) << c.what << ": nothing failed, nothing more was asked";
        ASSERT_FALSE(desk.at_key.empty()) << c.what;
        // The last screen is a system directory question, and it says System Files NOT FOUND only
        // in the search cases.
        EXPECT_EQ(screen_has(desk.at_key.back(), "System Files NOT FOUND"), c.searched) << c.what;
        EXPECT_TRUE(screen_has(desk.at_key.back(), "Enter System Directory")) << c.what;
        // All of data_files exist except the settings file, and the chart of accounts is whole.
        for (const char* f : data_files) EXPECT_EQ(fs::exists(f), std::string(f) != "Ret_sys2.dat") << c.what << ": " << f;
        EXPECT_FALSE(newbase::data_set_complete()) << c.what;
        const auto accounts = read_accounts("Accounts.dat");
        EXPECT_EQ(accounts.size(), 77u) << c.what;
        expect_record_files_sound();
    }

    // A second run with Y and sys lists Ret_sys2.dat alone and completes the set.
    desk = Desk{};
    std::snprintf(newbase::system_directory, sizeof newbase::system_directory, "%-39s", "C:\\TILO\\");
    answer_yes();
    EXPECT_TRUE(newbase::create_data_set('S'));
    ASSERT_FALSE(desk.at_key.empty());
    EXPECT_EQ(row_text(desk.at_key[0], 6, 35, 13), "Ret_sys2.dat ");
    EXPECT_EQ(row_text(desk.at_key[0], 7, 35, 13), std::string(13, ' '));
    EXPECT_TRUE(newbase::data_set_complete());
}

// The whole run (a child process, which the next program would replace):
// after Esc at a system directory question it ends with exit status 1 and
// starts nothing; given the directory, it hands over.
TEST_F(Creation, EscAtASystemDirectoryQuestionEndsTheRunWithoutHandingOver) {
    // A shell script named tilo.exe writes its arguments to handover.txt and exits 42, so status
    // 42 and that file show that the run started it.
    std::ofstream("tilo.exe") << "#!/bin/sh\necho \"$@\" > handover.txt\nexit 42\n";
    fs::permissions("tilo.exe", fs::perms::owner_exec, fs::perm_options::add);
    const int esc = kit::key::esc;
    const int enter = kit::key::enter;
    const struct {
        const char* what;
        std::vector<int> keys;
        int status;
    } cases[] = {
        {"Esc at the first question", {'Y', esc}, 1},
        {"Esc at the search", {'Y', 'x', enter, esc}, 1},
        {"the directory given", {'Y', 's', 'y', 's', enter}, 42},
    };
    for (const auto& c : cases) {
        // Each case removes everything but the script.
        for (const auto& e : fs::directory_iterator("."))
            if (e.is_regular_file() && e.path().filename() != "tilo.exe") fs::remove(e.path());
        // The child gets its own copy of desk and of the kit state; only the files are shared with
        // this process. _exit passes on the status of run without the test framework's exit
        // handling in the child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            desk = Desk{};
            for (int k : c.keys) desk.key(k);
            char program[] = "newbase";
            char mode[] = "S";
            char* argv[] = {program, mode, nullptr};
            _exit(newbase::run(2, argv));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
        // Esc ends with status 1, with no handover and no settings file.
        EXPECT_EQ(fs::exists("handover.txt"), c.status == 42) << c.what;
        EXPECT_EQ(fs::exists("Ret_sys2.dat"), c.status == 42) << c.what;
        if (c.status == 42) {
            const Bytes recorded = slurp("handover.txt");
            EXPECT_EQ(std::string(recorded.begin(), recorded.end()), "newbase\n") << c.what << ": its argument";
        }
        // The script and its output are not record files.
        expect_record_files_sound({{"tilo.exe", {}}, {"handover.txt", {}}});
    }
}

TEST_F(Creation, SystemDirectoryEntryIsCutAtItsFirstBlank) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"C:\\TILO\\                      ", "C:\\TILO\\"},
        {"D:\\APPS\\POS                   ", "D:\\APPS\\POS\\"},
        {"A B", "A\\"},
        {"                              ", "\\"},
        {"", "\\"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\\"},
    };
    for (const auto& c : cases) {
        // The typed text is placed as it is. finish_system_directory keeps what precedes the first
        // blank and ends it with exactly one backslash, so A B gives A\, and an entry of only
        // blanks, or none, gives the root \.
        std::snprintf(newbase::system_directory, sizeof newbase::system_directory, "%s", c.typed);
        newbase::finish_system_directory();
        EXPECT_STREQ(newbase::system_directory, c.kept) << '"' << c.typed << '"';
    }
}

// A lay-away whose record reads back damaged is reported, acknowledged, and
// left out of the index; the others are indexed.
TEST_F(Creation, UnreadableLayawayIsReportedAndTheOthersIndexed) {
    complete_data_set();
    fs::remove("Layaways.dat");
    fs::remove("Lay_indx.dat");
    const double marker = 12345.678;
    bf::Fcb f;
    // A shared file built in read_area, using 8000 of its bytes.
    ASSERT_EQ(eng::Mcreate(&f, "Layaways.dat", read_area, 8000, 'S', 1, nullptr), st::ok);
    for (const char* number : {"00001", "00002", "00003"}) {
        dict::layaway_rec = {};
        // The snprintf limits of 6 and 11 leave room for 5 and 10 visible characters plus the
        // terminator.
        std::snprintf(dict::layaway_rec.layaway_no, 6, "%s", number);
        std::snprintf(dict::layaway_rec.second_key, 11, "K%s", number);
        // Only 00002 carries the marker, so only its record is damaged below.
        if (std::strcmp(number, "00002") == 0) dict::layaway_rec.f21 = marker;
        ASSERT_EQ(eng::Madd(&f, dict::layaway_fields), st::ok);
    }
    ASSERT_EQ(eng::Mclose(&f), st::ok);
    // The last field closes the packed record, inside the stretch its check
    // sum covers: change one of its bytes on disk.
    Bytes file = slurp("Layaways.dat");
    uint8_t pattern[8];
    std::memcpy(pattern, &marker, sizeof pattern);   // the host and the file are both least significant byte first
    // The marker's 8 bytes must occur exactly once, so the flipped bit lands in record 00002 and
    // nowhere else.
    const auto at = std::search(file.begin(), file.end(), pattern, pattern + sizeof pattern);
    ASSERT_NE(at, file.end());
    ASSERT_EQ(std::search(at + 1, file.end(), pattern, pattern + sizeof pattern), file.end());
    // Flipping bit 0x40 of its fourth byte changes the value without changing the file's length.
    at[3] ^= 0x40;
    std::ofstream("Layaways.dat", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    desk.key('Y');
    EXPECT_TRUE(newbase::create_data_set('S'));
    // One acknowledged message for the one damaged record.
    ASSERT_EQ(desk.acks.size(), 1u);
    EXPECT_EQ(row_text(desk.acks[0], 24, 28, 24), " Error getting lay away.");

    ASSERT_EQ(eng::Mopen(&f, "Lay_indx.dat", read_area, sizeof read_area, 'S', 2, nullptr), st::ok);
    std::vector<std::string> got;
    for (eng::Status s = eng::Mstep(&f, 2, 3); s == st::ok; s = eng::Mstep(&f, 2, 1)) {
        ASSERT_EQ(eng::Mread(&f, dict::lay_index_fields), st::ok);
        got.push_back(dict::lay_index_rec.sort_key);
    }
    EXPECT_EQ(eng::Mclose(&f), st::ok);
    // Sort keys are field 2 followed by the number, so K00001 and 00001 give K0000100001; 00002 is
    // left out.
    EXPECT_EQ(got, (std::vector<std::string>{"K0000100001", "K0000300003"}));
    // Layaways.dat is damaged on purpose, so it is skipped.
    expect_record_files_sound({{"Layaways.dat", {}}});
}

TEST_F(Creation, LayawayIndexIsRebuiltFromTheLayaways) {
    struct Layaway {
        const char* number;
        const char* second;
        const char* text;
        float value;
    } const layaways[] = {
        {"00003", "SMITH", "Blue chair", 12.5f},
        {"00001", "JONES0123X", "Table", 99.0f},
        {"00002", "", "Lamp", 0.0f},
    };
    // The lay-aways are added in the order 00003, 00001, 00002, so index order cannot come from
    // the order of addition.
    complete_data_set();
    fs::remove("Layaways.dat");
    fs::remove("Lay_indx.dat");
    bf::Fcb f;
    ASSERT_EQ(eng::Mcreate(&f, "Layaways.dat", read_area, 8000, 'S', 1, nullptr), st::ok);
    for (const Layaway& l : layaways) {
        dict::layaway_rec = {};
        std::snprintf(dict::layaway_rec.layaway_no, 6, "%s", l.number);
        std::snprintf(dict::layaway_rec.second_key, 11, "%s", l.second);
        std::snprintf(dict::layaway_rec.listed_text, 31, "%s", l.text);
        dict::layaway_rec.listed_value = l.value;
        ASSERT_EQ(eng::Madd(&f, dict::layaway_fields), st::ok);
    }
    ASSERT_EQ(eng::Mclose(&f), st::ok);
    const Bytes layaway_file = slurp("Layaways.dat");

    desk.key('Y');
    EXPECT_TRUE(newbase::create_data_set('S'));
    EXPECT_TRUE(desk.acks.empty());
    // The lay-aways file is left byte for byte as it was.
    EXPECT_EQ(slurp("Layaways.dat"), layaway_file);

    ASSERT_EQ(eng::Mopen(&f, "Lay_indx.dat", read_area, sizeof read_area, 'S', 2, nullptr), st::ok);
    std::vector<std::string> got;
    for (eng::Status s = eng::Mstep(&f, 2, 3); s == st::ok; s = eng::Mstep(&f, 2, 1)) {
        dict::lay_index_rec = {};
        ASSERT_EQ(eng::Mread(&f, dict::lay_index_fields), st::ok);
        const dict::LayIndexRecord& r = dict::lay_index_rec;
        got.push_back(std::string(r.layaway_no) + "|" + r.sort_key + "|" + r.listed_text + "|" +
                      std::to_string(r.listed_value));
    }
    // An empty field 2 gives 00002 alone, which sorts before JONES0123X00001 and SMITH00003.
    EXPECT_EQ(eng::Mclose(&f), st::ok);
    // In key 2 order: lay-away field 2 directly followed by the number.
    EXPECT_EQ(got, (std::vector<std::string>{"00002|00002|Lamp|0.000000", "00001|JONES0123X00001|Table|99.000000",
                                             "00003|SMITH00003|Blue chair|12.500000"}));
    expect_record_files_sound();
}

TEST_F(Creation, MissingLayawaysTakeTheOldIndexWithThem) {
    complete_data_set();
    fs::remove("Layaways.dat");
    fs::remove("Lay_indx.dat");
    bf::Fcb f;
    // An old index holding one entry, with no lay-aways file beside it.
    ASSERT_EQ(eng::Mcreate(&f, "Lay_indx.dat", read_area, 500, 'S', 1, nullptr), st::ok);
    std::snprintf(dict::lay_index_rec.layaway_no, 6, "00009");
    std::snprintf(dict::lay_index_rec.sort_key, 17, "OLD00009");
    ASSERT_EQ(eng::Madd(&f, dict::lay_index_fields), st::ok);
    ASSERT_EQ(eng::Mclose(&f), st::ok);

    desk.key('Y');
    EXPECT_TRUE(newbase::create_data_set('S'));
    EXPECT_TRUE(desk.acks.empty());
    // After the run both files are the documented empty image, so the old entry is gone.
    for (const char* name : {"Layaways.dat", "Lay_indx.dat"}) {
        Bytes got = slurp(name);
        ASSERT_EQ(got.size(), 4096u) << name;
        std::fill(got.begin(), got.begin() + 4, 0);
        EXPECT_EQ(got, documented_empty_file(false)) << name << " is empty";
    }
}

// A directory where nothing can be created or removed.
class ReadOnlyDirectory : public plat::FaultFiles {
public:
    // Every way of making a file answers access_denied and hands back no_handle, and removal is
    // denied too. Other calls are left to FaultFiles.
    plat::Err create(const char*, plat::Handle* out) override { return refuse(out); }
    plat::Err create_new(const char*, plat::Handle* out) override { return refuse(out); }
    plat::Err create_staged(const char*, plat::Handle* out) override { return refuse(out); }
    plat::Err remove(const char*) override { return plat::access_denied; }

private:
    static plat::Err refuse(plat::Handle* out) {
        *out = plat::no_handle;
        return plat::access_denied;
    }
};

TEST_F(Creation, ReadOnlyDirectoryReportsEachFileAndChangesNothing) {
    // Three files already present, holding text that is not a record file.
    put("Codes.dat", "codes");
    put("Employee.dat", "staff");
    put("Layaways.dat", "lay-aways");
    const auto before = snapshot();
    ReadOnlyDirectory ro;
    answer_yes();
    const bool result = create_through(ro);

    EXPECT_TRUE(result) << "failures are reported and the run goes on";
    EXPECT_EQ(snapshot(), before);
    // One acknowledged message per file it tried, in the order of creation.
    const std::vector<std::string> firsts = {
        "Unable to create Inventory Purchase History", "Unable to create Inventory Sales History",
        "Unable to create Tender Summary History  ",   "Unable to create Serial File",
        "Unable to create Serial Sales",               "Unable to create Serial File",
        "Unable to create",
    };
    // Seven leading messages, then at least ten more.
    ASSERT_GE(desk.acks.size(), firsts.size() + 10);
    for (size_t i = 0; i < firsts.size(); ++i) {
        // Each message sits in row 24 from column 20, in attribute 0x07, in creation order.
        EXPECT_EQ(row_text(desk.acks[i], 24, 20, int(firsts[i].size())), firsts[i]) << i;
        EXPECT_EQ(desk.acks[i].cells[24][20].attr, 0x07) << i;
    }
    bool journal_shown = false;
    for (const kit::Video& v : desk.acks) {
        // The journal's message sits at column 24 and must be drawn in 0x1F.
        if (row_text(v, 24, 24, 22) != " error creating file  ") continue;
        journal_shown = true;
        EXPECT_EQ(v.cells[24][25].attr, 0x1F) << "colour 2, which the settings file's creation set";
    }
    EXPECT_TRUE(journal_shown);
    for (const char* m : {"Error [-", "Unable to create Invent", "Error Creating file:Ret_sys.dat",
                          "Error Creating file:Ret_sys2.dat", "Error Creating file:Tax_file.dat",
                          "Error Creating file:Sales.dat", "Unable to create A/P file", "Unable to create Supplier",
                          "Unable to create Customer", "Unable to create Accounts", " error creating file",
                          "Unable to create A/R file", "Unable to create Layindx"})
        EXPECT_TRUE(acked(m)) << m;
    // Files already present are not made, so no message names them.
    EXPECT_FALSE(acked("Unable to create Employee")) << "it was there";
    EXPECT_FALSE(acked("Unable to create Lay Away")) << "it was there";
}

// Files that a directory search does not see: they appear, as another
// workstation would make them, between the test and the create.
class LateFiles : public plat::FaultFiles {
public:
    // The directory search reports the three names as absent, so the run lists them and tries to
    // create them although they exist.
    plat::Err find_first(const char* pattern, plat::FindState* state, plat::FindData* out) override {
        const std::string name = plat::host_path(pattern);
        // A pattern matches when its host path ends with one of the names.
        for (const char* late : {"Tax_file.dat", "Customer.dat", "Ret_sys2.dat"})
            if (name.size() >= std::strlen(late) && name.compare(name.size() - std::strlen(late), std::string::npos, late) == 0)
                return plat::file_not_found;
        return FaultFiles::find_first(pattern, state, out);
    }
};

TEST_F(Creation, FileThatAppearsBeforeItsCreateIsLeftAlone) {
    put("Tax_file.dat", "someone else's tax file");
    put("Customer.dat", "someone else's customers");
    put("Ret_sys2.dat", "someone else's settings");
    const auto before = snapshot();
    LateFiles late;
    answer_yes();
    const bool result = create_through(late);
    EXPECT_TRUE(result);
    auto after = snapshot();
    // Each file present before keeps its bytes, the three late ones included.
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
    EXPECT_TRUE(acked("Error Creating file:Tax_file.dat"));
    EXPECT_TRUE(acked("Error Creating file:Ret_sys2.dat"));
    EXPECT_TRUE(acked("Unable to create Customer"));
    // One message per late file; everything else was made.
    EXPECT_EQ(desk.acks.size(), 3u) << "the other files were made";
    EXPECT_TRUE(fs::exists("Accounts.dat"));
}

TEST_F(Creation, DiskFullAtEachWriteInTurn) {
    int fired = 0;
    // Write k of the run fails as on a full disk, for k = 1, 2 and so on, until a run ends without
    // reaching write k. By then every write has been cut once. The ASSERT bounds the loop.
    for (uint32_t k = 1;; ++k) {
        ASSERT_LT(k, 5000u);
        for (const auto& e : fs::directory_iterator(".")) if (e.is_regular_file()) fs::remove(e.path());
        put("Codes.dat", "codes");
        put("Apsup.dat", "suppliers");
        // Their contents are their names, so their bytes take part in the comparison, and the run
        // has no need to make them.
        for (const char* f : later_files) put(f, f);   // their creation has its own cut tests
        const auto before = snapshot();
        desk = Desk{};
        std::snprintf(newbase::system_directory, sizeof newbase::system_directory, "%-39s", "C:\\TILO\\");
        answer_yes();
        plat::FaultFiles faults;
        faults.disk_full(plat::FaultFiles::nth(k));
        const bool result = create_through(faults);
        // No fault fired, so the run had fewer than k writes.
        if (faults.fired(plat::FaultFiles::disk_full_kind) == 0) break;
        ++fired;
        EXPECT_TRUE(result) << "write " << k;
        EXPECT_FALSE(desk.acks.empty()) << "write " << k << ": the failure was shown";
        auto after = snapshot();
        // Files present before keep their bytes after every cut.
        for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name << " at write " << k;
        // The chart of accounts is there whole or not at all: a failure
        // while it was filled leaves it missing.
        bool chart_failed = false;
        // The chart counts as failed when any acknowledged screen showed one of these three
        // messages.
        for (const kit::Video& v : desk.acks)
            chart_failed = chart_failed || screen_has(v, "Error: Adding Record") ||
                           screen_has(v, "Unable to create Accounts") || screen_has(v, "newbase 780");
        expect_record_files_sound(before);
        // No dot-named staging file may survive a cut.
        for (const auto& [name, bytes] : after) EXPECT_NE(name[0], '.') << name << ": a staging file stayed";
        if (chart_failed) {
            EXPECT_FALSE(fs::exists("Accounts.dat")) << "write " << k;
        } else {
            const auto accounts = read_accounts("Accounts.dat");
            EXPECT_EQ(accounts.size(), 77u) << "write " << k;
            expect_chart_prefix(accounts);
        }
    }
    EXPECT_GT(fired, 60) << "every write of the run was a cut";
}

// The disk fills up for good at each write of the chart of accounts in turn
// and the program ends there (a child process): no chart is left, not even
// a part of one; once there is room, the next run makes the whole chart.
TEST_F(Creation, FullDiskInTheChartOfAccountsLeavesNoChart) {
    int fired = 0;
    for (uint32_t k = 1;; ++k) {
        // Each k gets its own child process, which ends right after the chart.
        ASSERT_LT(k, 500u) << "the chart never ends";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            desk = Desk{};
            plat::FaultFiles faults;
            // always() makes write k and every write after it fail.
            faults.disk_full(plat::FaultFiles::nth(k).always());
            plat::set_files(&faults);
            newbase::create_accounts_file();
            // Bit 0: the disk was full; bit 1: a failure was shown.
            _exit((faults.fired(plat::FaultFiles::disk_full_kind) != 0 ? 1 : 0) | (desk.acks.empty() ? 0 : 2));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // The child's exit status carries the two facts back: bit 0 means the disk was full, bit 1
        // means a failure was shown.
        const bool full = (WEXITSTATUS(status) & 1) != 0;
        const bool shown = (WEXITSTATUS(status) & 2) != 0;
        // No fault fired, so the chart needs fewer than k writes; it is whole, and the loop ends.
        if (!full) {
            EXPECT_FALSE(shown);
            const auto accounts = read_accounts("Accounts.dat");
            EXPECT_EQ(accounts.size(), 77u);
            expect_chart_prefix(accounts);
            break;
        }
        ++fired;
        EXPECT_TRUE(shown) << "write " << k << ": the failure was reported";
        EXPECT_FALSE(fs::exists("Accounts.dat")) << "write " << k;

        // A build file the full disk kept is the next run's to remove.
        desk = Desk{};
        // A run in this process, without faults, must make the whole chart despite whatever the
        // failed run left behind.
        newbase::create_accounts_file();
        EXPECT_TRUE(desk.acks.empty()) << "write " << k;
        const auto accounts = read_accounts("Accounts.dat");
        EXPECT_EQ(accounts.size(), 77u) << "write " << k;
        expect_chart_prefix(accounts);
        expect_record_files_sound();
        for (const auto& e : fs::directory_iterator(".")) EXPECT_NE(e.path().filename().string()[0], '.') << k;
        // Accounts.dat is removed so the next child starts without a chart.
        fs::remove("Accounts.dat");
    }
    EXPECT_GT(fired, 5) << "the create, the adds and the close each met the full disk";
}

}  // namespace
