// The whole newbase run as a program in a terminal (tmux): the mode letter
// picks the program that replaces newbase and its two arguments; without one
// to start, the title line.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "chart.h"
#include "dictionary/system_files.h"
#include "harness.h"
#include "kit/date.h"
#include "recfile/check.h"
#include "support/temp_dir.h"

namespace {

// Names of the data files a complete data set has (as the directory holds them).
const char* const data_files[] = {
    "Codes.dat", "Invent.dat", "Package.dat", "Ret_sys.dat", "Ret_sys2.dat", "Tax_file.dat",
    "Sales.dat", "Employee.dat", "Apjournl.dat", "Apsup.dat", "Customer.dat", "Accounts.dat",
    "Journal.dat", "Arjournl.dat", "Layaways.dat", "Lay_indx.dat", "laydetal.dat",
};

// Each test gets a new scratch directory holding an empty bin/, which the runs use as their only
// PATH entry, so a program is found there or in the current directory and nowhere else.
class Run : public ::testing::Test {
protected:
    void SetUp() override {
        // The bin/ creation asserts the directory is new, which holds because scratch is a member
        // and is made again for every test.
        ASSERT_TRUE(e2e::tmux_available()) << e2e::no_tmux_message;
        ASSERT_TRUE(std::filesystem::create_directory(dir + "/bin"));
    }

    // A one-byte placeholder: the file exists, so newbase counts it as present, but it is not a
    // record file; LaterAdditionsAreCreatedWithoutAsking relies on this to see that an existing
    // file is left as it was.
    void touch(const std::string& name) { std::ofstream(dir + "/" + name).put('x'); }
    void complete_data_set() {
        for (const char* f : data_files) touch(f);
    }
    // where is "" for the scratch directory or "bin/" with its slash, since it is joined straight
    // onto the name; copy_file fails when the target exists, so each name is installed once per
    // test.
    void install_stub(const std::string& where, const std::string& name) {
        ASSERT_TRUE(std::filesystem::copy_file(RECORD_ARGS_BIN, dir + "/" + where + name));
    }
    // Runs newbase in a terminal in the directory with bin/ as the only PATH
    // entry, and `then` after it; returns newbase's exit status (-1 when it
    // did not end) and keeps the screen it left.
    int newbase(const std::vector<std::string>& args, const std::string& then = "") {
        std::string cmd = "PATH=" + e2e::quote(dir + "/bin") + " " + e2e::quote(NEWBASE_BIN);
        for (const auto& a : args) {
            cmd += ' ';
            cmd += e2e::quote(a);
        }
        cmd += " 2> stderr.txt";
        // The subshell's exit brings back newbase's status after `then` has run, so the pane's
        // ending status stays newbase's own: newbase ending with 0 and stty ending with 0 gives
        // (exit 0).
        if (!then.empty()) cmd += "; status=$?; " + then + "; (exit $status)";
        e2e::Pane pane(dir, cmd);
        // When the pane never started, screen keeps the rows of the previous run.
        if (!pane.started()) return -1;
        const e2e::Ending end = pane.wait_end();
        screen = pane.rows();
        // Both a run that never ended and a pane that never started give -1.
        return end.ended ? end.status : -1;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tsup::TempDir scratch{"newbase_test"};
    std::string dir = scratch.str();
    std::vector<std::string> screen;   // rows of the screen the last run left
};

// Compared as a prefix with substr(0, sizeof title_row - 1), where the minus one leaves out the
// terminating NUL.
constexpr char title_row[] = " Tillora  -  New Data Set";

TEST_F(Run, ModeLetterChoosesProgramAndArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* recorded;
    } cases[] = {
        {{"S"}, "tilo.exe\nNEWBASE.exe\nnewbase\n"},
        {{"G"}, "firstrun.exe\nNEWBASE.exe\nNEWBASE\n"},
        {{"I"}, "firstrun.exe\nNEWBASE.exe\nNEWBASE\n"},
        {{}, "portico.exe\nNEWBASE.exe\nnewbase\n"},
        {{"s"}, "portico.exe\nNEWBASE.exe\nnewbase\n"},
        {{"Setup", "ignored"}, "tilo.exe\nNEWBASE.exe\nnewbase\n"},
        {{"X"}, "portico.exe\nNEWBASE.exe\nnewbase\n"},
    };
    // With all seventeen files present, newbase asks no question and goes straight to the start.
    complete_data_set();
    // All three stubs are installed, so the first line of handover.txt shows which one was picked.
    for (const char* p : {"tilo.exe", "firstrun.exe", "portico.exe"}) install_stub("", p);
    for (const Case& c : cases) {
        // Reading a missing file gives "", so a case that started nothing cannot pass on the
        // previous case's record.
        std::remove((dir + "/handover.txt").c_str());
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        // 42 is the stub's own exit status, so it arrives only when the stub replaced newbase.
        EXPECT_EQ(newbase(c.args), 42) << label << ": the started program's exit is the run's";
        EXPECT_EQ(read("handover.txt"), c.recorded) << label;
        // The stub writes "icanon echo" only when line editing and echo are both on, so newbase
        // must restore the terminal before the start.
        EXPECT_EQ(read("terminal.txt"), "icanon echo\n") << label << ": the terminal was given back first";
        EXPECT_EQ(read("stderr.txt"), "") << label;
        ASSERT_GT(screen.size(), 1u) << label;
        EXPECT_EQ(screen[1].find("Tillora"), std::string::npos) << label << ": nothing of newbase runs after the start";
    }
}

// The current directory holds no stub, so the start succeeds only through the PATH search in bin/.
TEST_F(Run, ProgramIsFoundAlongPathWhenNotInTheCurrentDirectory) {
    complete_data_set();
    install_stub("bin/", "portico.exe");
    EXPECT_EQ(newbase({}), 42);
    EXPECT_EQ(read("handover.txt"), "portico.exe\nNEWBASE.exe\nnewbase\n");
}

// Mode S wants tilo.exe, which is in neither the directory nor bin/, so newbase ends with 0, shows
// its title line and starts nothing.
TEST_F(Run, MissingProgramEndsWithTheTitleLine) {
    complete_data_set();
    install_stub("", "portico.exe");  // not the one mode S wants
    EXPECT_EQ(newbase({"S"}), 0);
    EXPECT_EQ(read("handover.txt"), "");
    ASSERT_GT(screen.size(), 1u);
    EXPECT_EQ(screen[1].substr(0, sizeof title_row - 1), title_row);
    EXPECT_EQ(screen[0].find_first_not_of(' '), std::string::npos) << "the screen was cleared first";
    EXPECT_EQ(read("stderr.txt"), "");
}

// The start fails only after newbase has given the terminal back, so `then` runs stty -a to record
// the modes that newbase left behind.
TEST_F(Run, ProgramThatFailsToStartLeavesTheTitleLineAndTheTerminalInOrder) {
    // Found and executable, but its interpreter is missing: the start fails
    // only after newbase has given the terminal back for it.
    complete_data_set();
    std::ofstream(dir + "/portico.exe") << "#!/nonexistent/interpreter\n";
    std::filesystem::permissions(dir + "/portico.exe", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    EXPECT_EQ(newbase({}, "stty -a > stty.txt"), 0);
    ASSERT_GT(screen.size(), 1u);
    EXPECT_EQ(screen[1].substr(0, sizeof title_row - 1), title_row);
    std::istringstream modes(read("stty.txt"));
    // Matching whole words tells "icanon" from "-icanon", which stty prints when the mode is off.
    const std::vector<std::string> words{std::istream_iterator<std::string>(modes), std::istream_iterator<std::string>()};
    for (const char* m : {"icanon", "echo", "isig"})
        EXPECT_NE(std::find(words.begin(), words.end(), m), words.end()) << m << " is off after newbase";
}

// The seventeen placeholders make the set complete, so the nine later additions are created
// without a question.
TEST_F(Run, LaterAdditionsAreCreatedWithoutAsking) {
    complete_data_set();
    install_stub("", "portico.exe");
    EXPECT_EQ(newbase({}), 42);
    for (const char* f : {"INVPURCH.DAT", "INVSALES.DAT", "TNDRSUMM.DAT", "Serial.dat", "Serlsale.dat",
                          "Cstitems.dat", "Quotes.dat", "QutDetal.dat", "Quteindx.dat"}) {
        // 4096 bytes is the size of each newly made record file here.
        EXPECT_EQ(read(f).size(), 4096u) << f;
        std::vector<std::string> problems;
        EXPECT_EQ(rf::check_file(dir + "/" + f, nullptr, &problems), 0) << f << ": " << problems.size() << " problems";
    }
    EXPECT_EQ(read("laydetal.dat"), "x") << "an existing file is never replaced";
}

// The pane is driven by hand so the question can be read and answered.
TEST_F(Run, AnsweringNoLeavesTheFilesMissingAndStartsNothing) {
    complete_data_set();
    std::remove((dir + "/Package.dat").c_str());
    install_stub("", "portico.exe");
    e2e::Pane pane(dir, "PATH=" + e2e::quote(dir + "/bin") + " " + e2e::quote(NEWBASE_BIN) + " 2> stderr.txt");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("Do you wish to create empty files (Y/N)?"));
    // The missing files are listed from row 6 down, so a second .dat name would show on row 7.
    EXPECT_NE(pane.row(6).find("Package.dat"), std::string::npos) << pane.row(6);
    EXPECT_EQ(pane.row(7).find(".dat"), std::string::npos) << "only the one file is listed";
    pane.keys({"n"});
    const e2e::Ending end = pane.wait_end();
    ASSERT_TRUE(end.ended);
    // Answering N still ends the run, with 1 because the set stays incomplete.
    EXPECT_EQ(end.status, 1) << "the data set is still incomplete";
    EXPECT_EQ(read("handover.txt"), "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/Package.dat"));
    EXPECT_EQ(pane.row(1).substr(0, sizeof title_row - 1), title_row);
}

// The files of a complete new data set and their contents that depend on
// the run: the chart of accounts, the installed-module flags, the year.
void expect_new_data_set(const std::string& dir) {
    for (const char* f : data_files) EXPECT_TRUE(std::filesystem::exists(dir + "/" + f)) << f;
    const auto accounts = chart_test::read_accounts((dir + "/Accounts.dat").c_str());
    EXPECT_EQ(accounts.size(), 77u);
    chart_test::expect_chart_prefix(accounts);
    for (const char* f : {"Accounts.dat", "Journal.dat", "Layaways.dat", "Lay_indx.dat"}) {
        std::vector<std::string> problems;
        EXPECT_EQ(rf::check_file(dir + "/" + f, nullptr, &problems), 0) << f;
    }

    // The settings file must be exactly settings_file_size bytes before it is decoded.
    std::ifstream in(dir + "/Ret_sys2.dat", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), dict::settings_file_size);
    dict::ManagerCodes codes;
    dict::SettingsRecord settings;
    dict::decode_settings_file(bytes.data(), codes, &settings);
    EXPECT_EQ(settings.installed_modules, 11) << "TILO.exe, rcv.exe and ldg.exe";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts years from 1900 and is passed on unchanged; the month is zero-based, 0 for
    // January and 11 for December, so the year runs from the first day of the first month to the
    // 31st of the twelfth in the local current year.
    const kit::DateRecord first{1, 0, uint8_t(local.tm_year), 0};
    const kit::DateRecord last{31, 11, uint8_t(local.tm_year), 0};
    EXPECT_EQ(settings.year_start, kit::day_number(first));
    EXPECT_EQ(settings.year_end, kit::day_number(last));
}

TEST_F(Run, EmptyDirectoryBecomesADataSetAndHandsOver) {
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/sys"));
    for (const char* p : {"TILO.exe", "rcv.exe", "ldg.exe"}) std::ofstream(dir + "/sys/" + p) << "stand-in\n";
    install_stub("bin/", "tilo.exe");
    e2e::Pane pane(dir, "PATH=" + e2e::quote(dir + "/bin") + " " + e2e::quote(NEWBASE_BIN) + " S 2> stderr.txt");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("Do you wish to create empty files (Y/N)?"));
    EXPECT_NE(pane.row(19).find("Layaways.dat"), std::string::npos) << pane.row(19);
    pane.keys({"y"});
    ASSERT_TRUE(pane.wait_for("Enter System Directory"));
    EXPECT_NE(pane.row(21).find("C:\\TILO\\"), std::string::npos) << pane.row(21);
    pane.type("sys");
    pane.keys({"Enter"});
    // Creating the whole set can take long, so the wait here is 60 seconds.
    const e2e::Ending end = pane.wait_end(60000);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 42) << "handed over";
    EXPECT_EQ(read("handover.txt"), "tilo.exe\nNEWBASE.exe\nnewbase\n");
    EXPECT_EQ(read("stderr.txt"), "");
    expect_new_data_set(dir);
}

// An operator without the suite's programs at hand leaves a system
// directory question with Esc: before the creation, or in the search for
// "TILO.exe". The other files are made, the settings file is not, and
// newbase ends with exit status 1 and starts nothing.
TEST_F(Run, EscAtASystemDirectoryQuestionEndsWithStatusOneAndStartsNothing) {
    install_stub("", "tilo.exe");
    const struct {
        const char* what;
        const char* typed;   // nullptr: Esc at the first question
    } cases[] = {
        {"Esc at the first question", nullptr},
        {"Esc at the search", "nowhere"},
    };
    for (const auto& c : cases) {
        // Each case starts again from an empty directory while keeping the tilo.exe stub; bin/
        // stays because only regular files are removed.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename() != "tilo.exe") std::filesystem::remove(e.path());
        e2e::Pane pane(dir, "PATH=" + e2e::quote(dir + "/bin") + " " + e2e::quote(NEWBASE_BIN) + " S 2> stderr.txt");
        ASSERT_TRUE(pane.started()) << c.what;
        ASSERT_TRUE(pane.wait_for("Do you wish to create empty files (Y/N)?")) << c.what;
        pane.keys({"y"});
        ASSERT_TRUE(pane.wait_for("Enter System Directory")) << c.what;
        if (c.typed != nullptr) {
            pane.type(c.typed);
            pane.keys({"Enter"});
            // "nowhere" does not exist, so the search reports the files missing and waits; Esc
            // then leaves.
            ASSERT_TRUE(pane.wait_for("System Files NOT FOUND", 60000)) << c.what;
        }
        pane.keys({"Escape"});
        const e2e::Ending end = pane.wait_end(60000);
        ASSERT_TRUE(end.ended) << c.what;
        EXPECT_EQ(end.status, 1) << c.what << ": the data set is incomplete";
        EXPECT_EQ(read("handover.txt"), "") << c.what;
        EXPECT_EQ(read("stderr.txt"), "") << c.what;
        EXPECT_EQ(pane.row(1).substr(0, sizeof title_row - 1), title_row) << c.what;
        for (const char* f : data_files)
            EXPECT_EQ(std::filesystem::exists(dir + "/" + f), std::string(f) != "Ret_sys2.dat") << c.what << ": " << f;
        EXPECT_EQ(chart_test::read_accounts((dir + "/Accounts.dat").c_str()).size(), 77u) << c.what;
        for (const char* f : {"Accounts.dat", "Journal.dat", "Layaways.dat", "Lay_indx.dat"}) {
            std::vector<std::string> problems;
            EXPECT_EQ(rf::check_file(dir + "/" + f, nullptr, &problems), 0) << c.what << ": " << f;
        }
    }
}

// --yes answers the question and --system-dir the directory; the last run gets 64 for the missing
// answer even though the directory already holds a complete set.
TEST_F(Run, UnattendedRunTakesTheAnswersFromTheCommandLine) {
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/sys"));
    for (const char* p : {"TILO.exe", "rcv.exe", "ldg.exe"}) std::ofstream(dir + "/sys/" + p) << "stand-in\n";
    install_stub("bin/", "tilo.exe");

    // 4 marks a system directory without TILO.exe, and the message on standard error names that
    // file.
    EXPECT_EQ(newbase({"--yes", "--system-dir", "elsewhere", "S"}), 4) << "no main program there";
    EXPECT_NE(read("stderr.txt").find("TILO.exe"), std::string::npos) << read("stderr.txt");
    EXPECT_EQ(read("handover.txt"), "");

    EXPECT_EQ(newbase({"--yes", "--system-dir", "sys", "S"}), 42);
    EXPECT_EQ(read("handover.txt"), "tilo.exe\nNEWBASE.exe\nnewbase\n");
    EXPECT_EQ(read("stderr.txt"), "");
    expect_new_data_set(dir);

    EXPECT_EQ(newbase({"--yes", "S"}), 64) << "an answer is missing";
}

// Set up by a script: no terminal at all (standard input, output and error
// are files); the messages go to standard error and the status tells.
TEST_F(Run, UnattendedRunNeedsNoTerminal) {
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/sys"));
    for (const char* p : {"TILO.exe", "rcv.exe", "ldg.exe"}) std::ofstream(dir + "/sys/" + p) << "stand-in\n";
    install_stub("bin/", "tilo.exe");
    // std::system runs the command without a terminal; standard input comes from /dev/null, and a
    // run that did not exit normally gives -1.
    auto run = [this](const std::string& args) {
        const std::string cmd = "cd " + e2e::quote(dir) + " && PATH=" + e2e::quote(dir + "/bin") + " " +
                                e2e::quote(NEWBASE_BIN) + " " + args + " < /dev/null > stdout.txt 2> stderr.txt";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("--yes --system-dir elsewhere S"), 4);
    EXPECT_NE(read("stderr.txt").find("TILO.exe is not in the system directory elsewhere"), std::string::npos)
        << read("stderr.txt");
    EXPECT_EQ(read("handover.txt"), "");

    EXPECT_EQ(run("--yes --system-dir sys S"), 42);
    EXPECT_EQ(read("handover.txt"), "tilo.exe\nNEWBASE.exe\nnewbase\n");
    EXPECT_EQ(read("stderr.txt"), "");
    EXPECT_EQ(read("stdout.txt"), "") << "the screen is drawn nowhere";
    expect_new_data_set(dir);

    // Without the flags newbase would need an operator, and with no terminal it ends with 2.
    EXPECT_EQ(run("S"), 2) << "with an operator to answer, a terminal is needed";
}

// Without an operator a failure is acknowledged at once and told on
// standard error; a data set left incomplete is not handed over.
TEST_F(Run, UnattendedFailuresAreToldAndTheStatusSaysIncomplete) {
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/sys"));
    std::ofstream(dir + "/sys/TILO.exe") << "stand-in\n";
    // A directory under the file's name makes creating Customer.dat fail.
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/Customer.dat"));  // in the file's way
    install_stub("bin/", "tilo.exe");
    EXPECT_EQ(newbase({"--yes", "--system-dir", "sys", "S"}), 1);
    EXPECT_EQ(read("handover.txt"), "");
    EXPECT_NE(read("stderr.txt").find("Unable to create Customer"), std::string::npos) << read("stderr.txt");
    // Arjournl.dat, made after Customer.dat, shows that one failure does not stop the run.
    EXPECT_TRUE(std::filesystem::exists(dir + "/Arjournl.dat")) << "the run went on";
}

// A file that cannot be created: the message, the status and its meaning
// while the operator reads it, and after the acknowledgement the run goes on.
TEST_F(Run, ACreateThatFailsSaysWhyAndTheRunGoesOn) {
    complete_data_set();
    // Serial.dat is not among the seventeen data files, so despite the failed create the set
    // counts as complete and is handed over with 42.
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/Serial.dat"));  // in the file's way
    install_stub("", "portico.exe");
    e2e::Pane pane(dir, "PATH=" + e2e::quote(dir + "/bin") + " " + e2e::quote(NEWBASE_BIN) + " 2> stderr.txt");
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("Unable to create Serial File"));
    EXPECT_NE(pane.row(24).find("Unable to create Serial File"), std::string::npos) << pane.row(24);
    // The status of the failed create is shown on row 23, above the message on row 24, and waits
    // for Enter.
    EXPECT_NE(pane.row(23).find("Status -29: "), std::string::npos) << pane.row(23);
    pane.keys({"Enter"});
    const e2e::Ending end = pane.wait_end();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 42) << "the data set is complete and handed over";
    EXPECT_EQ(read("Serlsale.dat").size(), 4096u) << "the next file was created";
}

}  // namespace
